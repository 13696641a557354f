// Key safekeeping: the host's own keys move aside for a run and come back exactly, in scratch keys below
// \Software\WimzelTest\safekeeping and in full launcher runs on the real carried keys.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "shell/status_window.h"
#include "support/user_texts.h"
#include "transfer/keys.h"
#include "transfer/safekeeping.h"
#include "tests/kit/kit.h"
#include "tests/kit/recording_dialogs.h"
#include "tests/kit/regtree.h"

using namespace wimzel;

namespace {

const std::string kScratch = "\\Software\\WimzelTest\\safekeeping";
const std::string kKey = kScratch + "\\The Bat!";
const std::string kBackup = kKey + "_Wimzel_Backup";

using kit::Dword;
using kit::Text;

class SafekeepingTest : public ::testing::Test {
protected:
    void SetUp() override { regtree::DeleteAll(kScratch); }
    void TearDown() override { regtree::DeleteArea(kScratch); }
};

// The first lines where two dumps part, shortened: large values would bury the difference.
std::string FirstDifference(const std::string& expected, const std::string& actual) {
    size_t start = 0;
    while (true) {
        const size_t endExpected = expected.find('\n', start);
        const size_t endActual = actual.find('\n', start);
        const std::string lineExpected = expected.substr(start, endExpected - start);
        const std::string lineActual = actual.substr(start, endActual - start);
        if (lineExpected != lineActual || endExpected == std::string::npos || endActual == std::string::npos)
            return "expected: " + lineExpected.substr(0, 300) + "\nactual:   " + lineActual.substr(0, 300);
        start = endExpected + 1;
    }
}

void FillHost(const std::string& path, const std::string& marker) {
    kit::SetValue(path, "", REG_SZ, Text(marker + " default"));
    kit::SetValue(path, marker + " int", REG_DWORD, Dword(-1));
    kit::SetValue(path, marker + " empty", REG_BINARY, "");
    regtree::SetWide(path + "\\Speller", L"\u4e2d " + regtree::Wide(marker), REG_MULTI_SZ,
                     std::string("a\0\0\0\0\0", 6));
}

// The states a carried key can meet its backup before the import in, and what that backup and the restore
// after the exports make of them.
TEST_F(SafekeepingTest, BackupBeforeTheImportAndRestoreAfterTheExportsBringBackWhatWasThere) {
    struct Case {
        const char* name;
        bool live;
        bool leftover;
    };
    for (const Case& c : {Case{"no keys", false, false}, Case{"host key", true, false},
                          Case{"leftover backup", false, true}, Case{"host key and leftover backup", true, true}}) {
        SCOPED_TRACE(c.name);
        regtree::DeleteAll(kScratch);
        if (c.live) FillHost(kKey, "live");
        if (c.leftover) FillHost(kBackup, "older");
        const std::string live = regtree::WideDump(kKey);
        const std::string leftover = regtree::WideDump(kBackup);

        // Only a key left beside an older backup is not the run's to fill and remove.
        EXPECT_EQ(BackupKey(HKEY_CURRENT_USER, kKey), !(c.live && c.leftover));
        if (c.leftover) {
            // Nothing moves onto an older backup: both stay as they were.
            EXPECT_EQ(regtree::WideDump(kBackup), leftover);
            EXPECT_EQ(regtree::WideDump(kKey), live);
        } else {
            EXPECT_EQ(regtree::WideDump(kBackup), live);
            EXPECT_FALSE(regtree::KeyExists(kKey));
        }

        // The run's own settings land in the key and must not survive it.
        kit::SetValue(kKey + "\\Speller", "run", REG_SZ, Text("run"));
        kit::RecordingWindow window;
        EXPECT_TRUE(RemoveKey(HKEY_CURRENT_USER, kKey, window));
        RestoreKey(HKEY_CURRENT_USER, kKey);
        EXPECT_TRUE(window.calls.empty());

        EXPECT_EQ(regtree::WideDump(kKey), c.leftover ? leftover : live);
        EXPECT_FALSE(regtree::KeyExists(kBackup));
    }
}

TEST_F(SafekeepingTest, TheBackupNameIsTheKeyWithTheSuffixAppended) {
    const std::string plugin = kScratch + "\\Bayes Filter Plugin";
    kit::SetValue(plugin, "v", REG_DWORD, Dword(1));
    BackupKey(HKEY_CURRENT_USER, plugin);
    EXPECT_TRUE(regtree::KeyExists(kScratch + "\\Bayes Filter Plugin_Wimzel_Backup"));
    EXPECT_EQ(std::string(BackupSuffix), "_Wimzel_Backup");
}

TEST_F(SafekeepingTest, AKeyThatCannotBeRemovedIsNamedInAWarning) {
    kit::SetValue(kKey, "v", REG_DWORD, Dword(1));
    regtree::MakeDanglingLink(kKey, "Broken");
    kit::RecordingWindow window;
    EXPECT_FALSE(RemoveKey(HKEY_CURRENT_USER, kKey, window));
    EXPECT_EQ(window.calls, std::vector<std::string>{"warning|Registry: Schl\xfcssel l\xf6schen|Der folgende Schl\xfcssel "
                                                     "konnte nicht aus der Registry entfernt werden: \r" + kKey});
    EXPECT_TRUE(regtree::KeyExists(kKey));
}

// Seeded random host trees: depth, names, kinds and sizes vary; each goes through backup and restore.
TEST_F(SafekeepingTest, RandomHostTreesComeBackIdentical) {
    std::mt19937 random(20261215);
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    const std::wstring alphabet = L"abcXYZ 09_-.!~()\u00e4\u00f6\u00fc\u00df\u20ac\u4e2d\u0416";
    auto name = [&](int maxLength) {
        std::wstring text;
        for (int i = pick(0, maxLength); i > 0; --i) text += alphabet[pick(0, static_cast<int>(alphabet.size()) - 1)];
        return text;
    };
    const DWORD kinds[] = {REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_DWORD_BIG_ENDIAN,
                           REG_LINK, REG_MULTI_SZ, REG_QWORD, 0x20, 0x12345678, 0xffffffff};
    auto data = [&]() {
        const int size = pick(0, 99) < 3 ? pick(65536, 1 << 20) : pick(0, 99) < 20 ? pick(0, 4096) : pick(0, 16);
        std::string bytes(static_cast<size_t>(size), '\0');
        for (char& b : bytes) b = static_cast<char>(pick(0, 255));
        return bytes;
    };
    std::function<void(const std::string&, int)> grow = [&](const std::string& path, int depth) {
        const std::wstring widePath = regtree::Wide(path.substr(1));
        HKEY key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, widePath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        for (int i = pick(0, 6); i > 0; --i) {
            const std::string bytes = data();
            RegSetValueExW(key, name(12).c_str(), 0, kinds[pick(0, 11)], reinterpret_cast<const BYTE*>(bytes.data()),
                           static_cast<DWORD>(bytes.size()));
        }
        for (int i = depth > 0 ? pick(0, 3) : 0; i > 0; --i) {
            const std::wstring child = L"k" + name(10);  // never empty
            HKEY sub;
            if (RegCreateKeyExW(key, child.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr) ==
                ERROR_SUCCESS)
                RegCloseKey(sub);
        }
        const std::vector<std::wstring> children = regtree::SubKeys(key);
        RegCloseKey(key);
        for (const std::wstring& child : children) {
            // The recursion walks by ANSI path; names the code page cannot spell get a second, wide-only level.
            int ansiLength = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, child.data(),
                                                 static_cast<int>(child.size()), nullptr, 0, nullptr, nullptr);
            std::string ansi(static_cast<size_t>(ansiLength), '\0');
            BOOL lossy = FALSE;
            WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, child.data(), static_cast<int>(child.size()), &ansi[0],
                                ansiLength, nullptr, &lossy);
            if (!lossy) grow(path + "\\" + ansi, depth - 1);
        }
    };

    int trees = 0, keys = 0, values = 0, bytes = 0;
    for (int tree = 0; tree < 300; ++tree) {
        SCOPED_TRACE("tree " + std::to_string(tree));
        regtree::DeleteAll(kScratch);
        grow(kKey, pick(0, 5));
        const std::string before = regtree::WideDump(kKey);

        BackupKey(HKEY_CURRENT_USER, kKey);
        ASSERT_FALSE(regtree::KeyExists(kKey));
        const std::string backup = regtree::WideDump(kBackup);
        ASSERT_TRUE(backup == before) << FirstDifference(before, backup);
        RestoreKey(HKEY_CURRENT_USER, kKey);
        ASSERT_FALSE(regtree::KeyExists(kBackup));
        const std::string restored = regtree::WideDump(kKey);
        ASSERT_TRUE(restored == before) << FirstDifference(before, restored);

        ++trees;
        keys += regtree::CountLines(before, "key|");
        values += regtree::CountLines(before, "value|");
        bytes += static_cast<int>(before.size());
    }
    std::printf("random host trees: %d trees, %d keys, %d values compared (%d dump bytes)\n", trees, keys, values,
                bytes);
}

// Full launcher runs on the real carried keys, with the stand-in client.
class LauncherRunTest : public ::testing::Test {
protected:
    void SetUp() override { kit::DeleteCarriedKeys(); }
    void TearDown() override {
        kit::DeleteCarriedKeys();  // with the parent the runs created, when nothing else is in it
        kit::RemoveTree(folder_);
    }
    std::string folder_;
};

void FillHostKeys() {
    FillHost(kClientKey, "host client");
    regtree::SetWide(kClientKey, L"\u4e2d\u6587", REG_SZ, std::string("a\0b", 3));  // odd size, wide name
    kit::SetValue(std::string(kClientKey) + "\\Speller\\Deutsch", "Path", REG_EXPAND_SZ, Text("%APPDATA%\\dic"));
    FillHost(kPluginKey, "host plugin");
}

bool AnyBackupKeyLeft() {
    for (const char* parent : {"Software", "Software\\RIT"}) {
        HKEY key;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, parent, 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
        for (DWORD index = 0;; ++index) {
            char name[256];
            DWORD length = sizeof name;
            if (RegEnumKeyExA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            const std::string found(name, length);
            if (found.size() >= 14 && found.compare(found.size() - 14, 14, BackupSuffix) == 0) {
                RegCloseKey(key);
                return true;
            }
        }
        RegCloseKey(key);
    }
    return false;
}

TEST_F(LauncherRunTest, TheClientSeesOnlyTheCarriedSettingsAndTheHostKeysComeBackIdentical) {
    folder_ = kit::MakeLauncherFolder("safekeeping_run");
    FillHostKeys();
    const std::string client = regtree::WideDump(kClientKey);
    const std::string plugin = regtree::WideDump(kPluginKey);
    kit::WriteFileBytes(folder_ + "tb1.reg",
                        "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\RIT\\The Bat!]\r\n"
                        "\"Carried\"=\"from tb1\"\r\n\r\n");
    // The run changes both keys; none of it may reach the host's trees.
    kit::WriteClientActions(folder_, {"set|" + std::string(kClientKey) + "\\Speller|run|1|" + kit::ToHex(Text("x")),
                                      "set|" + std::string(kPluginKey) + "|run|4|01000000"});

    const kit::RunResult result = kit::RunLauncher(folder_);

    EXPECT_FALSE(result.timedOut);
    EXPECT_TRUE(result.boxes.empty()) << result.boxes[0].text;
    kit::Record record = kit::ReadClientRecord(folder_);
    const std::string seen = record["client"] + record["plugin"];
    EXPECT_NE(seen.find("|Carried|1|" + kit::ToHex(Text("from tb1"))), std::string::npos) << seen;
    for (const char* host : {"host client", "host plugin", "Speller", "Deutsch", "?"})
        EXPECT_EQ(seen.find(host), std::string::npos) << host << " reached the client:\n" << seen;
    EXPECT_EQ(record["plugin"], "") << "no bf1.reg: the client sees no plug-in key at all";

    EXPECT_EQ(regtree::WideDump(kClientKey), client);
    EXPECT_EQ(regtree::WideDump(kPluginKey), plugin);
    EXPECT_FALSE(AnyBackupKeyLeft());
}

TEST_F(LauncherRunTest, AKeyThatCannotBeRemovedIsReportedAndTheHostKeyWaitsUnderItsBackupName) {
    folder_ = kit::MakeLauncherFolder("safekeeping_stuck");
    FillHostKeys();
    const std::string client = regtree::WideDump(kClientKey);
    const std::string plugin = regtree::WideDump(kPluginKey);
    // While the client runs, a sub-key appears in the client key that no ordinary call can remove.
    kit::WriteClientActions(folder_, {"touch|" + folder_ + "running", "waitfile|" + folder_ + "go"});
    struct Helper {
        std::string folder;
        static DWORD WINAPI Main(void* self) {
            const std::string& folder = static_cast<Helper*>(self)->folder;
            for (int i = 0; i < 1200 && !kit::PathExists(folder + "running"); ++i) Sleep(50);
            regtree::MakeDanglingLink(kClientKey, "Broken");
            kit::WriteFileBytes(folder + "go", "x");
            return 0;
        }
    } helper{folder_};
    HANDLE thread = CreateThread(nullptr, 0, Helper::Main, &helper, 0, nullptr);

    const kit::RunResult result = kit::RunLauncher(folder_);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);

    EXPECT_FALSE(result.timedOut);
    ASSERT_EQ(result.boxes.size(), 1u);
    EXPECT_EQ(result.boxes[0].text,
              "Der folgende Schl\xfcssel konnte nicht aus der Registry entfernt werden: \r" + std::string(kClientKey));
    EXPECT_EQ(result.boxes[0].caption, "Registry: Schl\xfcssel l\xf6schen");
    EXPECT_EQ(result.boxes[0].ownerClass, wimzel::TfrmWimzel::kFormClass);
    EXPECT_EQ(result.exitCode, 0u);
    // The client key could not go, so the host's own settings wait under the backup name for the next run.
    EXPECT_EQ(regtree::WideDump(std::string(kClientKey) + BackupSuffix), client);
    EXPECT_EQ(regtree::WideDump(kPluginKey), plugin);
    EXPECT_FALSE(regtree::KeyExists(std::string(kPluginKey) + BackupSuffix));
}

TEST_F(LauncherRunTest, ARegistryErrorInTheBackupOfTheClientKeyEndsTheSequenceWithTheErrorBoxAndKeepsTheHostKey) {
    folder_ = kit::MakeLauncherFolder("safekeeping_error");
    FillHostKeys();
    regtree::MakeDanglingLink(kClientKey, "Broken");
    const std::string client = regtree::WideDump(kClientKey);
    const std::string plugin = regtree::WideDump(kPluginKey);

    // The sequence ends on the error and leaves the window standing; the user closes it.
    kit::RunOptions options;
    options.timeoutMs = 60000;
    const kit::RunResult result = kit::RunLauncher(folder_, options);

    EXPECT_FALSE(result.timedOut);
    ASSERT_EQ(result.boxes.size(), 1u);
    EXPECT_EQ(result.boxes[0].text, "Konnte Daten f\xfcr '" + std::string(kClientKey) + "\\Broken' nicht holen.");
    EXPECT_EQ(result.boxes[0].caption, "Wimzel");
    EXPECT_EQ(result.settledStatus, "Registry sichern (TheBat)");
    EXPECT_FALSE(kit::PathExists(folder_ + "standin-record.txt")) << "the client must not start";
    EXPECT_EQ(regtree::WideDump(kClientKey), client) << "the host key stays whole";
    EXPECT_FALSE(regtree::KeyExists(std::string(kClientKey) + BackupSuffix)) << "no partial backup is left";
    EXPECT_EQ(regtree::WideDump(kPluginKey), plugin) << "the plug-in key is never touched";
}

// Host client keys the run may not simply take: narrow access lists and a link to a key outside both carried
// keys. The run either moves the key whole or ends before anything changes, with the error box.
TEST_F(LauncherRunTest, AHostKeyIsMovedWholeOrTheRunEndsBeforeAnythingChanges) {
    const std::string victim = "\\Software\\Victim";
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::string box;  // empty: the run goes through
    };
    const Case cases[] = {
        {"the host key grants reading and setting values only",
         [] { regtree::SetAccess(kClientKey, "D:P(A;;0x2001b;;;WD)"); }, ""},
        {"the host key grants setting values only", [] { regtree::SetAccess(kClientKey, "D:P(A;;0x20006;;;WD)"); },
         "Konnte Daten f\xfcr '" + std::string(kClientKey) + "' nicht holen."},
        {"the host key holds a link to another key", [&] { regtree::MakeLink(kClientKey, "Shared", victim); },
         "Konnte Daten f\xfcr '" + std::string(kClientKey) + "\\Shared' nicht holen."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kit::DeleteCarriedKeys();
        regtree::DeleteAll(victim);
        folder_ = kit::MakeLauncherFolder("safekeeping_narrow");
        FillHostKeys();
        kit::SetValue(victim, "victim's own", REG_SZ, Text("stays"));
        const std::string victimBefore = regtree::WideDump(victim);
        kit::WriteFileBytes(folder_ + "tb1.reg", "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\RIT\\The Bat!]\r\n"
                                                 "\"Carried\"=\"from tb1\"\r\n\r\n");
        const std::string client = regtree::WideDump(kClientKey);
        const std::string plugin = regtree::WideDump(kPluginKey);
        c.prepare();

        kit::RunOptions options;
        options.timeoutMs = 60000;
        const kit::RunResult result = kit::RunLauncher(folder_, options);

        EXPECT_FALSE(result.timedOut);
        if (c.box.empty()) {
            EXPECT_TRUE(result.boxes.empty()) << result.boxes[0].text;
            const std::string seen = kit::ReadClientRecord(folder_)["client"];
            EXPECT_NE(seen.find("|Carried|1|" + kit::ToHex(Text("from tb1"))), std::string::npos) << seen;
            EXPECT_EQ(seen.find("host client"), std::string::npos) << "the host's settings reached the client";
        } else {
            EXPECT_EQ(result.boxes.size(), 1u);
            EXPECT_EQ(result.boxes.empty() ? "" : result.boxes[0].text, c.box);
            EXPECT_EQ(result.settledStatus, "Registry sichern (TheBat)");
            EXPECT_FALSE(kit::PathExists(folder_ + "standin-record.txt")) << "the client must not start";
        }
        regtree::SetAccess(kClientKey, "D:(A;;KA;;;WD)");
        if (regtree::KeyExists(kClientKey + std::string("\\Shared"))) regtree::DeleteAll(kClientKey + std::string("\\Shared"));
        EXPECT_EQ(regtree::WideDump(kClientKey), client);
        EXPECT_EQ(regtree::WideDump(kPluginKey), plugin);
        EXPECT_EQ(regtree::WideDump(victim), victimBefore);
        EXPECT_FALSE(AnyBackupKeyLeft());
        kit::RemoveTree(folder_);
    }
    regtree::DeleteAll(victim);
}

}  // namespace
