// Drive rebasing against Wine's real registry and profile functions, and in full launcher runs.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/errors.h"
#include "support/user_texts.h"
#include "tests/kit/kit.h"
#include "tests/kit/regtree.h"
#include "transfer/keys.h"
#include "transfer/rebase.h"

namespace {

using wimzel::RebaseKeyTree;
using wimzel::RebasePluginList;
using wimzel::RebaseValue;

const std::string kScratch = "\\Software\\WimzelTest\\rebase";

using kit::ReadStored;
using kit::Text;
using regtree::KeyExists;

class ScratchKey : public ::testing::Test {
protected:
    void SetUp() override { kit::DeleteTree(kScratch); }
    void TearDown() override { kit::DeleteTree(kScratch); }
};

TEST_F(ScratchKey, RebaseValueByKindAndText) {
    struct Case {
        std::string name;
        DWORD type;
        std::string data;
        std::string drive;
        DWORD typeAfter;
        std::string dataAfter;  // empty type and data: the value stays bit for bit
    };
    const std::string junk = Text("junk");  // bytes behind the NUL vanish only when the value is written
    const Case cases[] = {
        {"qualifying text", REG_SZ, Text("E:\\Mail\\Inbox"), "F:", REG_SZ, Text("F:\\Mail\\Inbox")},
        {"already on the drive", REG_SZ, Text("F:\\Mail"), "F:", REG_SZ, Text("F:\\Mail")},
        {"drive alone", REG_SZ, Text("C:"), "F:", REG_SZ, Text("F:")},
        {"digit before the colon", REG_SZ, Text("1:abc"), "F:", REG_SZ, Text("F:abc")},
        {"launcher on a share", REG_SZ, Text("E:\\Mail"), "\\\\server\\share", REG_SZ, Text("\\\\server\\share\\Mail")},
        {"launcher without drive", REG_SZ, Text("E:\\Mail"), "", REG_SZ, Text("\\Mail")},
        {"expandable turns plain", REG_EXPAND_SZ, Text("E:\\%USERNAME%"), "F:", REG_SZ, Text("F:\\%USERNAME%")},
        {"text ends at its first NUL", REG_SZ, Text("E:\\a") + Text("E:\\b"), "F:", REG_SZ, Text("F:\\a")},
        {"", REG_SZ, Text("D:\\default"), "F:", REG_SZ, Text("F:\\default")},
        {"colon third", REG_SZ, Text("ab:c") + junk, "F:", 0, ""},
        {"colon first", REG_SZ, Text("::x") + junk, "F:", 0, ""},
        {"network path", REG_SZ, Text("\\\\host\\share\\x") + junk, "F:", 0, ""},
        {"relative expandable", REG_EXPAND_SZ, Text("Mail\\Inbox") + junk, "F:", 0, ""},
        {"empty text", REG_SZ, "", "F:", 0, ""},
        {"empty integer", REG_DWORD, "", "F:", 0, ""},
        {"empty binary", REG_BINARY, "", "F:", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("value \"" + c.name + "\"");
        kit::SetValue(kScratch, c.name, c.type, c.data);
        RebaseValue(HKEY_CURRENT_USER, kScratch, c.name, c.drive);
        const kit::StoredValue after = ReadStored(kScratch, c.name);
        ASSERT_TRUE(after.present);
        EXPECT_EQ(after.type, c.typeAfter ? c.typeAfter : c.type);
        EXPECT_EQ(kit::ToHex(after.data), kit::ToHex(c.typeAfter ? c.dataAfter : c.data));
    }

    // Other kinds that hold data end the sequence with the wrong-kind error and stay as they were.
    const std::pair<DWORD, std::string> wrongKinds[] = {
        {REG_DWORD, std::string("\x01\0\0\0", 4)}, {REG_BINARY, "E:\\x"}, {REG_MULTI_SZ, Text("E:\\x") + Text("")}};
    for (const auto& [type, data] : wrongKinds) {
        SCOPED_TRACE("kind " + std::to_string(type));
        kit::SetValue(kScratch, "EXE path", type, data);
        try {
            RebaseValue(HKEY_CURRENT_USER, kScratch, "EXE path", "F:");
            ADD_FAILURE() << "no error raised";
        } catch (const wimzel::ERegistryException& error) {
            EXPECT_STREQ(error.what(), "Ung\xfcltiger Datentyp f\xfcr 'EXE path'");
        }
        const kit::StoredValue after = ReadStored(kScratch, "EXE path");
        EXPECT_EQ(after.type, type);
        EXPECT_EQ(after.data, data);
    }

    // Missing values and keys are passed over; no key is made.
    const std::string before = kit::DumpTree(HKEY_CURRENT_USER, kScratch);
    RebaseValue(HKEY_CURRENT_USER, kScratch, "absent", "F:");
    EXPECT_EQ(kit::DumpTree(HKEY_CURRENT_USER, kScratch), before);
    RebaseValue(HKEY_CURRENT_USER, kScratch + "\\absent", "EXE path", "F:");
    EXPECT_FALSE(KeyExists(kScratch + "\\absent"));
}

TEST_F(ScratchKey, RebaseKeyTreeTouchesOnlyTextValuesAtEveryDepth) {
    struct Value {
        std::string key;  // below the tree's root
        std::string name;
        DWORD type;
        std::string data;
        std::string dataAfter;  // empty: unchanged
    };
    const Value values[] = {
        {"", "Dictionary", REG_SZ, Text("E:\\Speller\\de.dic"), Text("F:\\Speller\\de.dic")},
        {"", "", REG_SZ, Text("c:"), Text("F:")},
        {"", "Expandable", REG_EXPAND_SZ, Text("E:\\Speller"), ""},
        {"", "Number", REG_DWORD, std::string("\x05\0\0\0", 4), ""},
        {"", "Bytes", REG_BINARY, "E:\\x", ""},
        {"", "List", REG_MULTI_SZ, Text("E:\\x") + Text(""), ""},
        {"", "Relative", REG_SZ, Text("Speller\\x"), ""},
        {"", "Odd", REG_SZ, Text("ab:c") + Text("junk"), ""},
        {"\\German", "Path", REG_SZ, Text("E:\\German"), Text("F:\\German")},
        {"\\German\\Custom\\Deep", "Path", REG_SZ, Text("1:deep"), Text("F:deep")},
        {"\\German\\Custom\\Deep", "Share", REG_SZ, Text("\\\\host\\share\\deep"), ""},
        {"\\German\\Custom\\Deep", "Expandable", REG_EXPAND_SZ, Text("E:\\deep"), ""},
        {"\\English", "Path", REG_SZ, Text("E:\\English") + Text("junk"), Text("F:\\English")},
        {"\\Empty", "", REG_SZ, "", ""},
    };
    const std::string root = kScratch + "\\Speller";
    const std::string expected = kScratch + "\\Expected";
    for (const Value& value : values) {
        kit::SetValue(root + value.key, value.name, value.type, value.data);
        kit::SetValue(expected + value.key, value.name, value.dataAfter.empty() ? value.type : REG_SZ,
                      value.dataAfter.empty() ? value.data : value.dataAfter);
    }
    RebaseKeyTree(HKEY_CURRENT_USER, root, "F:");
    EXPECT_EQ(kit::DumpTreeRelative(HKEY_CURRENT_USER, root), kit::DumpTreeRelative(HKEY_CURRENT_USER, expected));

    RebaseKeyTree(HKEY_CURRENT_USER, kScratch + "\\absent", "F:");
    EXPECT_FALSE(KeyExists(kScratch + "\\absent"));
}

// A launcher folder on W: holding only the plug-in list.
std::string PluginListFolder(const std::string& name, const std::string& ini) {
    const std::string folder = "W:\\rebase_ini\\" + name + "\\";
    kit::RemoveTree(folder);
    CreateDirectoryA("W:\\rebase_ini", nullptr);
    CreateDirectoryA(folder.c_str(), nullptr);
    CreateDirectoryA((folder + "Mail").c_str(), nullptr);
    kit::WriteFileBytes(folder + "Mail\\TBPlugIn.ini", ini);
    return folder;
}

std::string ReadEntry(const std::string& file, const std::string& section, const std::string& name) {
    char value[4096] = {};
    GetPrivateProfileStringA(section.c_str(), name.c_str(), "<absent>", value, sizeof value, file.c_str());
    return value;
}

// The plug-in list the tests start from, with the given Count line (none when empty).
std::string PluginList(const std::string& countLine) {
    std::string ini = "[Other]\r\nPlugin #1=E:\\Other\\one.tbp\r\n[Plugins]\r\n";
    if (!countLine.empty()) ini += countLine + "\r\n";
    ini += "Plugin #1=E:\\Plugins\\one.tbp\r\n"
           "plugin #2=E:\\Plugins\\two.tbp\r\n"
           "Plugin #04=E:\\Plugins\\four.tbp\r\n"
           "Plugin #3=\\\\host\\share\\three.tbp\r\n"
           "Plugin #5=E:\\Plugins\\five.tbp\r\n"
           "Path=E:\\Plugins\r\n";
    return ini;
}

class PluginListFile : public ::testing::Test {
protected:
    void TearDown() override { kit::RemoveTree("W:\\rebase_ini"); }
};

TEST_F(PluginListFile, EntriesUpToTheCountAreRebased) {
    struct Case {
        std::string countLine;
        std::string drive;
        std::string one, two, five;  // the values of Plugin #1, plugin #2 and Plugin #5 afterwards
    };
    const std::string e1 = "E:\\Plugins\\one.tbp", e2 = "E:\\Plugins\\two.tbp", e5 = "E:\\Plugins\\five.tbp";
    const std::string f1 = "F:\\Plugins\\one.tbp", f2 = "F:\\Plugins\\two.tbp", f5 = "F:\\Plugins\\five.tbp";
    const Case cases[] = {
        {"", "F:", e1, e2, e5},
        {"Count=", "F:", e1, e2, e5},
        {"Count=-1", "F:", e1, e2, e5},
        {"Count=0", "F:", e1, e2, e5},
        {"Count=three", "F:", e1, e2, e5},
        {"Count=3 plugins", "F:", e1, e2, e5},
        {"Count=2147483648", "F:", e1, e2, e5},
        {"Count=1", "F:", f1, e2, e5},
        {"Count=3", "F:", f1, f2, e5},
        {"count=  3", "F:", f1, f2, e5},
        {"Count=$3", "F:", f1, f2, e5},
        {"Count=0x3", "F:", f1, f2, e5},
        {"Count=4", "F:", f1, f2, e5},
        {"Count=5", "F:", f1, f2, f5},
        {"Count=2000000000", "F:", f1, f2, f5},
        {"Count=2147483647", "F:", f1, f2, f5},
        {"Count=3", "\\\\server\\share", "\\\\server\\share\\Plugins\\one.tbp",
         "\\\\server\\share\\Plugins\\two.tbp", e5},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.countLine + "\" with the launcher on \"" + c.drive + "\"");
        const std::string original = PluginList(c.countLine);
        const std::string folder = PluginListFolder(std::to_string(index++), original);
        const std::string file = folder + "Mail\\TBPlugIn.ini";
        EXPECT_FALSE(RebasePluginList(folder, c.drive));
        EXPECT_EQ(ReadEntry(file, "Plugins", "Plugin #1"), c.one);
        EXPECT_EQ(ReadEntry(file, "Plugins", "Plugin #2"), c.two);
        EXPECT_EQ(ReadEntry(file, "Plugins", "Plugin #5"), c.five);
        // Not qualifying, leading zero, other entries and sections: untouched; no entry is added.
        EXPECT_EQ(ReadEntry(file, "Plugins", "Plugin #3"), "\\\\host\\share\\three.tbp");
        EXPECT_EQ(ReadEntry(file, "Plugins", "Plugin #04"), "E:\\Plugins\\four.tbp");
        EXPECT_EQ(ReadEntry(file, "Plugins", "Plugin #4"), "<absent>");
        EXPECT_EQ(ReadEntry(file, "Plugins", "Path"), "E:\\Plugins");
        EXPECT_EQ(ReadEntry(file, "Other", "Plugin #1"), "E:\\Other\\one.tbp");
        if (c.one == e1) {
            EXPECT_EQ(kit::ReadFileBytes(file), original) << "nothing may be written";
        }
    }
}

TEST_F(PluginListFile, OnlyTheRebasedValuesChangeInTheFile) {
    // Plain text: the file afterwards is the file before with the rebased values in place, every other byte
    // kept. Text that only the profile functions read for certain: those functions read and write it, and the
    // entries read back rebased all the same.
    struct Case {
        const char* name;
        std::string before, after;  // After empty: the entries are checked, not the bytes
    };
    const std::string others = "; the client's list\r\n[Other]\r\nPlugin #1=E:\\x.tbp\r\n\r\n";
    const Case cases[] = {
        {"blanks around the equals sign and the value, \xE4 in a path, no line end at the end",
         others + "[plugins]  \r\n  Count = 2\r\nPlugin #1 =  E:\\Pl\xE4gins\\one.tbp  \r\nplugin #2=E:\\two.tbp",
         others + "[plugins]  \r\n  Count = 2\r\nPlugin #1 =  F:\\Pl\xE4gins\\one.tbp  \r\nplugin #2=F:\\two.tbp"},
        {"line feeds alone, an entry twice, an empty value, a section after",
         "[Plugins]\nCount=3\nPlugin #1=E:\\one.tbp\nPLUGIN #1=E:\\again.tbp\nPlugin #2=\nPlugin #3=C:\n[Next]\nA=B\n",
         "[Plugins]\nCount=3\nPlugin #1=F:\\one.tbp\nPLUGIN #1=E:\\again.tbp\nPlugin #2=\nPlugin #3=F:\n[Next]\nA=B\n"},
        {"already on the drive: nothing written", "[Plugins]\r\nCount=1\r\nPlugin #1=F:\\one.tbp\r\n",
         "[Plugins]\r\nCount=1\r\nPlugin #1=F:\\one.tbp\r\n"},
        {"a quoted value", "[Plugins]\r\nCount=2\r\nPlugin #1=\"E:\\one.tbp\"\r\nPlugin #2=E:\\two.tbp\r\n", ""},
        {"a comment in the section", "[Plugins]\r\n;Plugin #1=E:\\old.tbp\r\nCount=2\r\nPlugin #1=E:\\one.tbp\r\nPlugin #2=E:\\two.tbp\r\n", ""},
        {"a line without an equals sign", "[Plugins]\r\nCount=2\r\nnoise\r\nPlugin #1=E:\\one.tbp\r\nPlugin #2=E:\\two.tbp\r\n", ""},
        {"a tab", "[Plugins]\r\nCount=2\r\nPlugin #1=\tE:\\one.tbp\r\nPlugin #2=E:\\two.tbp\r\n", ""},
        {"the section twice",
         "[Plugins]\r\nCount=2\r\nPlugin #1=E:\\one.tbp\r\nPlugin #2=E:\\two.tbp\r\n[PLUGINS]\r\nPlugin #3=E:\\x.tbp\r\n", ""},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = PluginListFolder("kept" + std::to_string(index++), c.before);
        const std::string file = folder + "Mail\\TBPlugIn.ini";
        EXPECT_FALSE(RebasePluginList(folder, "F:"));
        if (!c.after.empty()) {
            EXPECT_EQ(kit::ReadFileBytes(file), c.after);
        } else {
            EXPECT_EQ(ReadEntry(file, "Plugins", "Plugin #1"), "F:\\one.tbp");
            EXPECT_EQ(ReadEntry(file, "Plugins", "Plugin #2"), "F:\\two.tbp");
        }
        EXPECT_FALSE(kit::PathExists(file + ".new"));
    }

    // A hidden list stays hidden; what a cut write left beside it is replaced.
    const std::string folder = PluginListFolder("hidden", "[Plugins]\r\nCount=1\r\nPlugin #1=E:\\one.tbp\r\n");
    const std::string file = folder + "Mail\\TBPlugIn.ini";
    kit::WriteFileBytes(file + ".new", "[Plugins]\r\nCount=1\r\nPlugin #1=E:\\half");
    SetFileAttributesA((file + ".new").c_str(), FILE_ATTRIBUTE_HIDDEN);
    SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
    RebasePluginList(folder, "F:");
    EXPECT_EQ(kit::ReadFileBytes(file), "[Plugins]\r\nCount=1\r\nPlugin #1=F:\\one.tbp\r\n");
    EXPECT_NE(GetFileAttributesA(file.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_FALSE(kit::PathExists(file + ".new"));
    SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(PluginListFile, ValuesThatMayHaveBeenCutAreLeftAlone) {
    // A value reads into 2047 characters at most: one that fills them may be longer in the file.
    const std::string shorter = "E:\\" + std::string(2043, 'a');  // 2046 characters, read whole
    const std::string filling = "E:\\" + std::string(2044, 'b');  // 2047: may have been cut
    const std::string longer = "E:\\" + std::string(3000, 'c');
    const std::string original = "[Plugins]\r\nCount=3\r\nPlugin #1=" + shorter + "\r\nPlugin #2=" + filling +
                                 "\r\nPlugin #3=" + longer + "\r\n";
    const std::string folder = PluginListFolder("long", original);
    RebasePluginList(folder, "F:");
    const std::string after = kit::ReadFileBytes(folder + "Mail\\TBPlugIn.ini");
    EXPECT_NE(after.find("Plugin #1=F:\\" + std::string(2043, 'a') + "\r\n"), std::string::npos);
    EXPECT_NE(after.find("Plugin #2=" + filling + "\r\n"), std::string::npos);
    EXPECT_NE(after.find("Plugin #3=" + longer + "\r\n"), std::string::npos) << "shortened for good";
}

TEST_F(PluginListFile, MissingFileIsPassedOver) {
    const std::string folder = PluginListFolder("missing", "");
    DeleteFileA((folder + "Mail\\TBPlugIn.ini").c_str());
    EXPECT_TRUE(RebasePluginList(folder, "F:"));
    EXPECT_FALSE(kit::PathExists(folder + "Mail\\TBPlugIn.ini"));
    RemoveDirectoryA((folder + "Mail").c_str());
    EXPECT_TRUE(RebasePluginList(folder, "F:"));
    EXPECT_FALSE(kit::PathExists(folder + "Mail"));
}

TEST_F(PluginListFile, FailedWriteRaisesTheIniErrorWithTheFullPath) {
    const std::string folder = PluginListFolder("locked", PluginList("Count=2"));
    const std::string file = folder + "Mail\\TBPlugIn.ini";
    // Another program reading the file and denying writers: the list reads, the write fails.
    HANDLE lock = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    try {
        RebasePluginList(folder, "F:");
        ADD_FAILURE() << "no error raised";
    } catch (const wimzel::EIniFileException& error) {
        EXPECT_EQ(std::string(error.what()), "nach " + file + " kann nicht geschrieben werden");
    }
    CloseHandle(lock);
    EXPECT_EQ(ReadEntry(file, "Plugins", "Plugin #1"), "E:\\Plugins\\one.tbp");
    EXPECT_FALSE(kit::PathExists(file + ".new"));
}

// ---- Full runs of the launcher with the stand-in client ----

class FullRun : public ::testing::Test {
protected:
    void SetUp() override { kit::DeleteCarriedKeys(); }
    void TearDown() override {
        kit::DeleteCarriedKeys();
        for (const std::string& folder : folders_) kit::RemoveTree(folder);
    }
    std::string Remember(const std::string& folder) {
        folders_.push_back(folder);
        return folder;
    }

private:
    std::vector<std::string> folders_;
};

// A launcher folder on drive F:, which the test prefix maps beside W:.
std::string MakeLauncherFolderOnF(const std::string& name) {
    const std::string folder = "F:\\" + name + "\\";
    kit::RemoveTree(folder);
    if (!CreateDirectoryA(folder.c_str(), nullptr))
        throw std::runtime_error("cannot make " + folder + ": is drive F: mapped (tools/wine-prefix)?");
    const std::string build = kit::BuildFolder();
    for (const char* program : {"Wimzel.exe", "TheBat.exe"})
        if (!CopyFileA((build + program).c_str(), (folder + program).c_str(), FALSE))
            throw std::runtime_error(std::string("cannot copy ") + program + " to " + folder);
    return folder;
}

std::string CrLfLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

// "path|name" -> "type|hex data", from the dump lines the stand-in client recorded.
std::map<std::string, std::string> ValuesOf(const std::string& dump) {
    std::map<std::string, std::string> values;
    std::size_t start = 0;
    while (start < dump.size()) {
        std::size_t end = dump.find('\n', start);
        if (end == std::string::npos) end = dump.size();
        const std::string line = dump.substr(start, end - start);
        start = end + 1;
        if (line.rfind("value|", 0) != 0) continue;
        const std::size_t path = line.find('|', 6);
        const std::size_t name = line.find('|', path + 1);
        values[line.substr(6, name - 6)] = line.substr(name + 1);
    }
    return values;
}

TEST_F(FullRun, LauncherOnDriveFRebasesSettingsCarriedFromDriveE) {
    const std::string folder = Remember(MakeLauncherFolderOnF("rebase"));
    kit::WriteFileBytes(folder + "tb1.reg", CrLfLines({
        "REGEDIT4",
        "",
        "[HKEY_CURRENT_USER\\Software\\RIT\\The Bat!]",
        "\"Address Book file\"=\"E:\\\\TheBat\\\\Mail\\\\book.abd\"",
        "\"AddressBookProfilePath\"=\"C:\"",
        "\"EXE path\"=\"E:\\\\TheBat\\\\TheBat.exe\"",
        "\"Last address book path\"=\"1:abc\"",
        "\"Program Files\"=\"\\\\\\\\server\\\\share\\\\TheBat\"",
        "\"ProgramDir\"=\"TheBat\\\\Program\"",
        // E:\Mail as expandable text
        "\"Working Directory\"=hex(2):45,3a,5c,4d,61,69,6c,00",
        "\"Other path\"=\"E:\\\\Other\"",
        "\"Version\"=dword:00000005",
        "",
        "[HKEY_CURRENT_USER\\Software\\RIT\\The Bat!\\Speller]",
        "\"Dictionary\"=\"E:\\\\Speller\\\\de.dic\"",
        // E:\Speller as expandable text
        "\"Expandable\"=hex(2):45,3a,5c,53,70,65,6c,6c,65,72,00",
        "\"Oddity\"=\"::x\"",
        "",
        "[HKEY_CURRENT_USER\\Software\\RIT\\The Bat!\\Speller\\German\\Custom]",
        "\"User words\"=\"e:\\\\Speller\\\\user.dic\"",
        "",
    }));
    kit::WriteFileBytes(folder + "bf1.reg", CrLfLines({
        "REGEDIT4",
        "",
        "[HKEY_CURRENT_USER\\Software\\Bayes Filter Plugin]",
        "\"BlacklistPath\"=\"E:\\\\Bayes\\\\black.txt\"",
        "\"DatabasePath\"=\"E:\\\\Bayes\"",
        "\"LogfilePath\"=\"E:\\\\Bayes\\\\log.txt\"",
        "\"UndodataPath\"=\"ab:c\"",
        "\"WhitelistPath\"=\"E:\\\\Bayes\\\\white.txt\"",
        "\"Other path\"=\"E:\\\\Bayes\\\\other\"",
        "",
    }));
    CreateDirectoryA((folder + "Mail").c_str(), nullptr);
    kit::WriteFileBytes(folder + "Mail\\TBPlugIn.ini", CrLfLines({
        "[Plugins]",
        "Count=4",
        "Plugin #1=E:\\Plugins\\one.tbp",
        "plugin #2=E:\\Plugins\\two.tbp",
        "Plugin #04=E:\\Plugins\\zero.tbp",
        "Plugin #5=E:\\Plugins\\five.tbp",
    }));

    const kit::RunResult run = kit::RunLauncher(folder);
    ASSERT_FALSE(run.timedOut);
    EXPECT_TRUE(run.boxes.empty()) << run.boxes.front().text;
    const kit::Record record = kit::ReadClientRecord(folder);
    ASSERT_EQ(record.count("client"), 1u) << "the client was not started";

    const std::string client = "\\Software\\RIT\\The Bat!";
    const std::string speller = client + "\\Speller";
    const std::string plugin = "\\Software\\Bayes Filter Plugin";
    struct Seen {
        std::string tree, key, name;
        DWORD type;
        std::string text;
    };
    const Seen seen[] = {
        {"client", client, "Address Book file", REG_SZ, "F:\\TheBat\\Mail\\book.abd"},
        {"client", client, "AddressBookProfilePath", REG_SZ, "F:"},
        {"client", client, "EXE path", REG_SZ, "F:\\TheBat\\TheBat.exe"},
        {"client", client, "Last address book path", REG_SZ, "F:abc"},
        {"client", client, "Program Files", REG_SZ, "\\\\server\\share\\TheBat"},
        {"client", client, "ProgramDir", REG_SZ, "TheBat\\Program"},
        {"client", client, "Working Directory", REG_SZ, "F:\\Mail"},
        {"client", client, "Other path", REG_SZ, "E:\\Other"},
        {"client", speller, "Dictionary", REG_SZ, "F:\\Speller\\de.dic"},
        {"client", speller, "Expandable", REG_EXPAND_SZ, "E:\\Speller"},
        {"client", speller, "Oddity", REG_SZ, "::x"},
        {"client", speller + "\\German\\Custom", "User words", REG_SZ, "F:\\Speller\\user.dic"},
        {"plugin", plugin, "BlacklistPath", REG_SZ, "F:\\Bayes\\black.txt"},
        {"plugin", plugin, "DatabasePath", REG_SZ, "F:\\Bayes"},
        {"plugin", plugin, "LogfilePath", REG_SZ, "F:\\Bayes\\log.txt"},
        {"plugin", plugin, "UndodataPath", REG_SZ, "ab:c"},
        {"plugin", plugin, "WhitelistPath", REG_SZ, "F:\\Bayes\\white.txt"},
        {"plugin", plugin, "Other path", REG_SZ, "E:\\Bayes\\other"},
    };
    const std::map<std::string, std::string> values[] = {ValuesOf(record.at("client")),
                                                         ValuesOf(record.at("plugin"))};
    for (const Seen& s : seen) {
        SCOPED_TRACE(s.key + " " + s.name);
        const auto& tree = values[s.tree == "client" ? 0 : 1];
        const auto found = tree.find(s.key + "|" + s.name);
        ASSERT_NE(found, tree.end());
        EXPECT_EQ(found->second, std::to_string(s.type) + "|" + kit::ToHex(Text(s.text)));
    }
    EXPECT_EQ(values[0].at(client + "|Version"), "4|05000000");

    const std::string ini = folder + "Mail\\TBPlugIn.ini";
    EXPECT_EQ(ReadEntry(ini, "Plugins", "Plugin #1"), "F:\\Plugins\\one.tbp");
    EXPECT_EQ(ReadEntry(ini, "Plugins", "Plugin #2"), "F:\\Plugins\\two.tbp");
    EXPECT_EQ(ReadEntry(ini, "Plugins", "Plugin #3"), "<absent>");
    EXPECT_EQ(ReadEntry(ini, "Plugins", "Plugin #4"), "<absent>");
    EXPECT_EQ(ReadEntry(ini, "Plugins", "Plugin #04"), "E:\\Plugins\\zero.tbp");
    EXPECT_EQ(ReadEntry(ini, "Plugins", "Plugin #5"), "E:\\Plugins\\five.tbp");
}

// UTF-16 text as the wide dumps and the editor's files hold it.
std::string Wide(const std::wstring& text) { return kit::Utf16(text); }

// Paths whose characters lie outside the code page, carried in a UTF-16 file from drive E: to a launcher on F:.
TEST_F(FullRun, PathsKeepEveryCharacterWhenRebased) {
    const std::string folder = Remember(MakeLauncherFolderOnF("rebase_wide"));
    const std::wstring speller = L"S\u0142owniki";
    const std::wstring file =
        L"Windows Registry Editor Version 5.00\r\n\r\n"
        L"[HKEY_CURRENT_USER\\Software\\RIT\\The Bat!]\r\n"
        L"\"Address Book file\"=\"E:\\\\\u041f\u043e\u0447\u0442\u0430\\\\adr.abd\"\r\n"
        L"\"EXE path\"=\"E:\\\\\u0141ukasz\\\\TheBat.exe\"\r\n"
        L"\"Working Directory\"=\"E:\\\\\u30c7\u30fc\u30bf\\\\db\"\r\n"
        L"\"ProgramDir\"=\"E:\\\\Gr\u00fc\u00dfe\"\r\n\r\n"
        L"[HKEY_CURRENT_USER\\Software\\RIT\\The Bat!\\Speller]\r\n"
        L"\"Dictionary\"=\"E:\\\\S\u0142owniki\\\\pl.dic\"\r\n\r\n"
        L"[HKEY_CURRENT_USER\\Software\\RIT\\The Bat!\\Speller\\" + speller + L"]\r\n"
        L"\"\u0141\u00f3d\u017a\"=\"E:\\\\\u0141\u00f3d\u017a\\\\pl.dic\"\r\n\r\n";
    const std::wstring plugin =
        L"Windows Registry Editor Version 5.00\r\n\r\n"
        L"[HKEY_CURRENT_USER\\Software\\Bayes Filter Plugin]\r\n"
        L"\"DatabasePath\"=\"E:\\\\\u30c7\u30fc\u30bf\\\\bayes\"\r\n\r\n";
    kit::WriteFileBytes(folder + "tb1.reg", "\xff\xfe" + Wide(file));
    kit::WriteFileBytes(folder + "bf1.reg", "\xff\xfe" + Wide(plugin));

    const kit::RunResult run = kit::RunLauncher(folder);
    ASSERT_FALSE(run.timedOut);
    EXPECT_TRUE(run.boxes.empty()) << run.boxes.front().text;
    const kit::Record record = kit::ReadClientRecord(folder);
    ASSERT_EQ(record.count("client-wide"), 1u) << "the client was not started";

    const struct {
        std::wstring key;  // below the client key, as the wide dump names it
        std::wstring name, text;
    } seen[] = {
        {L"", L"Address Book file", L"F:\\\u041f\u043e\u0447\u0442\u0430\\adr.abd"},
        {L"", L"EXE path", L"F:\\\u0141ukasz\\TheBat.exe"},
        {L"", L"Working Directory", L"F:\\\u30c7\u30fc\u30bf\\db"},
        {L"", L"ProgramDir", L"F:\\Gr\u00fc\u00dfe"},
        {L"Speller", L"Dictionary", L"F:\\S\u0142owniki\\pl.dic"},
        {L"Speller\\" + speller, L"\u0141\u00f3d\u017a", L"F:\\\u0141\u00f3d\u017a\\pl.dic"},
    };
    const std::string& client = record.at("client-wide");
    for (const auto& s : seen) {
        std::string key;
        std::size_t start = 0;
        while (start < s.key.size()) {
            const std::size_t end = std::min(s.key.find(L'\\', start), s.key.size());
            key += "\\" + kit::ToHex(Wide(s.key.substr(start, end - start)));
            start = end + 1;
        }
        const std::string line = "value|" + key + "|" + kit::ToHex(Wide(s.name)) + "|1|" +
                                 kit::ToHex(Wide(s.text + L'\0')) + "\n";
        EXPECT_NE(client.find(line), std::string::npos) << kit::ToHex(Wide(s.name)) << "\n" << client;
    }
    EXPECT_NE(record.at("plugin-wide").find("|" + kit::ToHex(Wide(L"DatabasePath")) + "|1|" +
                                            kit::ToHex(Wide(std::wstring(L"F:\\\u30c7\u30fc\u30bf\\bayes") + L'\0'))),
              std::string::npos)
        << record.at("plugin-wide");

    // The exports hold the rebased paths, every character as the client saw it.
    for (const auto& [name, expected] :
         {std::pair<const char*, std::wstring>{"tb1.reg", L"\"Address Book file\"=\"F:\\\\\u041f\u043e\u0447\u0442\u0430\\\\adr.abd\""},
          {"tb1.reg", L"\"EXE path\"=\"F:\\\\\u0141ukasz\\\\TheBat.exe\""},
          {"tb1.reg", L"\"Working Directory\"=\"F:\\\\\u30c7\u30fc\u30bf\\\\db\""},
          {"tb1.reg", L"\"Dictionary\"=\"F:\\\\S\u0142owniki\\\\pl.dic\""},
          {"tb1.reg", L"\"\u0141\u00f3d\u017a\"=\"F:\\\\\u0141\u00f3d\u017a\\\\pl.dic\""},
          {"bf1.reg", L"\"DatabasePath\"=\"F:\\\\\u30c7\u30fc\u30bf\\\\bayes\""}}) {
        const std::string exported = kit::ReadFileBytes(folder + name);
        ASSERT_EQ(exported.substr(0, 2), "\xff\xfe") << name << " is not the editor's UTF-16 export";
        EXPECT_NE(exported.find(Wide(expected)), std::string::npos) << name;
    }
}

// What a launcher run shows after its first error box was answered, before the user closes it.
struct StoppedRun {
    std::vector<kit::Box> boxes;
    bool stillRunning = false;
    bool formVisible = false;
    std::string status;
    bool endedWhenClosed = false;
};

StoppedRun RunUntilErrorBoxThenClose(const std::string& folder) {
    StoppedRun result;
    kit::Launcher launcher(folder);
    if (!launcher.started()) throw std::runtime_error("cannot start the launcher in " + folder);
    launcher.closeWhenSettled = false;
    // The form is enabled again once the error box is gone.
    launcher.PollUntil([&] { return launcher.settled(); }, 120000);
    // The window has to stay by itself; a launcher that went on would end within this time.
    result.stillRunning = !launcher.WaitForEnd(2000);
    for (const kit::SeenBox& seen : launcher.boxes) result.boxes.push_back(seen.box);
    if (const HWND form = launcher.Form()) {
        result.status = launcher.Status();
        result.formVisible = IsWindowVisible(form) != FALSE;
    }
    // The Close command of the taskbar entry.
    if (const HWND application = launcher.Application()) PostMessageA(application, WM_SYSCOMMAND, SC_CLOSE, 0);
    result.endedWhenClosed = launcher.WaitForEnd(30000);
    return result;
}

TEST_F(FullRun, NamedValueOfTheWrongKindEndsTheSequenceInTheErrorBox) {
    const std::string folder = Remember(kit::MakeLauncherFolder("rebase_wrong_kind"));
    kit::WriteFileBytes(folder + "tb1.reg", CrLfLines({
        "REGEDIT4",
        "",
        "[HKEY_CURRENT_USER\\Software\\RIT\\The Bat!]",
        "\"Address Book file\"=\"E:\\\\TheBat\\\\book.abd\"",
        "\"EXE path\"=dword:00000001",
        "\"ProgramDir\"=\"E:\\\\TheBat\"",
        "",
    }));
    kit::WriteFileBytes(folder + "bf1.reg", CrLfLines({
        "REGEDIT4",
        "",
        "[HKEY_CURRENT_USER\\Software\\Bayes Filter Plugin]",
        "\"DatabasePath\"=\"E:\\\\Bayes\"",
        "",
    }));

    const StoppedRun run = RunUntilErrorBoxThenClose(folder);
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0].text, "Ung\xfcltiger Datentyp f\xfcr 'EXE path'");
    EXPECT_EQ(run.boxes[0].caption, wimzel::texts::kAppTitle);
    EXPECT_FALSE(run.boxes[0].ownerEnabled) << "the status window is disabled while the box is open";
    EXPECT_TRUE(run.stillRunning);
    EXPECT_TRUE(run.formVisible);
    EXPECT_EQ(run.status, wimzel::texts::kRebaseClient);
    EXPECT_TRUE(run.endedWhenClosed);
    EXPECT_FALSE(kit::PathExists(folder + "standin-record.txt")) << "the client was started";

    // The client never ran, so the stick still holds everything: the run's keys are gone before the box.
    for (const char* key : {"Software\\RIT\\The Bat!", "Software\\Bayes Filter Plugin"}) {
        HKEY open = nullptr;
        EXPECT_NE(RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_READ, &open), ERROR_SUCCESS) << key;
        if (open) RegCloseKey(open);
    }
    EXPECT_FALSE(kit::PathExists(folder + "tb2.reg")) << "nothing after the error ran";
}

}  // namespace
