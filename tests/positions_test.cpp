// Window geometry against Wine's real registry and files, and through full launcher runs with the
// stand-in client.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/errors.h"
#include "support/user_texts.h"
#include "tests/kit/kit.h"
#include "tests/kit/regtree.h"
#include "support/process.h"
#include "support/text.h"
#include "transfer/export_check.h"
#include "transfer/positions.h"
#include "transfer/regfiles.h"

namespace {

const std::string kClient = "\\Software\\RIT\\The Bat!";
const std::string kScratch = "\\Software\\WimzelTest\\geometry";

using kit::Dword;
using kit::ReadStored;
using regtree::KeyExists;

void DeleteCarriedKeys() {
    kit::DeleteTree("\\Software\\RIT\\The Bat!Other");
    kit::DeleteTree(kScratch);
    kit::DeleteCarriedKeys();
}

std::string ScreenSnapshotName() {
    return "Pos_" + std::to_string(GetSystemMetrics(SM_CXSCREEN)) + "x" +
           std::to_string(GetSystemMetrics(SM_CYSCREEN)) + ".wzl";
}

// Save and load inside this process, with a scratch folder as the current directory.
class PositionsInRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        DeleteCarriedKeys();
        GetCurrentDirectoryA(MAX_PATH, previous_);
        kit::RemoveTree(folder_);
        CreateDirectoryA(folder_.c_str(), nullptr);
        ASSERT_TRUE(SetCurrentDirectoryA(folder_.c_str()));
    }
    void TearDown() override {
        SetCurrentDirectoryA(previous_);
        kit::RemoveTree(folder_);
        DeleteCarriedKeys();
    }
    std::string Snapshot() const { return kit::ReadFileBytes(folder_ + ScreenSnapshotName()); }
    void WriteSnapshot(const std::string& text) const { kit::WriteFileBytes(folder_ + ScreenSnapshotName(), text); }

    const std::string folder_ = "W:\\geometry-unit\\";
    char previous_[MAX_PATH] = {};
};

TEST_F(PositionsInRegistry, RoundTripKeepsEveryGeometryValueWithItsKind) {
    std::string large;
    for (int i = 0; i < 1000; ++i) large += static_cast<char>(i * 7);
    std::string largeText;
    for (unsigned char b : large) largeText += (largeText.empty() ? "" : ",") + std::to_string(b);
    const std::string windows = kClient + "\\Windows";
    // Keys and values are made in name order, so creation and enumeration order agree.
    const struct {
        std::string key, name;
        DWORD type;
        std::string data;
    } values[] = {
        {kClient, "", REG_DWORD, Dword(5)},
        {kClient, "Colour", REG_DWORD, Dword(3)},
        {kClient, "Left Path", REG_EXPAND_SZ, std::string("%TEMP%\0", 7)},
        {kClient, "Main Left Edge", REG_DWORD, Dword(0)},
        {kClient, "TOP", REG_DWORD, Dword(INT32_MIN)},
        {kClient, "Top Lines", REG_MULTI_SZ, std::string("a\0\0", 3)},
        {kClient, "Width", REG_DWORD, Dword(INT32_MAX)},
        {kClient, "Window Top Text", REG_SZ, std::string("x\0", 2)},
        {kClient, "WindowLeft", REG_DWORD, Dword(-1)},
        {kClient + "\\Address Book", "Left", REG_DWORD, Dword(10)},
        {windows, "Finder Columns", REG_BINARY, large},
        {windows, "Maximized", REG_BINARY, "\x07"},
        {windows, "Normal Width", REG_BINARY, ""},
        {windows, "Panel Layout", REG_BINARY, std::string("\x0c\x00\xff", 3)},
        {windows + "\\Deep", "CC Columns", REG_DWORD, Dword(42)},
    };
    for (const auto& v : values) kit::SetValue(v.key, v.name, v.type, v.data);
    const std::string before = kit::DumpTree(HKEY_CURRENT_USER, kClient);

    wimzel::SavePositions();
    EXPECT_EQ(Snapshot(), "\\Software\\RIT\\The Bat!|Main Left Edge|0\r\n"
                          "\\Software\\RIT\\The Bat!|TOP|-2147483648\r\n"
                          "\\Software\\RIT\\The Bat!|Width|2147483647\r\n"
                          "\\Software\\RIT\\The Bat!|WindowLeft|-1\r\n"
                          "\\Software\\RIT\\The Bat!\\Address Book|Left|10\r\n"
                          "\\Software\\RIT\\The Bat!\\Windows|Finder Columns|" +
                              largeText +
                              "\r\n"
                              "\\Software\\RIT\\The Bat!\\Windows|Maximized|7\r\n"
                              "\\Software\\RIT\\The Bat!\\Windows|Normal Width|\r\n"
                              "\\Software\\RIT\\The Bat!\\Windows|Panel Layout|12,0,255\r\n"
                              "\\Software\\RIT\\The Bat!\\Windows\\Deep|CC Columns|42\r\n");

    // Every geometry value changed, same kind, other data: loading brings back what was saved.
    for (const auto& v : values) {
        if (!wimzel::IsPositionValueName(v.name)) continue;
        if (v.type == REG_DWORD) kit::SetValue(v.key, v.name, REG_DWORD, Dword(99));
        if (v.type == REG_BINARY) kit::SetValue(v.key, v.name, REG_BINARY, v.data.size() == 1 ? "\x01\x02" : "\x09");
    }
    ASSERT_NE(kit::DumpTree(HKEY_CURRENT_USER, kClient), before);
    wimzel::LoadPositions();
    EXPECT_EQ(kit::DumpTree(HKEY_CURRENT_USER, kClient), before);
}

// Every name passes the geometry filter ("Top ..."), except where a line tests the filter itself.
TEST_F(PositionsInRegistry, LoadFollowsEachLineRule) {
    const std::string sub = kClient + "\\Sub";
    kit::SetValue(sub, "Top Was Text", REG_SZ, std::string("abc\0", 4));
    kit::SetValue(sub, "Top Was Expandable", REG_EXPAND_SZ, std::string("%x%\0", 4));
    kit::SetValue(sub, "Top Was Multi", REG_MULTI_SZ, std::string("a\0\0", 3));
    kit::SetValue(sub, "Top Was Other", REG_QWORD, std::string("\1\0\0\0\0\0\0\0", 8));
    kit::SetValue(sub, "Top Was Binary", REG_BINARY, "\x01\x02");
    kit::SetValue(sub, "Top Was Empty Binary", REG_BINARY, "\x01\x02");
    kit::SetValue(sub, "Top Was Byte Binary", REG_BINARY, "\x01\x02");
    kit::SetValue(sub, "Top Was Large Binary", REG_BINARY, "\x01\x02");
    kit::SetValue(sub, "Top Was Integer", REG_DWORD, Dword(1));
    kit::SetValue(sub, "Top Untouched", REG_DWORD, Dword(8));
    kit::SetValue(kClient, "Working Directory", REG_SZ, std::string("E:\\Mail\0", 8));
    kit::SetValue(kClient, "Window Title", REG_SZ, std::string("Mail\0", 5));
    kit::SetValue(kScratch, "Seed", REG_DWORD, Dword(1));
    kit::SetValue(kClient + "Other", "Seed", REG_DWORD, Dword(1));
    const std::string s = "\\Software\\RIT\\The Bat!\\Sub|";
    WriteSnapshot(s + "Top Fresh|7\r\n" +                          // one byte or integer: integer
                  s + "Top Was Text|1,2\r\n" +                     // a text stays text ...
                  s + "Top Was Expandable|3\r\n" +                 // ... expandable or not ...
                  s + "Top Was Multi|3,4\r\n" +                    // ... and so does a list of texts
                  s + "Top Was Other|1,2\r\n" +                    // any other kind is replaced
                  s + "Top Was Binary|-5\n" +                      // no byte: an integer, as the line says
                  s + "Top Was Byte Binary|251\n" +                // an existing binary stays binary
                  s + "Top Was Empty Binary|\r" +                  // ... and empty data gives no bytes
                  s + "Top Was Large Binary|70000\r\n" +           // no byte either: an integer
                  s + "Top Was Integer|$ff\r\n" +                  //
                  s + "Top Junk|abc\r\n" +                         // not a number: 0
                  s + "Top Twice|1\r\n" + s + "Top Twice|2\r\n" +  // the later line wins
                  s + "Top Extra|4|more|fields\r\n" +              //
                  s + "Not Geometry|9\r\n" +                       // a name saving never collects: skipped
                  "\\Software\\RIT\\The Bat!|Working Directory|5\r\n" + // ... as this one
                  "\\Software\\RIT\\The Bat!|Window Title|5\r\n" + // a geometry name on a text: skipped
                  "\\SOFTWARE\\rit\\THE BAT!\\sub|Top Case|3\r\n" + // paths compare without case
                  "\\Software\\RIT\\The Bat!\\Missing|Top Gone|1\r\n" + // missing key: skipped
                  "\r\n" +                                         // empty line: skipped
                  s + "Top Half\r\n" +                             // two fields: skipped
                  "\\Software\\WimzelTest\\geometry|Top Outside|1\r\n" +
                  "\\Software\\RIT\\The Bat!Other|Top Sibling|1\r\n" + //
                  s + "Top Last|12,0,255" +                        // no break after the last line
                  std::string(1, '\0') + "\r\n" + s + "Top After Nul|1\r\n");
    wimzel::LoadPositions();

    const struct {
        std::string key;
        std::string name;
        DWORD type;
        std::string data;
    } expected[] = {
        {sub, "Top Fresh", REG_DWORD, Dword(7)},
        {sub, "Top Was Text", REG_SZ, std::string("abc\0", 4)},
        {sub, "Top Was Expandable", REG_EXPAND_SZ, std::string("%x%\0", 4)},
        {sub, "Top Was Multi", REG_MULTI_SZ, std::string("a\0\0", 3)},
        {sub, "Top Was Other", REG_BINARY, "\x01\x02"},
        {sub, "Top Was Binary", REG_DWORD, Dword(-5)},
        {sub, "Top Was Byte Binary", REG_BINARY, "\xfb"},
        {sub, "Top Was Empty Binary", REG_BINARY, ""},
        {sub, "Top Was Large Binary", REG_DWORD, Dword(70000)},
        {sub, "Top Was Integer", REG_DWORD, Dword(255)},
        {sub, "Top Junk", REG_DWORD, Dword(0)},
        {sub, "Top Twice", REG_DWORD, Dword(2)},
        {sub, "Top Extra", REG_DWORD, Dword(4)},
        {sub, "Top Case", REG_DWORD, Dword(3)},
        {sub, "Top Untouched", REG_DWORD, Dword(8)},
        {sub, "Top Last", REG_BINARY, std::string("\x0c\x00\xff", 3)},
        {sub, "Top Half", 0, ""},
        {sub, "Top After Nul", 0, ""},
        {sub, "Not Geometry", 0, ""},
        {kClient, "Working Directory", REG_SZ, std::string("E:\\Mail\0", 8)},
        {kClient, "Window Title", REG_SZ, std::string("Mail\0", 5)},
    };
    for (const auto& e : expected) {
        const kit::StoredValue stored = ReadStored(e.key, e.name);
        EXPECT_EQ(stored.type, e.type) << e.name;
        EXPECT_EQ(kit::ToHex(stored.data), kit::ToHex(e.data)) << e.name;
    }
    EXPECT_FALSE(KeyExists(kClient + "\\Missing"));
    EXPECT_EQ(ReadStored(kScratch, "Top Outside").type, 0u);
    EXPECT_EQ(ReadStored(kClient + "Other", "Top Sibling").type, 0u);
}

// The snapshot saved from the editor's export of the client's tree is the one saved from the registry: the
// export stands in where it can, and where names lie outside the code page the registry is read after all.
// Wine's editor writes an integer of other than four bytes as a `dword:` line of four (from beyond a shorter
// value's end): each geometry integer's data comes from the registry, by its name.
TEST_F(PositionsInRegistry, SnapshotFromTheEditorsExportIsTheRegistrysOwn) {
    std::string large;
    for (int i = 0; i < 700; ++i) large += static_cast<char>(i * 13);
    const std::string windows = kClient + "\\Windows";
    const auto base = [&] {
        regtree::SetWide(kClient, L"", REG_DWORD, Dword(4));
        regtree::SetWide(kClient, L"Top", REG_DWORD, Dword(-7));
        regtree::SetWide(kClient, L"Colour", REG_DWORD, Dword(3));
        regtree::SetWide(kClient, L"Window Top Text", REG_SZ, kit::Utf16(L"a \"Top\" \\ b") + std::string(2, '\0'));
        regtree::SetWide(kClient, L"Left \"quoted\" \\ name", REG_DWORD, Dword(INT32_MIN));
        regtree::SetWide(kClient, L"Top Lines", REG_MULTI_SZ, kit::Utf16(L"x") + std::string(4, '\0'));
        regtree::SetWide(kClient, L"Width Large", 11 /* REG_QWORD */, std::string(8, '\x05'));
        regtree::SetWide(kClient + "\\Address Book", L"Left", REG_DWORD, Dword(10));
        regtree::SetWide(windows, L"Finder Columns", REG_BINARY, large);
        regtree::SetWide(windows, L"Maximized", REG_BINARY, "\x07");
        regtree::SetWide(windows, L"Normal Width", REG_BINARY, "");
        regtree::SetWide(windows, L"Gr\u00fc\u00dfe Top", REG_DWORD, Dword(1));  // in code page 1252
        regtree::SetWide(windows + "\\Deep", L"CC Columns", REG_DWORD, Dword(42));
        regtree::SetWide(kClient + "\\Zebra", L"Height", REG_DWORD, Dword(5));
    };
    const struct {
        const char* what;
        std::function<void()> extra;
        bool stands;  // the export stands in for the registry
        bool exact;   // ... and shows each geometry value's bytes
        const char* shows;  // where it does not: a line it holds
    } cases[] = {
        {"the tree as it is", [] {}, true, true, nullptr},
        // "Top" comes after "Left ...", whose bytes are 00 00 00 80.
        {"an integer of two bytes", [&] { regtree::SetWide(kClient, L"Top", REG_DWORD, "\x05\x00"); }, true, false,
         "\"Top\"=dword:80000005\r\n"},
        {"an integer of one byte", [&] { regtree::SetWide(kClient, L"Top", REG_DWORD, "\xf9"); }, true, false,
         "\"Top\"=dword:800000f9\r\n"},
        {"an integer of three bytes", [&] { regtree::SetWide(kClient, L"Top", REG_DWORD, "\x01\x02\x83"); }, true, false,
         "\"Top\"=dword:80830201\r\n"},
        {"an integer of two bytes, first in its key",
         [&] { regtree::SetWide(kClient + "\\Address Book", L"Left", REG_DWORD, "\x0a\x00"); }, true, false, nullptr},
        {"an integer of no bytes", [&] { regtree::SetWide(kClient, L"Top", REG_DWORD, ""); }, false, false, nullptr},
        // The walk cannot read it as four bytes and ends the save.
        {"an integer of five bytes", [&] { regtree::SetWide(kClient, L"Top", REG_DWORD, "\x01\x02\x03\x04\x05"); },
         true, false, "\"Top\"=dword:04030201\r\n"},
        {"a geometry name outside the code page",
         [&] { regtree::SetWide(windows, L"Left \u010d", REG_DWORD, Dword(2)); }, false, false, nullptr},
        {"another name outside the code page",
         [&] { regtree::SetWide(windows, L"Note \u0416", REG_SZ, std::string(2, '\0')); }, false, false, nullptr},
        {"a key outside the code page",
         [&] {
             HKEY key = nullptr;
             const std::wstring path = regtree::Wide(kClient.substr(1)) + L"\\Fenster \u0416";
             ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                       nullptr),
                       ERROR_SUCCESS);
             const DWORD top = 8;
             RegSetValueExW(key, L"Top", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&top), sizeof top);
             RegCloseKey(key);
         },
         false, false, nullptr},
    };
    // The snapshot saved, or the error that ended the save.
    const auto save = [&](const std::string& clientExport) {
        DeleteFileA((folder_ + ScreenSnapshotName()).c_str());
        try {
            wimzel::SavePositions(clientExport);
        } catch (const wimzel::WimzelError& error) {
            return std::string("error: ") + error.what();
        }
        return Snapshot();
    };
    char temp[MAX_PATH] = {}, system[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    GetWindowsDirectoryA(system, MAX_PATH);
    const std::string file = std::string(temp) + "wimzel_positions_export.reg";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DeleteCarriedKeys();
        base();
        c.extra();
        DeleteFileA(file.c_str());
        ASSERT_TRUE(wimzel::RunAndWait(std::string(system) + "\\regedit.exe",
                                       " /e \"" + file + "\" \"HKEY_CURRENT_USER" + kClient + "\"", SW_SHOWDEFAULT));
        const std::string exported = kit::ReadFileBytes(file);
        DeleteFileA(file.c_str());
        ASSERT_TRUE(wimzel::IsCompleteExport(exported, wimzel::ListKeyTree(kClient), wimzel::SystemNameRules()));

        const std::string fromRegistry = save("");
        ASSERT_TRUE(fromRegistry.find("|Finder Columns|") != std::string::npos ||
                    fromRegistry == "error: " + wimzel::FormatMessageText(wimzel::texts::kNotRead, "Top"))
            << fromRegistry;
        EXPECT_EQ(save(exported), fromRegistry);

        std::string lines;
        wimzel::ExportIntegers integers;
        const std::u16string root = wimzel::Widened("HKEY_CURRENT_USER" + kClient);
        EXPECT_EQ(wimzel::PositionsOfExport(exported, root, kClient, wimzel::PlainCodePageName, lines, integers),
                  c.stands);
        if (c.exact) {
            EXPECT_EQ(wimzel::JoinLinesCrLf(wimzel::SplitLines(lines)), fromRegistry);
        }
        if (c.shows) {
            EXPECT_NE(kit::ExportText(exported).find(c.shows), std::string::npos);
        }
    }
    // A file that is not the editor's whole UTF-16 export never stands in.
    std::string lines;
    wimzel::ExportIntegers integers;
    EXPECT_FALSE(wimzel::PositionsOfExport("REGEDIT4\r\n\r\n", u"HKEY_CURRENT_USER", "", nullptr, lines, integers));
}

TEST_F(PositionsInRegistry, SaveWithoutClientKeyEmptiesTheSnapshot) {
    WriteSnapshot("\\Software\\RIT\\The Bat!|Top|1\r\n");
    wimzel::SavePositions();
    EXPECT_TRUE(kit::PathExists(folder_ + ScreenSnapshotName()));
    EXPECT_EQ(Snapshot(), "");
}

TEST_F(PositionsInRegistry, BinaryHelpersNeedAnExistingKey) {
    EXPECT_EQ(wimzel::BinaryValueToText(HKEY_CURRENT_USER, kScratch, "Top"), "");
    wimzel::WriteBinaryFromText(HKEY_CURRENT_USER, kScratch, "Top", "1,2");
    EXPECT_FALSE(KeyExists(kScratch));

    kit::SetValue(kScratch, "Seed", REG_DWORD, Dword(1));
    EXPECT_EQ(wimzel::BinaryValueToText(HKEY_CURRENT_USER, kScratch, "Top"), "");
    wimzel::WriteBinaryFromText(HKEY_CURRENT_USER, kScratch, "Top", "256,-1,x,");
    EXPECT_EQ(kit::ToHex(ReadStored(kScratch, "Top").data), "00ff0000");
    EXPECT_EQ(wimzel::BinaryValueToText(HKEY_CURRENT_USER, kScratch, "Top"), "0,255,0,0");
}

class FullRun : public ::testing::Test {
protected:
    void SetUp() override { DeleteCarriedKeys(); }
    void TearDown() override {
        DeleteCarriedKeys();
        if (!folder_.empty()) kit::RemoveTree(folder_);
    }
    void MakeFolder(const std::string& name) { folder_ = kit::MakeLauncherFolder(name); }
    void Write(const std::string& file, const std::string& bytes) const { kit::WriteFileBytes(folder_ + file, bytes); }
    std::string Read(const std::string& file) const { return kit::ReadFileBytes(folder_ + file); }
    FILETIME WriteTime(const std::string& file) const {
        WIN32_FILE_ATTRIBUTE_DATA data = {};
        GetFileAttributesExA((folder_ + file).c_str(), GetFileExInfoStandard, &data);
        return data.ftLastWriteTime;
    }
    std::vector<std::string> SnapshotFiles() const {
        std::vector<std::string> names;
        WIN32_FIND_DATAA data;
        HANDLE find = FindFirstFileA((folder_ + "Pos_*").c_str(), &data);
        if (find == INVALID_HANDLE_VALUE) return names;
        do names.push_back(data.cFileName);
        while (FindNextFileA(find, &data));
        FindClose(find);
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string folder_;
};

bool SameTime(const FILETIME& a, const FILETIME& b) { return CompareFileTime(&a, &b) == 0; }

const char kImport[] = "REGEDIT4\r\n\r\n"
                       "[HKEY_CURRENT_USER\\Software\\RIT\\The Bat!]\r\n"
                       "\"Window Left\"=dword:00000001\r\n"
                       "\"Other\"=\"keep\"\r\n\r\n"
                       "[HKEY_CURRENT_USER\\Software\\RIT\\The Bat!\\Windows]\r\n"
                       "\"Panel Layout\"=hex:01,01\r\n\r\n";

TEST_F(FullRun, SnapshotOfThisScreenAppliedBeforeTheClientAndRewrittenAfter) {
    ASSERT_EQ(ScreenSnapshotName(), "Pos_1024x768.wzl");
    MakeFolder("geometry-run");
    Write("tb1.reg", kImport);
    Write("Pos_1024x768.wzl", "\\Software\\RIT\\The Bat!|Window Left|-20\r\n"
                              "\\Software\\RIT\\The Bat!\\Windows|Panel Layout|12,0,255\r\n"
                              "\\Software\\RIT\\The Bat!\\Windows|Maximized|1\r\n");
    const std::string otherScreen = "\\Software\\RIT\\The Bat!|Window Left|5\r\n";
    Write("Pos_800x600.wzl", otherScreen);
    const FILETIME otherTime = WriteTime("Pos_800x600.wzl");
    kit::WriteClientActions(folder_, {"set|\\Software\\RIT\\The Bat!|Window Left|4|" + kit::ToHex(Dword(333)),
                                      "set|\\Software\\RIT\\The Bat!\\Windows|Finder Columns|3|0a0b",
                                      "delvalue|\\Software\\RIT\\The Bat!\\Windows|Maximized"});

    const kit::RunResult run = kit::RunLauncher(folder_);
    ASSERT_FALSE(run.timedOut);
    EXPECT_TRUE(run.boxes.empty());

    const std::string seen = kit::ReadClientRecord(folder_)["client"];
    for (const std::string line : {"value|\\Software\\RIT\\The Bat!|Window Left|4|ecffffff",
                                   "value|\\Software\\RIT\\The Bat!|Other|1|6b65657000",
                                   "value|\\Software\\RIT\\The Bat!\\Windows|Panel Layout|3|0c00ff",
                                   "value|\\Software\\RIT\\The Bat!\\Windows|Maximized|4|01000000"})
        EXPECT_NE(seen.find(line + "\n"), std::string::npos) << line << "\nin\n" << seen;
    EXPECT_EQ(Read("Pos_1024x768.wzl"), "\\Software\\RIT\\The Bat!|Window Left|333\r\n"
                                        "\\Software\\RIT\\The Bat!\\Windows|Finder Columns|10,11\r\n"
                                        "\\Software\\RIT\\The Bat!\\Windows|Panel Layout|12,0,255\r\n");
    EXPECT_EQ(Read("Pos_800x600.wzl"), otherScreen);
    EXPECT_TRUE(SameTime(WriteTime("Pos_800x600.wzl"), otherTime));
}

// The client leaves an integer of two bytes, 05 00, after a binary ff ee dd cc; Wine's editor exports it as
// dword:ccdd0005. The snapshot holds what the registry holds, and the next start's client gets it as four
// bytes.
TEST_F(FullRun, AnIntegerShorterThanFourBytesIsSavedAsTheRegistryHoldsIt) {
    ASSERT_EQ(ScreenSnapshotName(), "Pos_1024x768.wzl");
    MakeFolder("geometry-short-integer");
    Write("tb1.reg", "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\RIT\\The Bat!]\r\n"
                     "\"Account\"=\"keep\"\r\n\"Colour\"=hex:ff,ee,dd,cc\r\n\r\n");
    kit::WriteClientActions(folder_, {"set|\\Software\\RIT\\The Bat!|Top|4|0500"});
    kit::RunResult run = kit::RunLauncher(folder_);
    ASSERT_FALSE(run.timedOut);
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_NE(kit::ExportText(Read("tb1.reg")).find("\"Top\"=dword:ccdd0005\r\n"), std::string::npos)
        << kit::ExportText(Read("tb1.reg"));
    EXPECT_EQ(Read("Pos_1024x768.wzl"), "\\Software\\RIT\\The Bat!|Top|5\r\n");

    kit::WriteClientActions(folder_, {});
    run = kit::RunLauncher(folder_);
    ASSERT_FALSE(run.timedOut);
    EXPECT_TRUE(run.boxes.empty());
    const std::string seen = kit::ReadClientRecord(folder_)["client"];
    EXPECT_NE(seen.find("value|\\Software\\RIT\\The Bat!|Top|4|05000000\n"), std::string::npos) << seen;
    EXPECT_EQ(Read("Pos_1024x768.wzl"), "\\Software\\RIT\\The Bat!|Top|5\r\n");
}

// Runs only on an 800 x 600 screen; tests/other_screen_run.sh provides one.
TEST_F(FullRun, OtherScreenSizeHasItsOwnSnapshot) {
    if (ScreenSnapshotName() != "Pos_800x600.wzl") GTEST_SKIP() << "needs an 800 x 600 screen";
    MakeFolder("geometry-other-screen");
    Write("tb1.reg", kImport);
    const std::string bigScreen = "\\Software\\RIT\\The Bat!|Window Left|-20\r\n";
    Write("Pos_1024x768.wzl", bigScreen);
    const FILETIME bigTime = WriteTime("Pos_1024x768.wzl");
    kit::WriteClientActions(folder_, {"set|\\Software\\RIT\\The Bat!|Window Top|4|" + kit::ToHex(Dword(77))});

    const kit::RunResult run = kit::RunLauncher(folder_);
    ASSERT_FALSE(run.timedOut);
    EXPECT_TRUE(run.boxes.empty());

    // Nothing is applied at a size never seen before: the client sees what the import brought.
    const std::string seen = kit::ReadClientRecord(folder_)["client"];
    EXPECT_NE(seen.find("value|\\Software\\RIT\\The Bat!|Window Left|4|01000000\n"), std::string::npos) << seen;
    EXPECT_EQ(Read("Pos_800x600.wzl"), "\\Software\\RIT\\The Bat!|Window Left|1\r\n"
                                       "\\Software\\RIT\\The Bat!|Window Top|77\r\n"
                                       "\\Software\\RIT\\The Bat!\\Windows|Panel Layout|1,1\r\n");
    EXPECT_EQ(Read("Pos_1024x768.wzl"), bigScreen);
    EXPECT_TRUE(SameTime(WriteTime("Pos_1024x768.wzl"), bigTime));
    EXPECT_EQ(SnapshotFiles(), (std::vector<std::string>{"Pos_1024x768.wzl", "Pos_800x600.wzl"}));
}

// A foreign line that would turn the client's working directory into a number is skipped: the value stays text
// on the stick, and the next start runs as the first did.
TEST_F(FullRun, ASnapshotLineNeverTurnsATextIntoANumber) {
    ASSERT_EQ(ScreenSnapshotName(), "Pos_1024x768.wzl");
    MakeFolder("geometry-foreign-line");
    Write("tb1.reg", "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\RIT\\The Bat!]\r\n"
                     "\"Working Directory\"=\"E:\\\\Mail\"\r\n\"Window Title\"=\"Mail\"\r\n\r\n");
    Write("Pos_1024x768.wzl", "\\Software\\RIT\\The Bat!|Working Directory|5\r\n"
                              "\\Software\\RIT\\The Bat!|Window Title|5\r\n");
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        const kit::RunResult run = kit::RunLauncher(folder_);
        ASSERT_FALSE(run.timedOut);
        EXPECT_TRUE(run.boxes.empty()) << run.boxes[0].text;
        const std::string seen = kit::ReadClientRecord(folder_)["client"];
        EXPECT_NE(seen.find("value|\\Software\\RIT\\The Bat!|Working Directory|1|" + kit::ToHex("W:\\Mail") + "00\n"),
                  std::string::npos)
            << seen;
        EXPECT_NE(seen.find("value|\\Software\\RIT\\The Bat!|Window Title|1|" + kit::ToHex("Mail") + "00\n"),
                  std::string::npos)
            << seen;
        const std::string exported = kit::ExportText(Read("tb1.reg"));
        EXPECT_NE(exported.find("\"Working Directory\"=\"W:\\\\Mail\""), std::string::npos) << exported;
    }
}

TEST_F(FullRun, SnapshotFileErrorsEndTheSequence) {
    const struct {
        const char* name;
        std::function<HANDLE(const std::string& snapshot)> prepare;  // a handle to close after the run
        std::string box;
        const char* lastStatus;
        bool clientStarted;
    } cases[] = {
        {"held open for writing by another process",
         [](const std::string& snapshot) {
             kit::WriteFileBytes(snapshot, "\\Software\\RIT\\The Bat!|Top|1\r\n");
             return CreateFileA(snapshot.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
         },
         "Datei Pos_1024x768.wzl kann nicht ge\xf6" "ffnet werden.", wimzel::texts::kLoadPositions, false},
        {"name taken by a folder",
         [](const std::string& snapshot) {
             CreateDirectoryA(snapshot.c_str(), nullptr);
             return INVALID_HANDLE_VALUE;
         },
         "Datei Pos_1024x768.wzl kann nicht erstellt werden.", wimzel::texts::kSavePositions, true},
    };
    ASSERT_EQ(ScreenSnapshotName(), "Pos_1024x768.wzl");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteCarriedKeys();
        MakeFolder("geometry-file-error");
        Write("tb1.reg", kImport);
        const HANDLE held = c.prepare(folder_ + "Pos_1024x768.wzl");
        // The run settles on the status of the phase that failed, and the user closes the window.
        const kit::RunResult run = kit::RunLauncher(folder_);
        if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.settledStatus, c.lastStatus);
        ASSERT_EQ(run.boxes.size(), 1u);
        EXPECT_EQ(run.boxes[0].text, c.box);
        EXPECT_EQ(run.boxes[0].caption, "Wimzel");
        EXPECT_EQ(kit::PathExists(folder_ + "standin-record.txt"), c.clientStarted);
    }
}

}  // namespace
