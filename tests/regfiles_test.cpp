// The carried registry files: export switch by Windows version, stamped generation copies, the
// rotation, and full launcher runs whose registry-editor calls are logged by the stand-in editor.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/status_window.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/process.h"
#include "support/text.h"
#include "support/user_texts.h"
#include "tests/kit/kit.h"
#include "tests/kit/regtree.h"
#include "transfer/export_check.h"
#include "transfer/positions.h"
#include "transfer/regfiles.h"

namespace {

using kit::ExportText;
using wimzel::CopyFileWithStamp;
using wimzel::FileExists;

// Both key paths begin with a backslash, so they can be joined straight to "HKEY_CURRENT_USER", as
// Export does. Code that hands a path to the registry API itself has to drop that first character.
const std::string kClientKey = "\\Software\\RIT\\The Bat!";
const std::string kPluginKey = "\\Software\\Bayes Filter Plugin";
// The suffix is joined to the key's own name, so the backup is a sibling such as
// "\Software\RIT\The Bat!_Wimzel_Backup" and not a sub-key. A plain prefix comparison with the
// carried key therefore matches the backup as well, which matters in OtherKeysOfTheHost and for
// the sections an import may take.
const std::string kBackup = "_Wimzel_Backup";

// ---------------------------------------------------------------------------------------------
// Export switch

TEST(ExportSwitch, ChosenByTheVersionTheRecordReports) {
    // The four DWORDs go into the version record as they stand, while the wanted version is held
    // in WORDs because VersionOfRecord hands back 16-bit numbers.
    struct Case {
        const char* name;
        DWORD platform, major, minor, build;
        WORD wantMajor, wantMinor;
        const char* wantSwitch;
    };
    // The wanted switch is the same in each row; what differs is where the version comes from. On
    // NT the low halves of the version fields count, so 0x00050004 and 0x00020001 give 4.1. On the
    // other platforms the two upper bytes of the build number count: 0x040A08AE gives 04 and 0A,
    // that is 4.10, and 0x045A0BB8 gives 4.90, whatever the version fields say.
    const Case cases[] = {
        {"zero record (failed query)", 0, 0, 0, 0, 0, 0, "/e"},
        {"NT 4.0", VER_PLATFORM_WIN32_NT, 4, 0, 1381, 4, 0, "/e"},
        {"Windows 2000", VER_PLATFORM_WIN32_NT, 5, 0, 2195, 5, 0, "/e"},
        {"Windows XP", VER_PLATFORM_WIN32_NT, 5, 1, 2600, 5, 1, "/e"},
        {"Windows 7", VER_PLATFORM_WIN32_NT, 6, 1, 7601, 6, 1, "/e"},
        {"Windows 10", VER_PLATFORM_WIN32_NT, 10, 0, 19045, 10, 0, "/e"},
        {"NT takes the low 16 bits of the version fields", VER_PLATFORM_WIN32_NT, 0x00050004, 0x00020001,
         0x06000000, 4, 1, "/e"},
        {"Windows 95", VER_PLATFORM_WIN32_WINDOWS, 4, 0, 0x040003B6, 4, 0, "/e"},
        {"Windows 98 reads the build number, not the version fields", VER_PLATFORM_WIN32_WINDOWS, 6, 0,
         0x040A08AE, 4, 10, "/e"},
        {"Windows Me", VER_PLATFORM_WIN32_WINDOWS, 4, 90, 0x045A0BB8, 4, 90, "/e"},
        {"9x family reporting 5 in its build number", VER_PLATFORM_WIN32_WINDOWS, 4, 0, 0x05000000, 5, 0, "/e"},
        {"Win32s counts with the 9x family", VER_PLATFORM_WIN32s, 5, 0, 0x03010000, 3, 1, "/e"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OSVERSIONINFOA record = {};
        record.dwOSVersionInfoSize = sizeof record;
        record.dwPlatformId = c.platform;
        record.dwMajorVersion = c.major;
        record.dwMinorVersion = c.minor;
        record.dwBuildNumber = c.build;
        // Both numbers start at a value that no row expects, so a VersionOfRecord that left one of
        // them unwritten would fail even in the row that wants 0.0.
        WORD major = 0xFFFF, minor = 0xFFFF;
        wimzel::VersionOfRecord(record, major, minor);
        EXPECT_EQ(major, c.wantMajor);
        EXPECT_EQ(minor, c.wantMinor);
        // The switch is asked with the major number just read, not with the wanted one, so the two
        // functions are tested in the order a caller chains them.
        EXPECT_EQ(wimzel::ExportSwitchFor(major), c.wantSwitch);
    }
    // The ANSI record is five DWORDs and a 128-byte service pack text: 5 * 4 + 128 = 148. The
    // system checks the size field against the layouts it knows, so other packing or a wide record
    // would make the version query fail.
    EXPECT_EQ(sizeof(OSVERSIONINFOA), 148u);
}

// The check compares the export's target before and after the editor ran. Its answer rests on
// difference alone, not on a later stamp, because the clock of the host and the stamp on the stick
// need not agree.
TEST(ExportCheck, WrittenOnlyWhenTheTargetChanged) {
    wimzel::ExportTarget old;
    old.present = true;
    old.size = 5;
    old.lastWrite = 13300000000ull * 10000000;
    old.content = "abcde";
    struct Case {
        const char* name;
        std::function<void(wimzel::ExportTarget&)> change;
        bool changed;
    };
    // Apart from the first row and the last, each change touches one field, so a failing row names
    // the field that TargetChanged overlooked. The row with other content keeps size and stamp
    // equal, which shows that those two alone do not settle it.
    const Case cases[] = {
        {"untouched, even with a stamp ahead of any clock", [](wimzel::ExportTarget&) {}, false},
        {"new stamp", [](wimzel::ExportTarget& t) { t.lastWrite += 1; }, true},
        {"an older stamp (a clock that runs behind the stick's)", [](wimzel::ExportTarget& t) { t.lastWrite -= 1; },
         true},
        {"new size", [](wimzel::ExportTarget& t) { t.size = 6; }, true},
        {"same size and stamp, other content", [](wimzel::ExportTarget& t) { t.content = "abcdX"; }, true},
        {"gone", [](wimzel::ExportTarget& t) { t = wimzel::ExportTarget{}; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row starts from a fresh copy of the old state, so no change leaks into the next
        // row.
        wimzel::ExportTarget now = old;
        c.change(now);
        EXPECT_EQ(wimzel::TargetChanged(old, now), c.changed);
    }
    // A file that appears counts as a change, but absent before and absent after does not. An
    // editor that wrote nothing on an empty stick is therefore not taken for one that exported.
    EXPECT_TRUE(wimzel::TargetChanged(wimzel::ExportTarget{}, old)) << "a file where none was";
    EXPECT_FALSE(wimzel::TargetChanged(wimzel::ExportTarget{}, wimzel::ExportTarget{}));
}

// UTF-16LE as the editor writes it, with its byte-order mark.
std::string Utf16(const std::u16string& text) {
    // The mark FF FE stands for little-endian order. It is added here and nowhere else in this
    // helper, so cases that need text without it cut off the first two bytes, and callers that
    // join texts must join them before encoding.
    std::string bytes = "\xff\xfe";
    // Low byte first: "A" (0x0041) becomes 41 00. The braces build a string of exactly two
    // characters, so the zero byte is kept; building it from a C string would stop at that zero.
    for (char16_t unit : text) bytes += std::string{static_cast<char>(unit & 0xff), static_cast<char>(unit >> 8)};
    return bytes;
}
std::string Utf16(const std::string& text) { return Utf16(wimzel::Widened(text)); }

// Nearly every damaged file here is made from one good text by cutting, removing or replacing a
// part, so each row differs from a whole export in a single respect. The expected key list is
// passed separately, since the file alone cannot show that a key is missing.
TEST(ExportCheck, WholeOnlyWithTheEditorsEndEveryKeyOnceAndWholeLastValues) {
    const std::u16string root = u"HKEY_CURRENT_USER\\Software\\RIT\\The Bat!";
    const std::u16string speller = root + u"\\Speller";
    const std::u16string mail = root + u"\\\u041f\u043e\u0447\u0442\u0430";  // outside the code page
    const std::vector<std::u16string> tree{root, speller, mail};
    // The root's last value is a hex list carried over two lines, and the sub-keys' blocks follow
    // it. The rows that damage "03,04" therefore show that the last value of a key inside the file
    // is examined too, not just the last value of the file.
    const std::u16string rootBlock = u"[" + root + u"]\r\n\"A\"=\"1\"\r\n\"Bin\"=hex:01,02,\\\r\n  03,04\r\n\r\n";
    const std::u16string spellerBlock = u"[" + speller + u"]\r\n\"D\"=dword:00000005\r\n\r\n";
    const std::u16string mailBlock = u"[" + mail + u"]\r\n\r\n";
    // The order is header, root, speller, mail, and the cut rows depend on it: a cut before the
    // speller block still ends in an empty line and looks finished, so only the key list can tell
    // that two keys are missing.
    const std::u16string unicode = u"Windows Registry Editor Version 5.00\r\n\r\n" + rootBlock + spellerBlock + mailBlock;
    // The header "REGEDIT4" with its two line breaks is 8 + 4 = 12 characters long. The rows with
    // another header take the rest with substr(12), so a change of this first line has to change
    // that number as well.
    const std::string ansiTree = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\RIT\\The Bat!]\r\n\"A\"=\"1\"\r\n\r\n"
                                 "[HKEY_CURRENT_USER\\Software\\RIT\\The Bat!\\Speller]\r\n\"B\"=\"2\"\r\n\r\n";
    const std::vector<std::u16string> ansiKeys{root, speller};
    // The system's rules: the code page and the registry's upper case for letters beyond ASCII.
    const wimzel::NameRules system = wimzel::SystemNameRules();
    // The length counts UTF-16 units and the cut is made before encoding, so it falls between
    // characters. For a cut inside a character the table drops one byte after encoding instead.
    auto cut = [&](std::size_t length) { return Utf16(unicode.substr(0, length)); };
    // Only the first occurrence is taken out. If the part is not found, erase gets a position past
    // the end and throws, so a mistyped part cannot turn into a row that tests the undamaged file.
    auto without = [&](const std::u16string& part) {
        std::u16string text = unicode;
        return Utf16(text.erase(text.find(part), part.size()));
    };
    // As with the helper above, the first occurrence is changed and a part that is not found
    // throws. The search text must therefore be unique up to the place meant, as "  03,04" is with
    // its leading blanks.
    auto replaced = [&](const std::u16string& part, const std::u16string& by) {
        std::u16string text = unicode;
        return Utf16(text.replace(text.find(part), part.size(), by));
    };
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::u16string> keys;
        bool whole;
    };
    // The expected answers follow a few rules: a known header in its own encoding, CR LF line
    // ends, an empty line after the header and at the end, each listed key exactly once and no
    // other, and complete last values. Quotes matter as well: a line that looks like a key inside
    // an open text is part of the text, so the speller key written there does not count as a
    // second one.
    const Case cases[] = {
        {"UTF-16 export of the tree", Utf16(unicode), tree, true},
        {"REGEDIT4 export of the tree", ansiTree, ansiKeys, true},
        {"keys named in other letter case, beyond ASCII too",
         replaced(u"\u041f\u043e\u0447\u0442\u0430", u"\u043f\u041e\u0427\u0422\u0410"), tree, true},
        {"root named in other letter case", replaced(u"[HKEY_CURRENT_USER\\Software\\RIT\\The Bat!]",
                                                     u"[hkey_current_user\\software\\rit\\the bat!]"), tree, true},
        {"a key without values, last", Utf16(unicode), tree, true},
        {"cut right after the last value line", cut(unicode.size() - 2), tree, false},
        {"cut right after a value line inside the tree", cut(unicode.find(u"\"Bin\"")), tree, false},
        {"cut at the line break inside a hex continuation", cut(unicode.find(u"  03,04")), tree, false},
        {"cut at the end of a key's block: later keys missing", cut(unicode.find(u"[" + speller)), tree, false},
        {"cut inside the last line", cut(unicode.size() - 5), tree, false},
        {"cut inside a character", Utf16(unicode).substr(0, Utf16(unicode).size() - 1), tree, false},
        {"header only", Utf16(u"Windows Registry Editor Version 5.00\r\n\r\n"), tree, false},
        {"empty", "", tree, false},
        {"a key of the tree missing", without(spellerBlock), tree, false},
        {"a key that is not in the tree", Utf16(unicode + u"[" + root + u"\\Other]\r\n\r\n"), tree, false},
        {"a key twice", Utf16(unicode + spellerBlock), tree, false},
        {"another key in place of the root", replaced(u"[" + root + u"]", u"[HKEY_CURRENT_USER\\Software\\Other]"),
         tree, false},
        {"a name outside the code page spelt with question marks", replaced(u"\u041f\u043e\u0447\u0442\u0430", u"?????"),
         tree, false},
        {"last value a hex list that goes on", replaced(u"  03,04\r\n", u"  03,04,\\\r\n"), tree, false},
        {"last value a hex list ending in a comma", replaced(u"  03,04\r\n", u"  03,04,\r\n"), tree, false},
        {"last value a dword cut short", replaced(u"dword:00000005", u"dword:0000"), tree, false},
        {"last value a text not closed", replaced(u"\"A\"=\"1\"\r\n\"Bin\"=hex:01,02,\\\r\n  03,04", u"\"A\"=\"1"),
         tree, false},
        {"a text with its line breaks written as they are, an empty line and a key line among them",
         replaced(u"\"A\"=\"1\"", u"\"A\"=\"1\r\n\r\n[" + speller + u"]\r\nmore\""), tree, true},
        {"the last value such a text, whole", replaced(u"\"D\"=dword:00000005", u"\"T\"=\"a\r\n\r\nb\""), tree,
         true},
        {"the last value such a text, not closed", replaced(u"\"D\"=dword:00000005", u"\"T\"=\"a\r\n\r\nb"), tree,
         false},
        {"no empty line after the header", replaced(u"5.00\r\n\r\n", u"5.00\r\n"), tree, false},
        {"lines ending in LF alone (no editor writes them)",
         "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\RIT\\The Bat!]\n\"A\"=\"1\"\n\n", {root}, false},
        {"UTF-16 text without its byte-order mark", Utf16(unicode).substr(2), tree, false},
        {"REGEDIT4 as UTF-16", Utf16(ansiTree), ansiKeys, false},
        {"header that only begins alike", "REGEDIT45\r\n\r\n" + ansiTree.substr(12), ansiKeys, false},
        {"not a registry file", "This is no registry file.\r\n\r\n" + ansiTree.substr(12), ansiKeys, false},
    };
    // The row's own key list is used because the REGEDIT4 text holds two keys and the UTF-16 text
    // three. Comparing both with one list would fail for the number of keys and hide what the row
    // is about.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wimzel::IsCompleteExport(c.bytes, c.keys, system), c.whole);
    }
    // Without the system, names compare in ASCII letter case only.
    EXPECT_TRUE(wimzel::IsCompleteExport(ansiTree, ansiKeys, wimzel::PlainNameRules()));
}

// What Wine's "regedit /e" writes, measured on a tree with every value kind, a long hex list and a key
// named outside the code page: the check takes the whole file, and no file cut at any line end.
TEST(ExportCheck, WineRegeditExportIsWholeAndNoCutOfItIs) {
    // The area is deleted before it is filled, so that values left by an interrupted run do not
    // end up in the export and change the number of keys checked below.
    const std::string area = "\\Software\\WimzelTest\\ExportCheck";
    regtree::DeleteArea(area);
    // The loop runs past one byte's range: the values go from 0 to 255 and then from 0 to 43.
    // Every byte value occurs, and 300 bytes are far more than one line of the file holds, so the
    // list is broken by continuation lines, each of which is a place to cut.
    std::string large;
    for (int i = 0; i < 300; ++i) large += static_cast<char>(i);
    // The quote and the backslash have to be escaped in the file. The two zero bytes are the
    // terminator of a UTF-16 text, added by hand because registry data of this kind includes it.
    regtree::SetWide(area, L"Text", REG_SZ, kit::Utf16(L"x\"y\\z") + std::string(2, '\0'));
    regtree::SetWide(area, L"Number", REG_DWORD, kit::Dword(5));
    regtree::SetWide(area, L"Large", REG_BINARY, large);
    // An empty name means the key's default value, which the editor writes as "@" instead of a
    // quoted name. Its data is the terminator alone, an empty text.
    regtree::SetWide(area + "\\Empty", L"", REG_SZ, std::string(2, '\0'));
    HKEY created = nullptr;
    // The leading backslash is dropped because a path below a root key must not start with one.
    // The key is made through the wide call since its Cyrillic name has no form in a Western code
    // page.
    const std::wstring mail = regtree::Wide(area.substr(1)) + L"\\\u041f\u043e\u0447\u0442\u0430";
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, mail.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created,
                              nullptr),
              ERROR_SUCCESS);
    const std::wstring name = L"Gr\u00fc\u00dfe";
    RegSetValueExW(created, name.c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>("\x01\x02"), 2);
    RegCloseKey(created);

    char temp[MAX_PATH] = {}, windows[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    GetWindowsDirectoryA(windows, MAX_PATH);
    const std::string file = std::string(temp) + "wimzel_export_check.reg";
    // A file left by an earlier run would otherwise be read as this run's export if the editor
    // wrote nothing.
    DeleteFileA(file.c_str());
    ASSERT_TRUE(wimzel::RunAndWait(std::string(windows) + "\\regedit.exe",
                                   " /e \"" + file + "\" \"HKEY_CURRENT_USER" + area + "\"", SW_SHOWDEFAULT));
    const std::string bytes = kit::ReadFileBytes(file);
    DeleteFileA(file.c_str());
    // The list has to be taken while the keys still exist: after DeleteArea below there would be
    // nothing to compare the file with.
    const std::vector<std::u16string> keys = wimzel::ListKeyTree(area);
    regtree::DeleteArea(area);

    // The three keys are the area itself, "Empty" and the Cyrillic one. The check pins the list
    // first, because a list that lacked a key would make the completeness result meaningless.
    ASSERT_EQ(keys.size(), 3u);
    // Two bytes of mark and eight bytes of closing line breaks are the least that can be there.
    // Without this check, size() - 8 could wrap round on a short file and substr would throw.
    ASSERT_GE(bytes.size(), 10u);
    EXPECT_EQ(bytes.substr(bytes.size() - 8), std::string("\r\0\n\0\r\0\n\0", 8)) << "CR LF CR LF at the end";
    EXPECT_TRUE(wimzel::IsCompleteExport(bytes, keys, wimzel::SystemNameRules()));
    int cuts = 0;
    // The scan starts behind the byte-order mark and moves by two bytes, so it compares whole
    // UTF-16 units and cannot match a CR LF pattern that straddles two characters.
    for (std::size_t at = 2; at + 4 <= bytes.size(); at += 2) {
        // The pattern needs its explicit length because it contains zero bytes. The last line
        // break is skipped since a cut there is the whole file. The one before it is still tried:
        // it leaves a file that ends in one CR LF where two are needed.
        if (bytes.compare(at, 4, std::string("\r\0\n\0", 4)) != 0 || at + 4 == bytes.size()) continue;
        ++cuts;
        EXPECT_FALSE(wimzel::IsCompleteExport(bytes.substr(0, at + 4), keys, wimzel::SystemNameRules()))
            << "cut after line break at byte " << at;
    }
    // The loop passes without checking anything if the pattern never matches, for instance on an
    // export in another encoding. This lower bound makes such an empty pass fail.
    EXPECT_GT(cuts, 10);
}

// The geometry lines read from an export, without the registry: what the file can tell, and where it must
// give way to the registry, for the whole tree or for the integers whose size a `dword:` line cannot show.
TEST(ExportCheck, GeometryFromAnExportOnlyWhereTheFileTellsIt) {
    // The head already opens the exported root key, so values at the start of a body belong to
    // that key. Bodies that begin with an empty line leave the root without values and go on to
    // another key.
    const std::wstring head = L"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\RIT\\The Bat!]\r\n";
    auto file = [&](const std::wstring& body) { return std::string("\xff\xfe", 2) + kit::Utf16(head + body); };
    const std::string root = "\\Software\\RIT\\The Bat!";
    // The root path is left out of the expected texts and put before each line later. A result
    // line is key, name and data joined by "|" and ended by CR. The first row shows the
    // conversions: fffffff9 is read as signed and gives -7, ccdd0005 gives -857931771, and hex
    // 01,ff,00 becomes the decimal list 1,255,0. An empty binary keeps its line with nothing
    // behind the last "|". "Colour" yields no line, nor do "Top Text" and "Top Q", whose kinds are
    // neither integer nor plain binary.
    const struct {
        const char* what;
        std::wstring body;
        bool stands;
        std::string lines;
        std::string integers;  // each named integer's key, name and the data its line shows
    } cases[] = {
        {"integers, binaries and their order",
         L"\"Top\"=dword:fffffff9\r\n\"Colour\"=dword:00000003\r\n\"Left\"=hex:01,ff,\\\r\n  00\r\n\r\n"
         L"[HKEY_CURRENT_USER\\Software\\RIT\\The Bat!\\Sub]\r\n\"Width\"=hex:\r\n\"Left\"=dword:00000000\r\n"
         L"\"Top\"=dword:ccdd0005\r\n\r\n[HKEY_CURRENT_USER\\Software\\RIT\\The Bat!\\Sub\\None]\r\n\r\n"
         L"[HKEY_CURRENT_USER\\Software\\RIT\\The Bat!\\Other]\r\n\"Height\"=dword:7fffffff\r\n\r\n",
         true, "|Top|-7\r|Left|1,255,0\r\\Sub|Width|\r\\Sub|Left|0\r\\Sub|Top|-857931771\r\\Other|Height|2147483647\r",
         "|Top=-7\r\\Sub|Left=0\r\\Sub|Top=-857931771\r\\Other|Height=2147483647\r"},
        {"names with the editor's escapes, the default value, other kinds",
         L"@=dword:00000001\r\n\"A \\\"Top\\\" \\\\\"=dword:00000002\r\n\"Top Text\"=\"x\"\r\n"
         L"\"Top Q\"=hex(b):01,00,00,00,00,00,00,00\r\n\r\n",
         true, "|A \"Top\" \\|2\r", "|A \"Top\" \\=2\r"},
        {"a text with its line breaks as they are",
         L"\"Note\"=\"one\r\n[HKEY_CURRENT_USER\\Software\\Other]\r\ntwo\"\r\n\"Top\"=dword:00000005\r\n\r\n", true,
         "|Top|5\r", "|Top=5\r"},
        {"a key lower-cased by the editor", L"\r\n[hkey_current_user\\software\\rit\\the bat!\\Sub]\r\n\"Top\"=dword:00000001\r\n\r\n",
         true, "\\Sub|Top|1\r", "\\Sub|Top=1\r"},
        {"an integer of another size", L"\"Top\"=hex(4):01,02\r\n\r\n", false, "", ""},
        {"a binary with its kind number", L"\"Top\"=hex(3):01\r\n\r\n", false, "", ""},
        {"an escape the editor does not write", L"\"Top\\nLeft\"=dword:00000001\r\n\r\n", false, "", ""},
        {"a name outside the code page", L"\"Note \u0416\"=\"x\"\r\n\r\n", false, "", ""},
        {"a key outside the exported one", L"\r\n[HKEY_CURRENT_USER\\Software\\RIT\\The Bat!Other]\r\n\r\n", false, "", ""},
        {"a line of no kind", L"Top=1\r\n\r\n", false, "", ""},
        {"a key name with a line break", L"\r\n[HKEY_CURRENT_USER\\Software\\RIT\\The Bat!\\A\rB]\r\n\r\n", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The outputs start with old content on purpose. In the rows where the file does not
        // stand, the expected lines and keys are empty, so these checks also show that a refusal
        // clears both and leaves no half-read result for the caller.
        std::string lines = "old";
        wimzel::ExportIntegers integers;
        integers.keys.push_back("old");
        EXPECT_EQ(wimzel::PositionsOfExport(file(c.body), u"HKEY_CURRENT_USER\\Software\\RIT\\The Bat!", root, wimzel::PlainCodePageName,
                                            lines, integers),
                  c.stands);
        // The prefix is the root as the caller spells it, not as the file does. In the row with
        // the lower-case key line the result therefore still begins with the caller's spelling.
        std::string expected;
        for (const std::string& line : wimzel::SplitLines(c.lines)) expected += root + line + "\r";
        EXPECT_EQ(lines, expected);
        std::string named;
        // An integer does not carry its own text: key is an index into integers.keys, and at and
        // size mark the place of its data inside lines. Following both here proves that the
        // offsets still fit the finished text, which anyone who replaces a number in place relies
        // on.
        for (const wimzel::ExportInteger& value : integers.values) {
            std::string name;
            ASSERT_TRUE(wimzel::PlainCodePageName(value.name, name));
            named += integers.keys[value.key] + "|" + name + "=" + lines.substr(value.at, value.size) + "\r";
        }
        expected.clear();
        for (const std::string& line : wimzel::SplitLines(c.integers)) expected += root + line + "\r";
        EXPECT_EQ(named, expected);
        // Each key is named once, for its integers.
        std::vector<std::string> keys;
        // Only neighbouring repeats are folded, which is enough because a key's values stand
        // together in the file. "\Sub" with its two integers appears once, and a key with only
        // binary values or none does not appear at all.
        for (const wimzel::ExportInteger& value : integers.values)
            if (keys.empty() || keys.back() != integers.keys[value.key]) keys.push_back(integers.keys[value.key]);
        EXPECT_EQ(integers.keys, keys);
    }
    std::string lines;
    wimzel::ExportIntegers integers;
    // The same empty tree in the REGEDIT4 form is refused although it is well formed: the geometry
    // is read from the UTF-16 form alone, and a caller has to go to the registry for the other.
    EXPECT_FALSE(wimzel::PositionsOfExport("REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\RIT\\The Bat!]\r\n\r\n",
                                           u"HKEY_CURRENT_USER\\Software\\RIT\\The Bat!", root, wimzel::PlainCodePageName, lines,
                                           integers));
}

TEST(EditorEnvironment, LauncherEnvironmentWithTheInvokersLayer) {
    // An environment block is a row of texts, each ended by a zero byte, with one more zero byte
    // to close the row. The explicit '\0' is needed because appending a C string leaves its
    // terminator out.
    auto block = [](std::initializer_list<const char*> entries) {
        std::string text;
        for (const char* entry : entries) text += std::string(entry) + '\0';
        return text + '\0';
    };
    struct Case {
        const char* name;
        std::string current, expected;
    };
    // The new entry goes to the end, and an existing one is removed wherever it stands and in
    // whatever letter case, so the name occurs once. The entry "=C:=C:\stick" begins with the
    // equals sign, as the system's per-drive folders do, and has to pass through unchanged.
    // "__COMPAT_LAYERS" shows that the whole name up to "=" is compared.
    const Case cases[] = {
        {"added behind every variable, in their order", block({"PATH=C:\\windows", "=C:=C:\\stick", "TEMP=C:\\t"}),
         block({"PATH=C:\\windows", "=C:=C:\\stick", "TEMP=C:\\t", "__COMPAT_LAYER=RunAsInvoker"})},
        {"one that is there is replaced", block({"A=1", "__COMPAT_LAYER=RunAsHighest", "B=2"}),
         block({"A=1", "B=2", "__COMPAT_LAYER=RunAsInvoker"})},
        {"in any letter case", block({"__compat_layer=ElevateCreateProcess", "B=2"}),
         block({"B=2", "__COMPAT_LAYER=RunAsInvoker"})},
        {"a longer name that begins alike stays", block({"__COMPAT_LAYERS=x"}),
         block({"__COMPAT_LAYERS=x", "__COMPAT_LAYER=RunAsInvoker"})},
        {"an empty environment", std::string(1, '\0'), block({"__COMPAT_LAYER=RunAsInvoker"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only a pointer is passed, so the function has to find the end by the closing double
        // zero. The expected value is compared with its length, embedded zeros included.
        EXPECT_EQ(wimzel::EnvironmentBlockWith(c.current.c_str(), "__COMPAT_LAYER", "RunAsInvoker"), c.expected);
    }
    // A null block is treated like an empty one and yields a block with just the new entry.
    EXPECT_EQ(wimzel::EnvironmentBlockWith(nullptr, "N", "v"), block({"N=v"}));
}

// ---------------------------------------------------------------------------------------------
// Scratch files

std::string ScratchFolder() {
    // GetTempPathA returns the path with its trailing backslash, so the name can be appended
    // directly. The result ends in a backslash too, and Path relies on that. The name is fixed, so
    // two runs of these tests at the same time would share the folder.
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    return std::string(temp) + "wimzel_regfiles\\";
}

// Every test gets an empty folder as its current directory. Tests can therefore pass bare names
// such as "tb1.reg" to the code under test, while the helpers below use the full path and keep
// working whatever the current directory is.
class ScratchFiles : public ::testing::Test {
protected:
    void SetUp() override {
        kit::RemoveTree(folder_);
        ASSERT_TRUE(CreateDirectoryA(folder_.c_str(), nullptr));
        // The old directory is noted before it is changed. It has to be put back after the test,
        // since the current directory belongs to the whole test process.
        GetCurrentDirectoryA(MAX_PATH, previous_);
        // The rotation names its files relative to the current directory.
        ASSERT_TRUE(SetCurrentDirectoryA(folder_.c_str()));
    }
    void TearDown() override {
        // Leaving the folder comes first: Windows does not remove a directory that is some
        // process's current directory, so the other order would leave the scratch folder behind.
        SetCurrentDirectoryA(previous_);
        kit::RemoveTree(folder_);
    }
    std::string Path(const std::string& name) const { return folder_ + name; }
    // The attributes are set after the bytes are written, because a file that is already read-only
    // could not be filled. Zero means leave the attributes the file got when it was written.
    void Write(const std::string& name, const std::string& bytes, DWORD attributes = 0) const {
        kit::WriteFileBytes(Path(name), bytes);
        if (attributes) SetFileAttributesA(Path(name).c_str(), attributes);
    }
    std::string Read(const std::string& name) const { return kit::ReadFileBytes(Path(name)); }
    bool Exists(const std::string& name) const { return kit::PathExists(Path(name)); }

    const std::string folder_ = ScratchFolder();
    char previous_[MAX_PATH] = {};
};

// The record is cleared first and the call's result is not looked at, so a missing file gives a
// stamp of zero. The failed-copy test makes use of that when there is no target yet.
FILETIME LastWrite(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data);
    return data.ftLastWriteTime;
}

FILETIME FromLocal(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, WORD ms) {
    // The third field is the day of the week, which SystemTimeToFileTime ignores, so zero will do
    // for any date.
    SYSTEMTIME local = {year, month, 0, day, hour, minute, second, ms};
    FILETIME localTime, utc;
    SystemTimeToFileTime(&local, &localTime);
    // The conversion uses the time zone offset in force now, not the one on the given date. Stamps
    // made here are compared with each other or written and read back, so the same shift applies
    // to both sides.
    LocalFileTimeToFileTime(&localTime, &utc);
    return utc;
}

void SetLastWrite(const std::string& path, const FILETIME& time) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    // The attributes are put aside while the stamp is written and set again at the end, so the
    // caller can lay a hidden or read-only file and stamp it in either order.
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // A fatal assertion leaves only the function it stands in. The test that called this helper
    // goes on, with a failure recorded.
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    SetFileTime(file, nullptr, nullptr, &time);
    CloseHandle(file);
    SetFileAttributesA(path.c_str(), attributes);
}

// The two halves are joined into one 64-bit number of 100-nanosecond steps, because FILETIME has
// no comparison of its own and a failure message should show a readable value.
uint64_t Ticks(const FILETIME& t) { return (uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; }

// Wine run as root opens read-only files for writing all the same; tests/run-unprivileged runs
// the read-only cases as an ordinary user.
bool ReadOnlyEnforced(const std::string& folder) {
    // The probe tries what the tests depend on instead of asking for the user or the platform: a
    // read-only file is opened for writing, and only a refusal counts as enforced.
    const std::string probe = folder + "readonly.probe";
    kit::WriteFileBytes(probe, "x");
    SetFileAttributesA(probe.c_str(), FILE_ATTRIBUTE_READONLY);
    HANDLE file = CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    const bool enforced = file == INVALID_HANDLE_VALUE;
    if (!enforced) CloseHandle(file);
    // The attribute has to go before the file can be deleted, since DeleteFileA refuses read-only
    // files. A probe left behind would also stand in the way of the next one.
    SetFileAttributesA(probe.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(probe.c_str());
    return enforced;
}

std::string Bytes(size_t size) {
    std::string bytes(size, '\0');
    // The step 131 is odd, so 256 neighbouring bytes take every value once. The content begins 7,
    // 138, 13 and contains zero bytes and line-end bytes, which would expose a copy that works on
    // text.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) % 256);
    return bytes;
}

// ---------------------------------------------------------------------------------------------
// Generation copy

using CopyFileWithStampTest = ScratchFiles;

using FileFactsTest = ScratchFiles;

// The hash a run's note keeps of a file is 64-bit FNV-1a, as the notes of earlier runs have it: the published
// test values, and a long text against the plain byte-at-a-time form.
TEST_F(FileFactsTest, HashIsFnv1a) {
    std::string longText = Bytes(300000);
    uint64_t plain = 14695981039346656037ull;
    // The bytes must be taken as unsigned: a negative char would be sign-extended before the XOR
    // and change the upper bits of the hash.
    for (unsigned char c : longText) plain = (plain ^ c) * 1099511628211ull;
    // The hash of empty content is the starting value itself, 0xcbf29ce484222325, the same number
    // that is written in decimal above. The long text is there for reads that need more than one
    // buffer: the hash has to be carried on from one to the next.
    const struct {
        std::string content;
        uint64_t hash;
    } cases[] = {{"", 0xcbf29ce484222325ull}, {"a", 0xaf63dc4c8601ec8cull}, {"foobar", 0x85944171f73967e8ull},
                 {longText, plain}};
    for (const auto& c : cases) {
        Write("hashed.reg", c.content);
        const wimzel::FileFacts facts = wimzel::FactsOfFile(Path("hashed.reg"));
        EXPECT_TRUE(facts.present);
        EXPECT_EQ(facts.size, c.content.size());
        EXPECT_EQ(facts.hash, c.hash) << c.content.size() << " bytes";
    }
}

TEST_F(CopyFileWithStampTest, CopiesBytesStampAndAttributes) {
    struct Case {
        const char* name;
        size_t size;
        DWORD attributes;
    };
    const DWORD hidden = FILE_ATTRIBUTE_HIDDEN, system = FILE_ATTRIBUTE_SYSTEM, archive = FILE_ATTRIBUTE_ARCHIVE;
    // The sizes lie on both sides of the 65536-byte block so that the last, partly filled read is
    // met in each form: 65535 is one short read, 65536 one full read, 65537 a full read and a
    // single byte. 150000 bytes are two full blocks and 18928 bytes.
    const Case cases[] = {
        {"empty", 0, archive},
        {"one byte", 1, archive},
        {"one block less one", 65535, archive},
        {"one block", 65536, archive},
        {"one block and one", 65537, hidden},
        {"several blocks, hidden and system", 150000, hidden | system},
        {"read-only", 300, FILE_ATTRIBUTE_READONLY},
        {"every carried bit", 4096, FILE_ATTRIBUTE_READONLY | hidden | system | archive},
    };
    // An odd second and a fraction: the DOS form keeps the even second below.
    const FILETIME stamp = FromLocal(2021, 6, 15, 10, 20, 31, 700);
    // DOS file times have steps of two seconds, so 31.7 seconds becomes 30. The expected time is
    // built from local time like the stamp, because the DOS form is local time as well.
    const FILETIME expected = FromLocal(2021, 6, 15, 10, 20, 30, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = Bytes(c.size);
        Write("source.reg", bytes);
        // The stamp is set after the bytes, since writing would renew it, and before the
        // attributes, which could make the file read-only.
        SetLastWrite(Path("source.reg"), stamp);
        SetFileAttributesA(Path("source.reg").c_str(), c.attributes);
        // The target exists already and is longer than the empty and the one-byte source, so a
        // copy that wrote over the old bytes without shortening the file would leave a tail and
        // fail.
        Write("target.reg", "older and longer content than some sources");

        EXPECT_TRUE(CopyFileWithStamp("source.reg", "target.reg"));
        EXPECT_EQ(Read("target.reg"), bytes);
        EXPECT_EQ(Ticks(LastWrite(Path("target.reg"))), Ticks(expected));
        EXPECT_EQ(GetFileAttributesA(Path("target.reg").c_str()), GetFileAttributesA(Path("source.reg").c_str()));
        // The source is read again after the copy: it is to be the same file as before, since in a
        // rotation it is another generation of the user's settings.
        EXPECT_EQ(Read("source.reg"), bytes);

        // Some rows make both files read-only. Without the reset, the next row could neither write
        // its source nor start without the old target.
        SetFileAttributesA(Path("source.reg").c_str(), FILE_ATTRIBUTE_NORMAL);
        SetFileAttributesA(Path("target.reg").c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(Path("target.reg").c_str());
    }
}

TEST_F(CopyFileWithStampTest, RefusesWithoutTouchingTheTarget) {
    Write("tb1.reg", "generation one");
    Write("tb2.reg", "generation two");
    CreateDirectoryA(Path("folder.reg").c_str(), nullptr);
    struct Case {
        const char* name;
        std::string source, target;
    };
    // The first two rows name a file as its own target. The first can be told by comparing the
    // names; the second differs in letters but is the same file to Windows, so it has to fail when
    // the file is opened. Creating the target before these checks would empty the only copy.
    const Case cases[] = {
        {"same text", "tb1.reg", "tb1.reg"},
        {"same file in other letters: the source is held without sharing", "tb1.reg", "TB1.REG"},
        {"missing source", "tb9.reg", "tb2.reg"},
        {"a folder is no source", "folder.reg", "tb2.reg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(CopyFileWithStamp(c.source, c.target));
        // Both generations are checked after every row, including those where one of them is not
        // named, because a refusal must not cost the content of either.
        EXPECT_EQ(Read("tb1.reg"), "generation one");
        EXPECT_EQ(Read("tb2.reg"), "generation two");
    }
}

TEST_F(CopyFileWithStampTest, SourceOpenElsewhereIsNotCopied) {
    Write("tb1.reg", "generation one");
    Write("tb2.reg", "generation two");
    // This handle shares both reading and writing, so it is the lenient side. The copy still
    // fails, because it asks for the source without sharing and Windows refuses that while any
    // other handle is open.
    HANDLE held = CreateFileA(Path("tb1.reg").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(CopyFileWithStamp("tb1.reg", "tb2.reg"));
    CloseHandle(held);
    EXPECT_EQ(Read("tb2.reg"), "generation two");
}

// The generation about to be replaced is replaced whatever its attributes; it takes the source's.
TEST_F(CopyFileWithStampTest, ReadOnlyTargetIsReplaced) {
    // Where read-only is not enforced, the copy would succeed without clearing the attribute, and
    // the test would pass without showing anything. It is skipped instead.
    if (!ReadOnlyEnforced(folder_)) GTEST_SKIP() << "read-only files are writable here (Wine as root)";
    Write("tb1.reg", "generation one", FILE_ATTRIBUTE_ARCHIVE);
    Write("tb2.reg", "generation two", FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(wimzel::CopyWithStamp("tb1.reg", "tb2.reg"), wimzel::CopyOutcome::Copied);
    EXPECT_EQ(Read("tb2.reg"), "generation one");
    EXPECT_EQ(GetFileAttributesA(Path("tb2.reg").c_str()), DWORD{FILE_ATTRIBUTE_ARCHIVE});
    // The target took over the archive attribute, but it is set to normal all the same, so that
    // the folder can be removed even if the check before it failed.
    SetFileAttributesA(Path("tb2.reg").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// CreateFileA as Windows has it (Microsoft's CreateFile documentation): CREATE_ALWAYS fails with
// ERROR_ACCESS_DENIED on an existing file that is read-only, or that is hidden or system while the call does
// not name those attributes. Wine replaces hidden and system files all the same.
HANDLE WINAPI StrictCreateFile(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                               DWORD disposition, DWORD flags, HANDLE model) {
    const DWORD existing = GetFileAttributesA(name);
    // Only the hidden and system bits named in the call matter. An existing hidden file opened
    // with FILE_ATTRIBUTE_NORMAL leaves the hidden bit unmatched and is refused; with
    // FILE_ATTRIBUTE_HIDDEN in the flags it goes through.
    const DWORD named = flags & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    // The rule applies to replacing a file only. If there is no file, or the caller opens an
    // existing one, the call is passed on unchanged, so the rest of the copy runs against the real
    // file system.
    if (disposition == CREATE_ALWAYS && existing != INVALID_FILE_ATTRIBUTES &&
        ((existing & FILE_ATTRIBUTE_READONLY) != 0 ||
         (existing & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM) & ~named) != 0)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileA(name, access, share, security, disposition, flags, model);
}

// It has the signature of CreateFileA so that it fits CopyCalls::createTarget. The error code is
// set as well, since a caller may ask GetLastError for the reason.
HANDLE WINAPI RefusingCreateFile(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
}

// A drive that fails after the first block: the read reports an error half-way.
BOOL WINAPI FailingSecondRead(HANDLE file, LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED overlapped) {
    // The position in the source tells whether a block has been read already, so no counter is
    // needed and the function behaves the same for each copy. At position 0 the real read runs;
    // from the second call on, the read fails.
    if (SetFilePointer(file, 0, nullptr, FILE_CURRENT) > 0) {
        SetLastError(ERROR_READ_FAULT);
        return FALSE;
    }
    return ReadFile(file, buffer, size, read, overlapped);
}

// A read that ends early without an error, as from a file cut short under the copy.
BOOL WINAPI EndingFirstRead(HANDLE file, LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED overlapped) {
    if (SetFilePointer(file, 0, nullptr, FILE_CURRENT) > 0) {
        *read = 0;
        // Success with zero bytes is what the end of a file looks like. The copy can notice the
        // loss only by comparing what it got with the size it expected, and the test below demands
        // that it does.
        return TRUE;
    }
    return ReadFile(file, buffer, size, read, overlapped);
}

TEST_F(CopyFileWithStampTest, HiddenOrSystemTargetIsReplacedWhereWindowsRefusesIt) {
    wimzel::CopyCalls strict;
    strict.createTarget = StrictCreateFile;
    const DWORD hidden = FILE_ATTRIBUTE_HIDDEN, system = FILE_ATTRIBUTE_SYSTEM;
    // The three rounds try each attribute alone and both together, as a copy that cleared just one
    // of them would still be refused in the last round. Each round lays both files anew, since the
    // copy changes the target's attributes.
    for (DWORD attributes : {hidden, system, hidden | system}) {
        SCOPED_TRACE(attributes);
        Write("tb1.reg", "generation one", FILE_ATTRIBUTE_ARCHIVE);
        Write("tb2.reg", "generation two", attributes);
        // The stand-in refuses as Windows would, so the copy has to clear the attributes itself.
        ASSERT_EQ(StrictCreateFile(Path("tb2.reg").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(wimzel::CopyWithStamp("tb1.reg", "tb2.reg", strict), wimzel::CopyOutcome::Copied);
        EXPECT_EQ(Read("tb2.reg"), "generation one");
        // The target ends with the archive attribute of its source, not with the hidden or system
        // one it had before: attributes belong to the generation and move along with it.
        EXPECT_EQ(GetFileAttributesA(Path("tb2.reg").c_str()), DWORD{FILE_ATTRIBUTE_ARCHIVE});
        SetFileAttributesA(Path("tb2.reg").c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

TEST_F(CopyFileWithStampTest, FailedCopyLeavesTheTargetAsItWasOrRemovesWhatItMade) {
    const std::string source = Bytes(150000);  // three blocks
    struct Case {
        const char* name;
        bool targetThere;
        wimzel::CopyCalls calls;
    };
    // Each set of calls replaces one function and leaves the others at their defaults, so a
    // failure can be pinned to one step of the copy.
    wimzel::CopyCalls refused, failing, ending;
    refused.createTarget = RefusingCreateFile;
    failing.readSource = FailingSecondRead;
    ending.readSource = EndingFirstRead;
    // Two outcomes are wanted: an older target has to survive a failure, and where there was none,
    // no partial file may remain. The half-copied rows fail after 65536 of 150000 bytes, so there
    // is something to leave behind.
    const Case cases[] = {
        {"creation refused", true, refused},
        {"read fails half-way", true, failing},
        {"read ends short", true, ending},
        {"read fails half-way, no target before", false, failing},
        {"read ends short, no target before", false, ending},
    };
    // The hidden bit is part of the check: a copy that clears attributes to be able to replace the
    // target has to put them back when it fails.
    const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write("tb1.reg", source);
        // Each row starts without a target, whatever the row before it left, and then lays one if
        // it needs it.
        DeleteFileA(Path("tb2.reg").c_str());
        if (c.targetThere) Write("tb2.reg", "generation two", kept);
        const FILETIME before = LastWrite(Path("tb2.reg"));
        EXPECT_EQ(wimzel::CopyWithStamp("tb1.reg", "tb2.reg", c.calls), wimzel::CopyOutcome::Failed);
        EXPECT_EQ(Exists("tb2.reg"), c.targetThere);
        // Without a target there is nothing more to compare; its absence was checked just above.
        if (!c.targetThere) continue;
        EXPECT_EQ(Read("tb2.reg"), "generation two");
        EXPECT_EQ(GetFileAttributesA(Path("tb2.reg").c_str()), kept);
        // The stamp shows that the target was not simply rewritten with its old content. The
        // stamps of the generations move along in a rotation, so a changed one would be visible to
        // the user and in later comparisons.
        EXPECT_EQ(Ticks(LastWrite(Path("tb2.reg"))), Ticks(before));
        SetFileAttributesA(Path("tb2.reg").c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

TEST(CheckedCopyName, OnlyTheExactFormTheLauncherWrites) {
    // The form is "Wimzel-", a number of at most ten digits, "-", a number from 0 to 99 without a
    // leading zero, and ".reg", in exactly these letter cases. A match is meant to be narrow,
    // because the launcher removes files of this name that an earlier run left in its folder, and
    // a user's own "Wimzel-my-settings.reg" has to stay.
    const struct {
        const char* name;
        bool copy;
    } cases[] = {{"Wimzel-7-0.reg", true},          {"Wimzel-4294967295-99.reg", true}, {"Wimzel-123-45.reg", true},
                 {"Wimzel-my-settings.reg", false}, {"Wimzel-7-100.reg", false},         {"Wimzel-7-07.reg", false},
                 {"Wimzel-7-.reg", false},          {"Wimzel--0.reg", false},            {"Wimzel-7-0.reg.txt", false},
                 {"wimzel-7-0.reg", false},         {"Wimzel-7-0-1.reg", false},         {"Wimzel-12345678901-0.reg", false}};
    for (const auto& c : cases) EXPECT_EQ(wimzel::IsCheckedCopyName(c.name), c.copy) << c.name;
}

// ---------------------------------------------------------------------------------------------
// Rotation

using RotateGenerationsTest = ScratchFiles;

TEST_F(RotateGenerationsTest, EveryGenerationMovesUpAndTheOldestIsLost) {
    for (int n = 1; n <= 5; ++n) Write("tb" + std::to_string(n) + ".reg", "tb generation " + std::to_string(n));
    // A file of the other prefix is laid beside the five, to show that a rotation touches only the
    // generations of the prefix it was given.
    Write("bf1.reg", "bf generation 1");
    wimzel::RotateGenerations("tb");
    EXPECT_EQ(Read("tb1.reg"), "tb generation 1");
    // The rotation goes from the oldest down, 4 to 5 first and 1 to 2 last. In the other order
    // generation 1 would be written over generation 2 before that had moved. Generation 1 stays in
    // place as well, because the export of the run is what replaces it.
    for (int n = 2; n <= 5; ++n) EXPECT_EQ(Read("tb" + std::to_string(n) + ".reg"), "tb generation " + std::to_string(n - 1));
    EXPECT_FALSE(Exists("bf2.reg"));
    EXPECT_FALSE(Exists("tb6.reg"));
}

// With generation 2 missing, the steps that do something are 3 to 4 and 1 to 2. Nothing moves onto
// generation 3, so it has to stay where it is, and the settings in it then exist twice.
TEST_F(RotateGenerationsTest, MissingGenerationLeavesTheNextOneAlone) {
    Write("bf1.reg", "one");
    Write("bf3.reg", "three");
    wimzel::RotateGenerations("bf");
    EXPECT_EQ(Read("bf1.reg"), "one");
    EXPECT_EQ(Read("bf2.reg"), "one");
    EXPECT_EQ(Read("bf3.reg"), "three");
    EXPECT_EQ(Read("bf4.reg"), "three");
    EXPECT_FALSE(Exists("bf5.reg"));
}

// A directory is not a generation even if its name is right. The step from 1 to 2 is left out, so
// generation 2 is not lost, and generation 3 is a copy of it.
TEST_F(RotateGenerationsTest, FolderNamedLikeTheNewestGenerationIsNotCopied) {
    CreateDirectoryA(Path("tb1.reg").c_str(), nullptr);
    Write("tb2.reg", "two");
    wimzel::RotateGenerations("tb");
    EXPECT_EQ(Read("tb2.reg"), "two");
    EXPECT_EQ(Read("tb3.reg"), "two");
}

// A read-only generation moves up as read-only and is replaced in its turn: no generation is lost.
TEST_F(RotateGenerationsTest, ReadOnlyGenerationMovesUpAndIsReplacedInItsTurn) {
    if (!ReadOnlyEnforced(folder_)) GTEST_SKIP() << "read-only files are writable here (Wine as root)";
    for (int n = 1; n <= 4; ++n) Write("tb" + std::to_string(n) + ".reg", "g" + std::to_string(n));
    // Generation 3 is chosen because it is both a source and a target in the same rotation: first
    // it moves to 4, then 2 moves over it.
    SetFileAttributesA(Path("tb3.reg").c_str(), FILE_ATTRIBUTE_READONLY);

    EXPECT_TRUE(wimzel::RotateGenerations("tb"));  // 4>5, 3>4 (a read-only copy), 2>3 over a read-only file, 1>2
    EXPECT_EQ(Read("tb5.reg"), "g4");
    EXPECT_EQ(Read("tb4.reg"), "g3");
    EXPECT_EQ(Read("tb3.reg"), "g2");
    EXPECT_EQ(Read("tb2.reg"), "g1");
    EXPECT_NE(GetFileAttributesA(Path("tb4.reg").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    // The read-only attribute went to generation 4 with its content; the file now at 3 has the
    // attributes of the former generation 2.
    EXPECT_EQ(GetFileAttributesA(Path("tb3.reg").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);

    // A new generation 1 takes the place of a session's export, so the second rotation has
    // distinct content at each step.
    Write("tb1.reg", "g0");
    EXPECT_TRUE(wimzel::RotateGenerations("tb"));  // 4>5 carries read-only up, 3>4 replaces it
    EXPECT_EQ(Read("tb5.reg"), "g3");
    EXPECT_EQ(Read("tb4.reg"), "g2");
    EXPECT_EQ(Read("tb3.reg"), "g1");
    EXPECT_EQ(Read("tb2.reg"), "g0");
    // The read-only file moved during the test, so all five are reset before the folder is cleaned
    // up.
    for (int n = 1; n <= 5; ++n) SetFileAttributesA(Path("tb" + std::to_string(n) + ".reg").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A step that is refused ends the rotation: nothing is overwritten that was not moved up first, and the rest
// follows from the step it stopped at.
TEST_F(RotateGenerationsTest, RefusedStepStopsTheRotationAndTheRestFollowsLater) {
    for (int n = 1; n <= 5; ++n) Write("tb" + std::to_string(n) + ".reg", "g" + std::to_string(n));
    // The state is what makes a rotation resumable: Rotate advances it after each finished step
    // and starts from it when it is called again. It has to outlive the first call for the second
    // to go on.
    wimzel::RotationState state;
    // The last argument is asked before each step with the number of the generation about to move,
    // and false ends the rotation there. Here 4 to 5 is done and 3 to 4 refused, so one of four
    // steps is complete and next is 1.
    EXPECT_FALSE(wimzel::Rotate("tb", "", state, {}, [](int from) { return from != 3; }));
    EXPECT_EQ(state.next, 1);
    // Generation 5 has been replaced by the old 4, and the place of 4 is empty. That gap is
    // harmless, since 3 can move there later; what must not happen is that 3 is overwritten by 2
    // while it still stands in 3 alone.
    const char* expected[] = {"g1", "g2", "g3", nullptr, "g4"};  // generation 4 renamed up, 3 not yet
    for (int n = 1; n <= 5; ++n)
        EXPECT_EQ(Exists("tb" + std::to_string(n) + ".reg") ? Read("tb" + std::to_string(n) + ".reg") : "absent",
                  expected[n - 1] ? expected[n - 1] : "absent")
            << n;

    EXPECT_TRUE(wimzel::Rotate("tb", "", state));
    EXPECT_TRUE(state.done());
    // The result equals an uninterrupted rotation: old generation 5 is gone, and g1 stands in both
    // 1 and 2.
    const char* whole[] = {"g1", "g1", "g2", "g3", "g4"};
    for (int n = 1; n <= 5; ++n) EXPECT_EQ(Read("tb" + std::to_string(n) + ".reg"), whole[n - 1]) << n;
    // A step that copies writes to a ".new" file first, so that the generation's own name never
    // stands for half a file. After a whole rotation none may be left.
    EXPECT_FALSE(Exists("tb2.reg.new"));
    // Complete: taken again, it changes nothing.
    EXPECT_TRUE(wimzel::Rotate("tb", "", state));
    for (int n = 1; n <= 5; ++n) EXPECT_EQ(Read("tb" + std::to_string(n) + ".reg"), whole[n - 1]) << n;
}

// A rotation stopped before any of its steps (the stick taken away), or cut after a step before the next was
// noted (the step then taken again, a copy's new file perhaps left half-written), ends as one whole rotation
// when resumed from the state noted last: no generation lost, none doubled, none partial at any stop.
TEST_F(RotateGenerationsTest, StoppedOrCutAtAnyStepThenResumedEqualsOneWholeRotation) {
    auto name = [](int n) { return "tb" + std::to_string(n) + ".reg"; };
    // Each text names the generations that exist at the start. The selection has gaps at the
    // bottom, in the middle and at the top, because a gap decides whether a step renames or copies
    // and whether there is anything to move.
    for (const char* present : {"12345", "1234", "13", "124", "1235", "1", "2345", "135"}) {
        auto lay = [&] {
            // The loop goes to 6 although there are five generations, so a file moved one place
            // too far shows up in the comparison. The ".new" files are removed too, since the
            // round before may have laid one.
            for (int n = 1; n <= 6; ++n) {
                DeleteFileA(Path(name(n)).c_str());
                DeleteFileA(Path(name(n) + ".new").c_str());
                if (std::string(present).find(static_cast<char>('0' + n)) != std::string::npos)
                    Write(name(n), "generation " + std::to_string(n));
            }
        };
        // The whole folder state as one text: content or "absent" for each place, in order. Two
        // such texts are equal only if every generation is the same in both.
        auto state = [&] {
            std::string now;
            for (int n = 1; n <= 6; ++n) now += (Exists(name(n)) ? Read(name(n)) : "absent") + "|";
            return now;
        };
        auto whole = [&](const std::string& now) {
            for (int n = 1; n <= 6; ++n)
                if (now.find("generation " + std::to_string(n)) == std::string::npos && now.find("absent") == std::string::npos)
                    return false;
            return true;
        };
        lay();
        // The uninterrupted rotation of the same start provides the expected result, so the rules
        // for gaps do not have to be worked out again here for each pattern.
        ASSERT_TRUE(wimzel::RotateGenerations("tb"));
        const std::string rotated = state();
        // A stop of 0 refuses the first step and a stop of 4 lets all four through. Each is tried
        // once as a clean stop and once as a cut, where the last step was taken but its note was
        // not.
        for (int stop = 0; stop <= 4; ++stop)
            for (bool cut : {false, true}) {
                SCOPED_TRACE(std::string(present) + ", stopped before step " + std::to_string(stop) +
                             (cut ? ", the step before it taken again" : ""));
                lay();
                std::vector<wimzel::RotationState> noted;
                wimzel::RotationState live;
                int taken = 0;
                // The first callback collects each state as it would be written to the run's note.
                // The second counts the questions: with stop 2 it answers yes, yes, no.
                wimzel::Rotate("tb", "", live, [&](const wimzel::RotationState& s) { noted.push_back(s); },
                               [&](int) { return taken++ < stop; });
                EXPECT_TRUE(whole(state())) << state();
                EXPECT_FALSE(Exists("tb6.reg"));
                // What the note said when the run stopped, or, for a cut, the state before the last step taken.
                wimzel::RotationState resumed;
                if (!noted.empty()) resumed = noted.back();
                // Taking the note before the last makes Rotate repeat a step that has been carried
                // out already, so a repeated step must recognise that its work is done. With stop
                // 2 the callback was asked a third time, so taken is 3 and the condition holds. If
                // fewer steps were asked about, the last note is used.
                if (cut && noted.size() >= 2 && taken > stop) resumed = noted[noted.size() - 2];
                // A step that copies (generation 1, or one above a missing one) was cut inside its new file.
                const int from = 4 - resumed.next;
                // Next counts from 0 for the step 4 to 5, so the source is 4 - next: next 3 means
                // generation 1. A step renames when the generation below will fill the gap, and
                // copies when nothing will. Only a copy can leave a partial ".new" file, so one is
                // laid just for those steps, and the resumed rotation has to overwrite or remove
                // it.
                if (cut && resumed.next >= 0 && !resumed.done() && (from == 1 || (resumed.present & 1u << (from - 1)) == 0))
                    Write(name(from + 1) + ".new", "half a copy");
                EXPECT_TRUE(wimzel::Rotate("tb", "", resumed));
                EXPECT_EQ(state(), rotated);
                for (int n = 2; n <= 5; ++n) EXPECT_FALSE(Exists(name(n) + ".new")) << n;
            }
    }
}

// ---------------------------------------------------------------------------------------------
// Full launcher runs

// What the stand-in registry editor logged: one command line, working folder and __COMPAT_LAYER per start.
struct EditorCall {
    // The three texts are compared exactly as logged, so quotes, blanks and the order of the
    // arguments are part of what the tests pin down.
    std::string commandLine;
    std::string workingFolder;
    std::string compatLayer;
    bool operator==(const EditorCall& other) const {
        return commandLine == other.commandLine && workingFolder == other.workingFolder &&
               compatLayer == other.compatLayer;
    }
};

std::ostream& operator<<(std::ostream& out, const EditorCall& call) {
    return out << "{" << call.commandLine << " in " << call.workingFolder << " as " << call.compatLayer << "}";
}

std::vector<EditorCall> EditorLog(const std::string& folder) {
    std::vector<EditorCall> calls;
    // The log has three lines for each start. A "cmdline=" line opens a new call and the other two
    // are added to the call opened last, so the order of the list is the order of the starts. The
    // numbers 8, 4 and 7 are the lengths of the prefixes.
    for (const std::string& line : wimzel::SplitLines(kit::ReadFileBytes(folder + "regedit-log.txt"))) {
        // Finding the prefix with rfind at position 0 is a test for the beginning of the line
        // only, so the same text further along in a command line is not mistaken for a new entry.
        if (line.rfind("cmdline=", 0) == 0) calls.push_back({line.substr(8), "", ""});
        else if (line.rfind("cwd=", 0) == 0 && !calls.empty()) calls.back().workingFolder = line.substr(4);
        else if (line.rfind("compat=", 0) == 0 && !calls.empty()) calls.back().compatLayer = line.substr(7);
    }
    return calls;
}

// Every start of the editor, import or export, runs it as the invoker.
EditorCall Import(const std::string& file, const std::string& folder) {
    // There is no blank between the closing quote and "/s": the command line is logged as it was
    // passed. The file is a bare name, so it is found through the working folder, which is
    // therefore compared too.
    return {"\"regedit.exe\"/s " + file, folder, "RunAsInvoker"};
}

EditorCall Export(const std::string& exportSwitch, const std::string& file, const std::string& key,
                  const std::string& folder) {
    // The key is quoted because "The Bat!" contains a blank, which would otherwise split it into
    // two arguments. The file name has none and stands bare.
    return {"\"regedit.exe\"" + exportSwitch + " " + file + " \"HKEY_CURRENT_USER" + key + "\"", folder,
            "RunAsInvoker"};
}

std::string SetAction(const std::string& key, const std::string& name, const std::string& text) {
    // An action is one line with fields split by "|": verb, key, name, type, data. Type 1 is
    // REG_SZ, and the data is in hex, so that terminators and special characters cannot break the
    // line.
    return "set|" + key + "|" + name + "|1|" + kit::ToHex(kit::Text(text));
}

std::string ExportWarning(const char* firstLine) {
    // The lines of a message are separated by CR alone. Only the first line differs between the
    // client's and the plug-in's warning.
    return std::string(firstLine) + "\r" + wimzel::texts::kExportNotSaved + "\r" + wimzel::texts::kExportCheckDrive;
}

// A scratch launcher folder with the logging editor beside the launcher, and no carried keys around.
class LauncherRun : public ::testing::Test {
protected:
    void SetUp() override {
        // The keys are deleted both before and after a test, since the registry is shared by all
        // of them: a leftover would be backed up and put back as if it were the host's own.
        kit::DeleteCarriedKeys();
        // The folder carries the test's name, so the files of two tests do not mix.
        folder_ = kit::MakeLauncherFolder(std::string("regfiles_") +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The launcher's command lines name "regedit.exe" without a path, and Windows looks beside
        // the running program first. The logging editor copied there under that name is therefore
        // the one that is started.
        ASSERT_TRUE(CopyFileA((kit::BuildFolder() + "regedit-logger.exe").c_str(), (folder_ + "regedit.exe").c_str(),
                              FALSE));
        // The logger reports the folder without its trailing backslash.
        cwd_ = folder_.substr(0, folder_.size() - 1);
    }
    void TearDown() override {
        kit::DeleteCarriedKeys();
        kit::RemoveTree(folder_);
    }
    // folder_ ends in a backslash and is used to build paths; cwd_ is the same folder without it
    // and is used for comparisons with logged folders.
    std::string folder_, cwd_;
};

TEST_F(LauncherRun, SettingsCarriedFromOneRunIntoTheNext) {
    const std::string clientLine = "\"Signature\"=\"first run\"";
    const std::string pluginLine = "\"Threshold\"=\"90\"";
    // The client writes these values while it runs, and the launcher's exports after it have to
    // contain them. The folder is empty at the start, so this first run has nothing to import.
    kit::WriteClientActions(folder_, {SetAction(kClientKey, "Signature", "first run"),
                                      SetAction(kPluginKey, "Threshold", "90")});
    kit::RunResult first = kit::RunLauncher(folder_);
    ASSERT_FALSE(first.timedOut);
    EXPECT_EQ(first.exitCode, 0u);
    EXPECT_TRUE(first.boxes.empty());
    EXPECT_EQ(EditorLog(folder_), (std::vector<EditorCall>{
                                      Export("/e", "tb1.reg", kClientKey, cwd_),
                                      Export("/e", "bf1.reg", kPluginKey, cwd_),
                                  }));
    // The bytes are kept because the second run has to move exactly this file to generation 2.
    const std::string firstClientFile = kit::ReadFileBytes(folder_ + "tb1.reg");
    EXPECT_NE(ExportText(firstClientFile).find(clientLine), std::string::npos);
    EXPECT_NE(ExportText(kit::ReadFileBytes(folder_ + "bf1.reg")).find(pluginLine), std::string::npos);

    // What the cleanup at the end of a run leaves: no carried keys. The files age as a real session
    // would; one written within the same two seconds would pass for a fresh export.
    kit::DeleteCarriedKeys();
    for (const char* file : {"tb1.reg", "bf1.reg"})
        SetLastWrite(folder_ + file, FromLocal(2020, 1, 2, 3, 4, 6, 0));
    // The log is removed between the runs so that the second comparison shows the second run's
    // calls alone.
    DeleteFileA((folder_ + "regedit-log.txt").c_str());
    // The second run sets only the signature. The plug-in's threshold can therefore reach the
    // client only through the import of bf1.reg.
    kit::WriteClientActions(folder_, {SetAction(kClientKey, "Signature", "second run")});
    kit::RunResult second = kit::RunLauncher(folder_);
    ASSERT_FALSE(second.timedOut);
    EXPECT_EQ(second.exitCode, 0u);
    EXPECT_TRUE(second.boxes.empty());
    EXPECT_EQ(EditorLog(folder_), (std::vector<EditorCall>{
                                      Import("tb1.reg", cwd_),
                                      Import("bf1.reg", cwd_),
                                      Export("/e", "tb1.reg", kClientKey, cwd_),
                                      Export("/e", "bf1.reg", kPluginKey, cwd_),
                                  }));
    const kit::Record record = kit::ReadClientRecord(folder_);
    EXPECT_EQ(record.at("compat"), "") << "the client gets the launcher's environment as it is";
    // The record shows the registry as the client found it, before its own actions: it holds
    // "first run" although the client then writes "second run". This separates what the import
    // delivered from what the run changed.
    EXPECT_NE(record.at("client").find("|Signature|1|" + kit::ToHex(std::string("first run") + '\0')),
              std::string::npos)
        << record.at("client");
    EXPECT_NE(record.at("plugin").find("|Threshold|1|" + kit::ToHex(std::string("90") + '\0')), std::string::npos)
        << record.at("plugin");
    // The old file stands in generation 2 byte for byte, which also shows the order: import,
    // client, rotation, and only then the export over tb1.reg.
    EXPECT_EQ(kit::ReadFileBytes(folder_ + "tb2.reg"), firstClientFile);
    EXPECT_NE(ExportText(kit::ReadFileBytes(folder_ + "tb1.reg")).find("\"Signature\"=\"second run\""),
              std::string::npos);
}

TEST_F(LauncherRun, KeysThatWereNeverThereAreNotChecked) {
    kit::RunResult run = kit::RunLauncher(folder_);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_TRUE(run.boxes.empty());
    // The editor is still started for both keys, but an export of a key that does not exist must
    // not lead to a warning: there was nothing to save.
    EXPECT_EQ(EditorLog(folder_), (std::vector<EditorCall>{
                                      Export("/e", "tb1.reg", kClientKey, cwd_),
                                      Export("/e", "bf1.reg", kPluginKey, cwd_),
                                  }));
}

TEST_F(LauncherRun, ExportIsLookedForWhereTheEditorWritesIt) {
    // Started from another folder, the launcher still finds the editor's file in the launcher folder.
    const std::string elsewhere = kit::MakeLauncherFolder("regfiles_elsewhere", false);
    kit::WriteClientActions(folder_, {SetAction(kClientKey, "Signature", "here")});
    kit::RunOptions options;
    options.currentDirectory = elsewhere;
    kit::RunResult run = kit::RunLauncher(folder_, options);
    kit::RemoveTree(elsewhere);
    ASSERT_FALSE(run.timedOut);
    EXPECT_TRUE(run.boxes.empty());
    // The working folder logged for the editor is the launcher's own, not the one the launcher was
    // started in. The bare names "tb1.reg" and "bf1.reg" depend on that.
    EXPECT_EQ(EditorLog(folder_), (std::vector<EditorCall>{
                                      Export("/e", "tb1.reg", kClientKey, cwd_),
                                      Export("/e", "bf1.reg", kPluginKey, cwd_),
                                  }));
    EXPECT_NE(ExportText(kit::ReadFileBytes(folder_ + "tb1.reg")).find("\"Signature\"=\"here\""), std::string::npos);
}

TEST_F(LauncherRun, UnwritableExportWarnsUntilTheObstacleIsGone) {
    // A folder of the export's name appears while the client runs; the user clears it, then retries.
    kit::WriteClientActions(folder_, {SetAction(kClientKey, "Signature", "kept"), "mkdir|tb1.reg"});
    int answered = 0;
    kit::RunOptions options;
    // The answer comes while the box is still open: the obstacle goes before the retry.
    options.answer = [&](const kit::SeenBox&) {
        // A second box would mean that the retry failed. Cancelling it lets the launcher end, so
        // that the checks below fail instead of the test running into its time limit.
        if (++answered > 1) return IDCANCEL;
        RemoveDirectoryA((folder_ + "tb1.reg").c_str());
        return IDRETRY;
    };
    const kit::RunResult run = kit::RunLauncher(folder_, options);
    EXPECT_FALSE(run.timedOut) << "the launcher did not end";
    EXPECT_EQ(run.exitCode, 0u);
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0].text, ExportWarning(wimzel::texts::kExportFailedClient));
    EXPECT_EQ(run.boxes[0].caption, "Wimzel");
    EXPECT_EQ(run.boxes[0].ownerClass, wimzel::TfrmWimzel::kFormClass);
    EXPECT_TRUE(run.boxes[0].retry && run.boxes[0].cancel && !run.boxes[0].ok);
    // The client's export is tried twice and the plug-in's follows once: Retry repeats the failed
    // export only.
    EXPECT_EQ(EditorLog(folder_), (std::vector<EditorCall>{
                                      Export("/e", "tb1.reg", kClientKey, cwd_),
                                      Export("/e", "tb1.reg", kClientKey, cwd_),
                                      Export("/e", "bf1.reg", kPluginKey, cwd_),
                                  }));
    EXPECT_NE(ExportText(kit::ReadFileBytes(folder_ + "tb1.reg")).find("\"Signature\"=\"kept\""), std::string::npos);
}

TEST_F(LauncherRun, CancelledExportWarningGoesOnWithTheRun) {
    // A folder named like the newest generation is no file: not imported, not rotated, not written.
    ASSERT_TRUE(CreateDirectoryA((folder_ + "tb1.reg").c_str(), nullptr));
    kit::WriteFileBytes(folder_ + "tb2.reg", "generation two");
    // Both keys get a value, so the test can tell that giving up the client's export does not keep
    // the plug-in's from being written.
    kit::WriteClientActions(folder_, {SetAction(kClientKey, "Signature", "lost"),
                                      SetAction(kPluginKey, "Threshold", "80")});
    kit::RunOptions options;
    options.answer = [](const kit::SeenBox&) { return IDCANCEL; };
    const kit::RunResult run = kit::RunLauncher(folder_, options);
    EXPECT_FALSE(run.timedOut) << "the launcher did not end";
    EXPECT_EQ(run.exitCode, 0u);
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0].text, ExportWarning(wimzel::texts::kExportFailedClient));
    EXPECT_EQ(EditorLog(folder_), (std::vector<EditorCall>{
                                      Export("/e", "tb1.reg", kClientKey, cwd_),
                                      Export("/e", "bf1.reg", kPluginKey, cwd_),
                                  }));
    EXPECT_EQ(kit::ReadFileBytes(folder_ + "tb2.reg"), "generation two");
    // Generation 2 is copied to 3 and stays in 2 as well, since the folder in the place of
    // generation 1 offers nothing to put there.
    EXPECT_EQ(kit::ReadFileBytes(folder_ + "tb3.reg"), "generation two");
    EXPECT_NE(ExportText(kit::ReadFileBytes(folder_ + "bf1.reg")).find("\"Threshold\"=\"80\""), std::string::npos);
}

// A file of the previous session as it lay on the stick: bytes, stamp and attributes.
struct KeptFile {
    std::string bytes;
    uint64_t stamp = 0;
    DWORD attributes = 0;
    bool operator==(const KeptFile& other) const {
        return bytes == other.bytes && stamp == other.stamp && attributes == other.attributes;
    }
};

std::ostream& operator<<(std::ostream& out, const KeptFile& file) {
    return out << "{" << file.bytes.size() << " bytes, stamp " << file.stamp << ", attributes " << file.attributes
               << "}";
}

KeptFile Kept(const std::string& path) {
    // A missing file becomes a value of its own, so it can be kept in a map and compared like the
    // others. It equals another missing file but no real one, as a real file has non-zero
    // attributes.
    if (!kit::PathExists(path)) return KeptFile{"absent", 0, 0};
    return KeptFile{kit::ReadFileBytes(path), Ticks(LastWrite(path)), GetFileAttributesA(path.c_str())};
}

// The previous session's generations: tb1 to tb3 and bf1 and bf2, each with its own even-second stamp.
void LayPreviousGenerations(const std::string& folder) {
    // Generation 1 has to be a complete registry file because the run imports it. The older ones
    // are plain text, which is enough to recognise them after they have moved.
    const std::string client = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER" + kClientKey + "]\r\n\"Previous\"=\"session\"\r\n\r\n";
    const std::string plugin = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER" + kPluginKey + "]\r\n\"Previous\"=\"session\"\r\n\r\n";
    const struct {
        const char* file;
        std::string bytes;
        WORD day;
        DWORD attributes;
    } files[] = {
        {"tb1.reg", client, 5, FILE_ATTRIBUTE_ARCHIVE},
        {"tb2.reg", "tb generation 2", 4, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN},
        {"tb3.reg", "tb generation 3", 3, FILE_ATTRIBUTE_ARCHIVE},
        {"bf1.reg", plugin, 5, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN},
        {"bf2.reg", "bf generation 2", 4, FILE_ATTRIBUTE_ARCHIVE},
    };
    for (const auto& f : files) {
        kit::WriteFileBytes(folder + f.file, f.bytes);
        // The second is even, so the stamp survives the rounding to DOS time when a step copies.
        // Each generation of a prefix has a day of its own, so a file that moved with the wrong
        // stamp is noticed.
        SetLastWrite(folder + f.file, FromLocal(2020, 1, f.day, 3, 4, 6, 0));
        SetFileAttributesA((folder + f.file).c_str(), f.attributes);
    }
}

std::string HostKeys() {
    // The backup keys are part of the text. Taken before and after a run, it therefore differs if
    // a host value was lost or if a backup was left behind.
    return kit::DumpTree(HKEY_CURRENT_USER, kClientKey) + "--\n" + kit::DumpTree(HKEY_CURRENT_USER, kPluginKey) +
           "--\n" + kit::DumpTree(HKEY_CURRENT_USER, kClientKey + kBackup) +
           kit::DumpTree(HKEY_CURRENT_USER, kPluginKey + kBackup);
}

void WriteHostKeys() {
    kit::SetValue(kClientKey, "HostSetting", REG_SZ, kit::Text("host's own"));
    kit::SetValue(kPluginKey, "HostSetting", REG_DWORD, kit::Dword(7));
}

// Moves a folder as the host system does when a stick goes: Wine refuses to rename a folder that a running
// program works in, so a Unix shell moves it. Whether the folder has moved.
bool MoveFolderFromOutside(const std::string& from, const std::string& to) {
    using UnixName = char*(CDECL*)(const WCHAR*);
    // The function exists only in Wine's kernel32. On Windows the lookup gives null, and the
    // helper reports that nothing was moved.
    const auto unixName = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (!unixName) return false;
    auto unixPath = [&](const std::string& path) {
        // Each byte becomes one wide character, which is right for ASCII paths, the kind the
        // scratch folders have.
        const std::wstring wide(path.begin(), path.end());
        char* name = unixName(wide.c_str());
        const std::string text = name ? name : "";
        // The returned name lies on the process heap and belongs to the caller, so it is freed
        // here once it has been copied.
        if (name) HeapFree(GetProcessHeap(), 0, name);
        return text;
    };
    const std::string source = unixPath(from), target = unixPath(to);
    if (source.empty() || target.empty()) return false;
    // Wine starts a Unix program it is given by its path.
    std::string commandLine = "Z:\\bin\\mv \"" + source + "\" \"" + target + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return false;
    // The handles are checked one by one because a Unix program started this way need not yield
    // them. For the same reason the end of the move is found by looking at the folders, not by
    // waiting for a process.
    if (info.hThread) CloseHandle(info.hThread);
    if (info.hProcess) CloseHandle(info.hProcess);
    // Up to 200 rounds of 50 milliseconds, ten seconds in all. Both conditions are needed: while
    // the move is under way, the old path may be gone before the new one is there.
    for (int waited = 0; waited < 200; ++waited, Sleep(50))
        if (!kit::PathExists(from) && kit::PathExists(to)) return true;
    return false;
}

// The stick goes while the client runs and comes back while the warning is open; Retry. The rotation that
// found nothing is completed before generation 1 is written, so the previous session stays generation 2.
TEST_F(LauncherRun, FolderTakenAwayWhileTheClientRunsAndBackBeforeRetry) {
    LayPreviousGenerations(folder_);
    WriteHostKeys();
    const std::string host = HostKeys();
    // The state is taken before the launcher starts, with bytes, stamp and attributes, because the
    // run itself moves these files.
    std::map<std::string, KeptFile> before;
    for (const char* file : {"tb1.reg", "tb2.reg", "tb3.reg", "bf1.reg", "bf2.reg"}) before[file] = Kept(folder_ + file);
    // The signal files and the folder's other place lie beside the launcher folder, not inside it.
    // A file inside would vanish with the folder, and the client could no longer be told to go on.
    const std::string away = cwd_ + "-away", waiting = cwd_ + "-waiting", go = cwd_ + "-go";
    DeleteFileA(waiting.c_str());
    DeleteFileA(go.c_str());
    // The client saves its values, creates the "waiting" file and then holds until the "go" file
    // appears. The folder is moved in that pause, so it is certain that the client has started and
    // has not yet ended.
    kit::WriteClientActions(folder_, {SetAction(kClientKey, "Session", "away and back"),
                                      SetAction(kPluginKey, "Session", "away and back"), "touch|" + waiting,
                                      "waitfile|" + go});
    bool moved = false, back = false;
    int answered = 0;
    {
        kit::Launcher launcher(folder_);
        ASSERT_TRUE(launcher.PollUntil([&] { return kit::PathExists(waiting); }, 60000));
        moved = MoveFolderFromOutside(cwd_, away);
        kit::WriteFileBytes(go, "");
        // The folder comes back while the box is open and before Retry is returned, so the retry
        // finds it. A second box is cancelled, so that a failing retry cannot go round for ever.
        launcher.WaitForEnd(120000, [&](const kit::SeenBox&) {
            if (!back) back = MoveFolderFromOutside(away, cwd_);
            return ++answered == 1 ? IDRETRY : IDCANCEL;
        });
        // If no warning appeared, the folder is still away. It is fetched back here so that the
        // clean-up finds it. The assertions come after this and after the signal files are
        // deleted, since a failed one leaves the test at once.
        if (!back && moved) back = MoveFolderFromOutside(away, cwd_);
        DeleteFileA(waiting.c_str());
        DeleteFileA(go.c_str());
        ASSERT_TRUE(moved) << "the launcher folder could not be taken away";
        ASSERT_TRUE(back);
        EXPECT_FALSE(launcher.timedOut);
        ASSERT_EQ(launcher.boxes.size(), 1u);
        EXPECT_EQ(launcher.boxes[0].box.text, ExportWarning(wimzel::texts::kExportFailedClient));
    }
    EXPECT_NE(ExportText(kit::ReadFileBytes(folder_ + "tb1.reg")).find("\"Session\"=\"away and back\""),
              std::string::npos);
    EXPECT_NE(ExportText(kit::ReadFileBytes(folder_ + "bf1.reg")).find("\"Session\"=\"away and back\""),
              std::string::npos);
    // Comparing stamp and attributes as well shows that each generation moved up as it was. Had
    // the export been written before the delayed rotation, tb2.reg would hold this session's
    // settings and the previous session's tb1.reg would be lost.
    EXPECT_EQ(Kept(folder_ + "tb2.reg"), before["tb1.reg"]);
    EXPECT_EQ(Kept(folder_ + "tb3.reg"), before["tb2.reg"]);
    EXPECT_EQ(Kept(folder_ + "tb4.reg"), before["tb3.reg"]);
    EXPECT_FALSE(kit::PathExists(folder_ + "tb5.reg"));
    EXPECT_EQ(Kept(folder_ + "bf2.reg"), before["bf1.reg"]);
    EXPECT_EQ(Kept(folder_ + "bf3.reg"), before["bf2.reg"]);
    EXPECT_FALSE(kit::PathExists(folder_ + "bf4.reg"));
    EXPECT_EQ(HostKeys(), host);
}

// The rotation worked and the first export was cut short; after Retry the generations have moved up once.
TEST_F(LauncherRun, ExportFailedOnceThenRetryMovesTheGenerationsOnce) {
    LayPreviousGenerations(folder_);
    // With four generations laid, every place from 2 to 5 is filled afterwards, so a second move
    // would be seen at each of them.
    kit::WriteFileBytes(folder_ + "tb4.reg", "tb generation 4");
    SetLastWrite(folder_ + "tb4.reg", FromLocal(2020, 1, 2, 3, 4, 6, 0));
    WriteHostKeys();
    const std::string host = HostKeys();
    std::map<std::string, KeptFile> before;
    for (const char* file : {"tb1.reg", "tb2.reg", "tb3.reg", "tb4.reg", "bf1.reg", "bf2.reg"})
        before[file] = Kept(folder_ + file);
    // The logging editor reads this file and cuts the export named in it short. The file has to be
    // removed before the retry, or the second export would be cut as well.
    kit::WriteFileBytes(folder_ + "regedit-truncate.txt", "tb1.reg");
    kit::WriteClientActions(folder_, {SetAction(kClientKey, "Session", "after one retry")});
    int answered = 0;
    kit::RunOptions options;
    options.answer = [&](const kit::SeenBox&) {
        DeleteFileA((folder_ + "regedit-truncate.txt").c_str());
        return ++answered == 1 ? IDRETRY : IDCANCEL;
    };
    const kit::RunResult run = kit::RunLauncher(folder_, options);
    ASSERT_FALSE(run.timedOut);
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0].text, ExportWarning(wimzel::texts::kExportFailedClient));
    EXPECT_EQ(EditorLog(folder_), (std::vector<EditorCall>{
                                      Import("tb1.reg", cwd_),
                                      Import("bf1.reg", cwd_),
                                      Export("/e", "tb1.reg", kClientKey, cwd_),
                                      Export("/e", "tb1.reg", kClientKey, cwd_),
                                      Export("/e", "bf1.reg", kPluginKey, cwd_),
                                  }));
    EXPECT_NE(ExportText(kit::ReadFileBytes(folder_ + "tb1.reg")).find("\"Session\"=\"after one retry\""),
              std::string::npos);
    // If the retry had rotated again, generation 2 would be the cut export and the previous
    // session would stand in 3. Each file n has to be the former n - 1, moved by exactly one
    // place.
    for (int n = 2; n <= 5; ++n)
        EXPECT_EQ(Kept(folder_ + "tb" + std::to_string(n) + ".reg"), before["tb" + std::to_string(n - 1) + ".reg"]) << n;
    EXPECT_EQ(Kept(folder_ + "bf2.reg"), before["bf1.reg"]);
    EXPECT_EQ(Kept(folder_ + "bf3.reg"), before["bf2.reg"]);
    EXPECT_FALSE(kit::PathExists(folder_ + "bf4.reg"));
    EXPECT_EQ(HostKeys(), host);
}

// An editor that cannot be started for an export is named in the warning, with the system's reason; no
// silent retry.
TEST_F(LauncherRun, EditorThatCannotStartForAnExportIsNamedInTheWarning) {
    // The client deletes the logging editor from the launcher folder while it runs, so the
    // launcher loses the editor between the import and the export.
    kit::WriteClientActions(folder_, {SetAction(kClientKey, "Signature", "unsaved"),
                                      SetAction(kPluginKey, "Threshold", "10"), "delfile|regedit.exe"});
    kit::RunOptions options;
    options.answer = [](const kit::SeenBox&) { return IDCANCEL; };
    kit::RunResult run;
    {
        // The system's own editor is moved away too, since a bare "regedit.exe" would otherwise be
        // found there. The inner block ends before the checks, so it is back even if one of them
        // fails.
        kit::EditorRemoved removed;
        ASSERT_TRUE(removed.moved());
        run = kit::RunLauncher(folder_, options);
    }
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    const std::string reason = std::string(wimzel::texts::kExportEditorNotStarted) +
                               wimzel::SystemErrorText(ERROR_FILE_NOT_FOUND) + "\r" + wimzel::texts::kExportNotSaved +
                               "\r" + wimzel::texts::kExportCheckEditor;
    // Both exports are tried and warned about separately: cancelling the first box does not end
    // the work for the plug-in.
    ASSERT_EQ(run.boxes.size(), 2u);
    EXPECT_EQ(run.boxes[0].text, std::string(wimzel::texts::kExportFailedClient) + "\r" + reason);
    EXPECT_EQ(run.boxes[1].text, std::string(wimzel::texts::kExportFailedPlugin) + "\r" + reason);
    EXPECT_TRUE(run.boxes[0].retry && run.boxes[0].cancel);
    EXPECT_FALSE(kit::PathExists(folder_ + "tb1.reg"));
}

// Sets the Windows version Wine reports to programs started from now on; back to win7 at the end.
class WineVersion {
public:
    explicit WineVersion(const std::string& version) { Set(version); }
    // The destructor makes the setting hold for the life of the object only, so a test that leaves
    // early does not change the version for the tests after it.
    ~WineVersion() { Set("win7"); }
    // A copy would reset the version when it is destroyed, while the original still relies on it,
    // so copying is ruled out.
    WineVersion(const WineVersion&) = delete;
    WineVersion& operator=(const WineVersion&) = delete;

private:
    static void Set(const std::string& version) {
        // The value is a REG_SZ, whose data has to include the terminating zero; it is added as a
        // counted character because a C string would drop it.
        kit::SetValue("\\Software\\Wine", "Version", REG_SZ, version + std::string(1, '\0'));
    }
};

// Every Windows the release runs on exports in the UTF-16 form, which keeps every code page's characters; a
// Windows below it (major version 4 or lower) gets "/e" too. Each run starts on an empty stick and writes
// both keys, so each export must be written by its one "/e" run of the editor.
TEST_F(LauncherRun, ExportSwitchIsTheSameOnEveryReportedWindowsVersion) {
    // The second column is what the client itself was told. Checking it shows that the changed
    // setting really reached the programs; without it, five equal runs on one version would pass.
    const struct {
        const char* version;
        const char* reported;  // major.minor as the run's client asked it
    } cases[] = {{"win2k", "5.0"}, {"winxp", "5.1"}, {"win7", "6.1"}, {"nt40", "4.0"}, {"win98", "4.10"}};
    for (const auto& c : cases) {
        const char* version = c.version;
        SCOPED_TRACE(version);
        kit::DeleteCarriedKeys();
        // All generations are removed, not just the first, so that no round has something to
        // import or rotate and the log consists of the two exports alone.
        for (const char* prefix : {"tb", "bf"})
            for (int n = 1; n <= 5; ++n) DeleteFileA((folder_ + prefix + std::to_string(n) + ".reg").c_str());
        DeleteFileA((folder_ + "regedit-log.txt").c_str());
        kit::WriteClientActions(folder_, {SetAction(kClientKey, "Reported", version),
                                          SetAction(kPluginKey, "Reported", version)});
        kit::RunResult run;
        {
            // The object lives just as long as the run. The version is therefore set back before
            // the assertions, which may leave the test.
            WineVersion reported(version);
            run = kit::RunLauncher(folder_);
        }
        ASSERT_FALSE(run.timedOut);
        EXPECT_TRUE(run.boxes.empty()) << run.boxes.front().text;
        EXPECT_EQ(kit::ReadClientRecord(folder_).at("windows"), c.reported);
        EXPECT_EQ(EditorLog(folder_), (std::vector<EditorCall>{
                                          Export("/e", "tb1.reg", kClientKey, cwd_),
                                          Export("/e", "bf1.reg", kPluginKey, cwd_),
                                      }));
        for (const char* file : {"tb1.reg", "bf1.reg"}) {
            const std::string exported = kit::ReadFileBytes(folder_ + file);
            EXPECT_EQ(exported.substr(0, 2), "\xff\xfe") << file << " is not the editor's UTF-16 export";
            EXPECT_NE(ExportText(exported).find("\"Reported\"=\"" + std::string(version) + "\""), std::string::npos)
                << file;
        }
    }
}

// Text as the stand-in client takes key paths and names.
std::string Utf8(const std::wstring& text) {
    // Three bytes per UTF-16 unit are always enough: a single unit needs at most three bytes in
    // UTF-8, and a surrogate pair needs four for its two units. The text is then shortened to the
    // length the conversion returns.
    std::string bytes(text.size() * 3, '\0');
    bytes.resize(static_cast<size_t>(WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                                         &bytes[0], static_cast<int>(bytes.size()), nullptr, nullptr)));
    return bytes;
}

// A value line of the editor's UTF-16 file, as the bytes of the file hold it.
std::string ExportedLine(const std::wstring& name, const std::wstring& text) {
    std::wstring escaped;
    // Only backslashes are doubled, because the texts of these tests contain no quotes; the editor
    // would escape those too, so a text with a quote would need another case here.
    for (wchar_t c : text) escaped += c == L'\\' ? std::wstring(L"\\\\") : std::wstring(1, c);
    return kit::Utf16(L"\"" + name + L"\"=\"" + escaped + L"\"\r\n");
}

// The stick moves from a host whose ANSI code page is 1252 to one whose code page is 1250. Names, texts and a
// path of the client hold characters of 1250 (č ř Ł), 1251 (Ж) and 932 (データ), none of them in 1252 and only
// the first three in 1250: the second host's client sees every one as the first host's client wrote it, and
// both hosts' exports hold them.
TEST_F(LauncherRun, EveryCharacterCrossesToAHostWithAnotherCodePage) {
    const std::wstring chars = L"\u010d\u0159\u0141 \u0416 \u30c7\u30fc\u30bf";
    const std::wstring account = L"Konto " + chars;
    const std::string client = "\\Software\\RIT\\The Bat!";
    // The two arrays stand for the two hosts. The values of the first have to be found in the
    // second host's client and in both exports, those of the second only in the second export.
    const struct Written {
        std::string key;      // the carried key
        std::wstring below;   // the sub-key below it, or empty
        std::wstring name, text;
    } first[] = {
        {client, L"", L"Signature", L"Pozdrav " + chars},
        {client, L"", L"Jm\u00e9no " + chars, L"Ji\u0159\u00ed"},
        {client, L"", L"Working Directory", L"W:\\Po\u0161ta " + chars + L"\\\u0416\\\u30c7\u30fc\u30bf"},
        {client, account, L"Server " + chars, L"po\u0161ta.example"},
        {kPluginKey, L"", L"DatabasePath", L"W:\\Bayes " + chars},
    },
      second[] = {{client, L"", L"Second host", L"Druh\u00fd " + chars}};
    // The key and the name travel as UTF-8 and the data as UTF-16 in hex, so no character passes
    // through the code page of the host that runs the test.
    auto actions = [](const auto& values) {
        std::vector<std::string> lines;
        for (const Written& w : values)
            lines.push_back("wset|" + w.key + (w.below.empty() ? "" : "\\" + Utf8(w.below)) + "|" + Utf8(w.name) +
                            "|1|" + kit::ToHex(kit::Utf16(w.text + L'\0')));
        return lines;
    };
    // What each export must hold: the sub-key's line and every value line.
    auto expectExported = [&](const std::string& tb, const std::string& bf, const std::vector<Written>& values) {
        ASSERT_EQ(tb.substr(0, 2), "\xff\xfe") << "tb1.reg is not the editor's UTF-16 export";
        ASSERT_EQ(bf.substr(0, 2), "\xff\xfe") << "bf1.reg is not the editor's UTF-16 export";
        EXPECT_NE(tb.find(kit::Utf16(L"[HKEY_CURRENT_USER\\Software\\RIT\\The Bat!\\" + account + L"]\r\n")),
                  std::string::npos);
        for (const Written& w : values)
            EXPECT_NE((w.key == client ? tb : bf).find(ExportedLine(w.name, w.text)), std::string::npos)
                << Utf8(w.name);
    };

    kit::WriteClientActions(folder_, actions(first));
    const kit::RunResult run1 = kit::RunLauncher(folder_);
    ASSERT_FALSE(run1.timedOut);
    EXPECT_EQ(run1.exitCode, 0u);
    EXPECT_TRUE(run1.boxes.empty()) << run1.boxes.front().text;
    // The code page is a precondition of the test, not its result: if the first host already had
    // 1250, the change of code page would never take place and the test would show nothing.
    ASSERT_EQ(kit::ReadClientRecord(folder_).at("acp"), "1252") << "the first host is to have code page 1252";
    const std::string firstExport = kit::ReadFileBytes(folder_ + "tb1.reg");
    expectExported(firstExport, kit::ReadFileBytes(folder_ + "bf1.reg"),
                   std::vector<Written>(std::begin(first), std::end(first)));

    // Wine takes the code page from the locale of its start; the locale need not be installed where LC_ALL names it.
    DeleteFileA((folder_ + "regedit-log.txt").c_str());
    // The old record has to go. If the second client did not start, its absence is noticed below
    // by the missing "acp" entry instead of the first run's data being read again.
    DeleteFileA((folder_ + "standin-record.txt").c_str());
    kit::WriteClientActions(folder_, actions(second));
    const kit::RunResult run2 = kit::RunLauncherFromUnix(folder_, "LC_ALL=cs_CZ.UTF-8");
    ASSERT_FALSE(run2.timedOut);
    EXPECT_EQ(run2.exitCode, 0u);
    const kit::Record record = kit::ReadClientRecord(folder_);
    ASSERT_EQ(record.count("acp"), 1u) << "the second run's client was not started";
    ASSERT_EQ(record.at("acp"), "1250") << "the second host is to have code page 1250";
    EXPECT_EQ(EditorLog(folder_), (std::vector<EditorCall>{
                                      Import("tb1.reg", cwd_),
                                      Import("bf1.reg", cwd_),
                                      Export("/e", "tb1.reg", kClientKey, cwd_),
                                      Export("/e", "bf1.reg", kPluginKey, cwd_),
                                  }));
    for (const Written& w : first) {
        std::string key;  // below the carried key, as the wide dump names it: each name's UTF-16 in hex
        // Names appear in the wide dump as the hex of their UTF-16 units, so the comparison is
        // exact even for characters that neither code page can show.
        if (!w.below.empty()) key = "\\" + kit::ToHex(kit::Utf16(w.below));
        const std::string line = "value|" + key + "|" + kit::ToHex(kit::Utf16(w.name)) + "|1|" +
                                 kit::ToHex(kit::Utf16(w.text + L'\0')) + "\n";
        const std::string& tree = record.at(w.key == client ? "client-wide" : "plugin-wide");
        EXPECT_NE(tree.find(line), std::string::npos) << Utf8(w.name) << "\n" << tree;
    }
    // The second export has to hold the union: what the first host's client wrote and the import
    // brought over, and what the second client added.
    std::vector<Written> both(std::begin(first), std::end(first));
    both.insert(both.end(), std::begin(second), std::end(second));
    expectExported(kit::ReadFileBytes(folder_ + "tb1.reg"), kit::ReadFileBytes(folder_ + "bf1.reg"), both);
    // The rotation moves the first host's file as bytes, so it stays identical whatever the code
    // page of the second host is.
    EXPECT_EQ(kit::ReadFileBytes(folder_ + "tb2.reg"), firstExport);
}

TEST_F(LauncherRun, ImportWithoutAnEditorEndsTheRun) {
    struct Case {
        const char* name;
        bool clientFile;
        const char* firstLine;
        const char* fileLine;
    };
    // Two rows are needed because the imports run one after the other. With a client file the run
    // already ends at that one; without it, the plug-in's import is the first to fail and has its
    // own wording.
    const Case cases[] = {
        {"client file", true, wimzel::texts::kImportFailedClient, wimzel::texts::kImportCheckClientFile},
        {"plug-in file only", false, wimzel::texts::kImportFailedPlugin, wimzel::texts::kImportCheckPluginFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kit::DeleteCarriedKeys();
        DeleteFileA((folder_ + "regedit.exe").c_str());  // no logger: nothing beside the launcher either
        DeleteFileA((folder_ + "standin-record.txt").c_str());
        // The length 5 takes the literal's closing zero along, so the data is a properly
        // terminated REG_SZ.
        kit::SetValue(kClientKey, "HostSetting", REG_SZ, std::string("host", 5));
        kit::SetValue(kPluginKey, "HostSetting", REG_DWORD, std::string("\x01\x00\x00\x00", 4));
        const std::string clientHost = kit::DumpTreeRelative(HKEY_CURRENT_USER, kClientKey);
        const std::string pluginHost = kit::DumpTreeRelative(HKEY_CURRENT_USER, kPluginKey);
        // The second row must start without the client file that the first row left, or it would
        // fail at the client's import again.
        DeleteFileA((folder_ + "tb1.reg").c_str());
        if (c.clientFile) kit::WriteFileBytes(folder_ + "tb1.reg", "REGEDIT4\r\n");
        kit::WriteFileBytes(folder_ + "bf1.reg", "REGEDIT4\r\n");

        kit::RunResult run;
        {
            // Both the logging editor and the system's editor are out of the way for the time of
            // the run, so no program is left that the import could start.
            kit::EditorRemoved removed;
            ASSERT_TRUE(removed.moved());
            run = kit::RunLauncher(folder_);
        }
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, 0u);
        ASSERT_EQ(run.boxes.size(), 1u);
        EXPECT_EQ(run.boxes[0].text, std::string(c.firstLine) + "\r" + wimzel::texts::kImportCheckEditor + "\r" +
                                         c.fileLine);
        EXPECT_EQ(run.boxes[0].caption, "Wimzel");
        EXPECT_EQ(run.boxes[0].ownerClass, wimzel::TfrmWimzel::kFormClass);
        EXPECT_FALSE(kit::PathExists(folder_ + "standin-record.txt")) << "the client was started";
        // The order matters: the rotation must not run after a failed import, since the
        // generations would move up without a new export to fill the first place.
        EXPECT_FALSE(kit::PathExists(folder_ + "tb2.reg")) << "the generations were rotated";
        // The host's settings are back in place before the program ends; no backup is left behind.
        EXPECT_EQ(kit::DumpTreeRelative(HKEY_CURRENT_USER, kClientKey), clientHost);
        EXPECT_EQ(kit::DumpTreeRelative(HKEY_CURRENT_USER, kPluginKey), pluginHost);
        EXPECT_EQ(kit::DumpTreeRelative(HKEY_CURRENT_USER, kClientKey + kBackup), "");
        EXPECT_EQ(kit::DumpTreeRelative(HKEY_CURRENT_USER, kPluginKey + kBackup), "");
    }
}

// ---------------------------------------------------------------------------------------------
// What an import may write

const std::string kClientName = "HKEY_CURRENT_USER" + kClientKey;
// The name with its root, as section lines and messages spell it. It is built from the key
// constants at the top, which are ready by then because objects of one source file are initialised
// in the order of their definitions.
const std::string kPluginName = "HKEY_CURRENT_USER" + kPluginKey;

bool MachineKeyExists(const char* path) {
    HKEY key = nullptr;
    // Any failure to open the key counts as absent, not just a missing key.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// The user's registry apart from the two carried keys and their backups: what no run may change.
std::string OtherKeysOfTheHost() {
    std::string others;
    for (const std::string& line : wimzel::SplitLines(kit::DumpTree(HKEY_CURRENT_USER, "\\Software"))) {
        // A dump line holds its kind, then "|", then the path, so the path starts one character
        // behind the first bar.
        const std::size_t path = line.find('|') + 1;
        bool carried = false;
        // The comparison is a plain prefix test. It leaves out the carried key, everything below
        // it and the backup key beside it, whose name begins alike; a run is allowed to change
        // these while it works.
        for (const std::string& key : {kClientKey, kPluginKey})
            carried = carried || line.compare(path, key.size(), key) == 0;
        if (!carried) others += line + "\n";
    }
    return others + kit::DumpTree(HKEY_LOCAL_MACHINE, "\\Software\\AccTest");
}

// The text is in the bytes of code page 1252. The literal is split after \xdf because the next
// letter, "e", is a hex digit and would be read as part of the escape. Each rejected section
// follows on a line of its own, in the order of the file.
std::string OutsideWarning(const std::string& file, const std::string& key, const std::vector<std::string>& named) {
    std::string text = "Die Datei " + file + " enth\xe4lt Eintr\xe4ge au\xdf" "erhalb von " + key +
                       "; sie wurden nicht importiert:";
    for (const std::string& name : named) text += "\r" + name;
    return text;
}

class ImportRun : public LauncherRun {
protected:
    // The planted keys are cleared before and after each test, as they lie outside the carried
    // keys and the base class does not remove them. One left over would look as if an import had
    // written it.
    void SetUp() override {
        LauncherRun::SetUp();
        ClearPlanted();
    }
    void TearDown() override {
        ClearPlanted();
        LauncherRun::TearDown();
    }
    static void ClearPlanted() {
        kit::DeleteTree("\\Software\\AccTest");
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\AccTest");
        RegDeleteTreeA(HKEY_CLASSES_ROOT, ".wimzeltest");
    }
};

TEST_F(ImportRun, EntriesOutsideTheCarriedKeysNeverReachTheRegistry) {
    // The sections the launcher is to keep are held in texts of their own, because they are used
    // twice: among foreign ones in the test files and alone in the files of the reference run.
    const std::string ownClient = "[" + kClientName + "]\r\n\"Carried\"=\"from the stick\"\r\n\r\n";
    const std::string speller = "[" + kClientName + "\\Speller]\r\n\"Dictionary\"=\"E:\\\\de.dic\"\r\n\r\n";
    const std::string ownPlugin = "[" + kPluginName + "]\r\n\"Threshold\"=\"90\"\r\n\r\n";
    // Planted keys, a deletion outside, the host's backup key, and a key line hidden behind a NUL.
    const std::string clientFile =
        "REGEDIT4\r\n\r\n" + ownClient +
        "[HKEY_CURRENT_USER\\Software\\AccTest\\Planted]\r\n\"Run\"=\"planted\"\r\n\r\n" +
        "[-HKEY_CURRENT_USER\\Software\\AccTest\\Existing]\r\n\r\n" + "[" + kClientName +
        "_Wimzel_Backup]\r\n\"HostSignature\"=\"overwritten\"\r\n\r\n" +
        "[HKEY_LOCAL_MACHINE\\Software\\AccTest\\Planted]\r\n\"Run\"=\"planted\"\r\n\r\n" + speller +
        std::string(1, '\0') + "\r\n\"x\"=\"" + std::string(10000, ' ') +
        "[HKEY_CURRENT_USER\\Software\\AccTest\\Hidden]\"\r\n\"Run\"=\"hidden\"\r\n";
    // The plug-in's UTF-16 file names a key below the client's, and the host's backup of its own key.
    const std::string pluginFile =
        Utf16("Windows Registry Editor Version 5.00\r\n\r\n" + ownPlugin + "[" + kClientName +
              "\\FromPlugin]\r\n\"Planted\"=\"by the plug-in file\"\r\n\r\n[" + kPluginName +
              "_Wimzel_Backup]\r\n\"HostThreshold\"=dword:00000063\r\n\r\n");

    // The host has values of its own in both carried keys and in a key that the file asks to
    // delete. They have to come back or stay unchanged, which an empty registry could not show.
    kit::SetValue(kClientKey, "HostSignature", REG_SZ, kit::Text("host's own"));
    kit::SetValue(kPluginKey, "HostThreshold", REG_DWORD, kit::Dword(5));
    kit::SetValue("\\Software\\AccTest\\Existing", "Keep", REG_SZ, kit::Text("the host's"));
    const std::string hostKeys = regtree::WideDump(kClientKey) + "--\n" + regtree::WideDump(kPluginKey);

    // What the client sees of files that hold only the carried keys' sections.
    const std::string clean = kit::MakeLauncherFolder("regfiles_clean");
    kit::WriteFileBytes(clean + "tb1.reg", "REGEDIT4\r\n\r\n" + ownClient + speller);
    kit::WriteFileBytes(clean + "bf1.reg", Utf16("Windows Registry Editor Version 5.00\r\n\r\n" + ownPlugin));
    // A run with just the carried sections supplies the expected record. The test then need not
    // know how the client formats it, and any section too many or too few makes the two records
    // differ.
    const kit::RunResult reference = kit::RunLauncher(clean);
    const kit::Record expected = kit::ReadClientRecord(clean);
    kit::RemoveTree(clean);
    ASSERT_FALSE(reference.timedOut);
    ASSERT_TRUE(reference.boxes.empty());
    ASSERT_NE(expected.at("client").find("Carried"), std::string::npos);

    // Taken after the host's values are laid and the reference run is over, so that the only thing
    // between this text and the later one is the run under test.
    const std::string others = OtherKeysOfTheHost();
    // A checked copy that a run cut off during its import left behind; a user's own file of a like name, and
    // another session's copy in the host's temporary folder, which stay.
    kit::WriteFileBytes(folder_ + "Wimzel-7-0.reg", clientFile);
    // This name fails IsCheckedCopyName, so the launcher must leave the file alone, while
    // "Wimzel-7-0.reg" in the same folder fits the form and has to be gone afterwards.
    kit::WriteFileBytes(folder_ + "Wimzel-my-settings.reg", clientFile);
    char temp[MAX_PATH + 1] = {};
    GetTempPathA(MAX_PATH + 1, temp);
    // The form fits here, but the file lies in the temporary folder, where it may belong to a
    // session that is still running. The clean-up must not reach it.
    const std::string othersCopy = std::string(temp) + "Wimzel-8-0.reg";
    kit::WriteFileBytes(othersCopy, clientFile);
    kit::WriteFileBytes(folder_ + "tb1.reg", clientFile);
    kit::WriteFileBytes(folder_ + "bf1.reg", pluginFile);
    const kit::RunResult run = kit::RunLauncher(folder_);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);

    // The client sees exactly its own settings.
    const kit::Record seen = kit::ReadClientRecord(folder_);
    EXPECT_EQ(seen.at("client"), expected.at("client"));
    EXPECT_EQ(seen.at("plugin"), expected.at("plugin"));
    // Every other key of the host is unchanged, and the host's own keys come back identical.
    EXPECT_EQ(OtherKeysOfTheHost(), others);
    EXPECT_FALSE(MachineKeyExists("Software\\AccTest\\Planted"));
    EXPECT_EQ(regtree::WideDump(kClientKey) + "--\n" + regtree::WideDump(kPluginKey), hostKeys);
    EXPECT_FALSE(regtree::KeyExists(kClientKey + kBackup));
    EXPECT_FALSE(regtree::KeyExists(kPluginKey + kBackup));
    // One box per file, and no copy left anywhere.
    ASSERT_EQ(run.boxes.size(), 2u);
    EXPECT_EQ(run.boxes[0].text, OutsideWarning("tb1.reg", kClientName,
                                                {"[HKEY_CURRENT_USER\\Software\\AccTest\\Planted]",
                                                 "[-HKEY_CURRENT_USER\\Software\\AccTest\\Existing]",
                                                 "[" + kClientName + "_Wimzel_Backup]",
                                                 "[HKEY_LOCAL_MACHINE\\Software\\AccTest\\Planted]", "?"}));
    EXPECT_EQ(run.boxes[1].text,
              OutsideWarning("bf1.reg", kPluginName,
                             {"[" + kClientName + "\\FromPlugin]", "[" + kPluginName + "_Wimzel_Backup]"}));
    for (const kit::Box& box : run.boxes) {
        EXPECT_EQ(box.caption, "Wimzel");
        EXPECT_EQ(box.ownerClass, wimzel::TfrmWimzel::kFormClass);
    }
    // Only the user's own file and the other session's copy are left.
    EXPECT_EQ(kit::CheckedImportCopies(folder_), (std::vector<std::string>{folder_ + "Wimzel-my-settings.reg", othersCopy}))
        << "a checked copy left behind, or another's file gone";
    DeleteFileA((folder_ + "Wimzel-my-settings.reg").c_str());
    DeleteFileA(othersCopy.c_str());
    // The editor got the checked copies, quoted, beside the stick's own files.
    const std::vector<EditorCall> calls = EditorLog(folder_);
    // The first two calls are looked at by index below, so their number has to be certain before
    // that.
    ASSERT_GE(calls.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const std::string& line = calls[i].commandLine;
        // When sections are left out, the editor is given a copy by its full path in quotes,
        // unlike the bare "tb1.reg" of an ordinary import. The number in the name differs from run
        // to run, so only the beginning and the end are compared.
        const std::string start = "\"regedit.exe\"/s \"" + folder_ + "Wimzel-";
        EXPECT_EQ(line.compare(0, start.size(), start), 0) << line;
        // The last five characters are ".reg" and the closing quote.
        EXPECT_EQ(line.substr(line.size() - 5), ".reg\"") << line;
        EXPECT_EQ(calls[i].workingFolder, cwd_);
        EXPECT_EQ(calls[i].compatLayer, "RunAsInvoker");
    }
    EXPECT_NE(calls[0].commandLine, calls[1].commandLine);
    // The files themselves stay as they were: the rotation keeps them as generation 2.
    EXPECT_EQ(kit::ReadFileBytes(folder_ + "tb2.reg"), clientFile);
    EXPECT_EQ(kit::ReadFileBytes(folder_ + "bf2.reg"), pluginFile);
}

TEST_F(ImportRun, TheEditorsOldestFormWritesNothing) {
    // Its lines write HKEY_CLASSES_ROOT without brackets; the editor under Wine imports them.
    const std::string file = "REGEDIT\r\nHKEY_CLASSES_ROOT\\.wimzeltest = planted\r\n";
    // The header without a "4" marks a form that has no bracketed sections. The launcher counts
    // the file as damaged, finds no older generation to use instead and names the single line as
    // an entry outside the key, so both messages share one box.
    kit::WriteFileBytes(folder_ + "tb1.reg", file);
    const kit::RunResult run = kit::RunLauncher(folder_);
    ASSERT_FALSE(run.timedOut);
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0].text, "Die Datei tb1.reg ist besch\xe4" "digt, und es gibt keine vollst\xe4ndige \xe4ltere "
                                 "Fassung. Importiert wurde, was lesbar ist.\r\r" +
                                     OutsideWarning("tb1.reg", kClientName,
                                                    {"HKEY_CLASSES_ROOT\\.wimzeltest = planted"}));
    HKEY key = nullptr;
    EXPECT_NE(RegOpenKeyExA(HKEY_CLASSES_ROOT, ".wimzeltest", 0, KEY_READ, &key), ERROR_SUCCESS);
    // The key is closed only if it was opened after all, so a failing check leaves no open handle
    // behind to hinder the clean-up.
    if (key) RegCloseKey(key);
    EXPECT_EQ(kit::ReadFileBytes(folder_ + "tb2.reg"), file);
}

TEST_F(LauncherRun, ACutNewestGenerationGivesWayToTheWholeOneBesideIt) {
    const std::string whole = "REGEDIT4\r\n\r\n[" + kClientName + "]\r\n\"Generation\"=\"two\"\r\n\r\n";
    // The text ends inside a quoted value, as a write that was interrupted would leave it. Its
    // first value is complete, so an import of it would have shown "one".
    const std::string cut = "REGEDIT4\r\n\r\n[" + kClientName + "]\r\n\"Generation\"=\"one\"\r\n\"Signature\"=\"cut sh";
    kit::WriteFileBytes(folder_ + "tb1.reg", cut);
    kit::WriteFileBytes(folder_ + "tb2.reg", whole);
    const kit::RunResult run = kit::RunLauncher(folder_);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0].text,
              "Die Datei tb1.reg ist besch\xe4" "digt und wurde nicht importiert; geladen wurde tb2.reg.");
    EXPECT_EQ(run.boxes[0].caption, "Wimzel");
    EXPECT_EQ(run.boxes[0].ownerClass, wimzel::TfrmWimzel::kFormClass);
    const std::vector<EditorCall> calls = EditorLog(folder_);
    ASSERT_FALSE(calls.empty());
    // The whole file holds nothing but the carried key, so it is imported directly under its own
    // name and no copy is made.
    EXPECT_EQ(calls[0], Import("tb2.reg", cwd_));
    const std::string seen = kit::ReadClientRecord(folder_).at("client");
    EXPECT_NE(seen.find("|Generation|1|" + kit::ToHex(kit::Text("two"))), std::string::npos) << seen;
    // Nothing of the damaged file may be mixed in: its readable part would combine the settings of
    // two sessions.
    EXPECT_EQ(seen.find("Signature"), std::string::npos) << seen;
    // Both files are kept: the rotation moved them up a generation before the export.
    EXPECT_EQ(kit::ReadFileBytes(folder_ + "tb2.reg"), cut);
    EXPECT_EQ(kit::ReadFileBytes(folder_ + "tb3.reg"), whole);
    EXPECT_NE(ExportText(kit::ReadFileBytes(folder_ + "tb1.reg")).find("\"Generation\"=\"two\""), std::string::npos);
}

// Name, size, stamp and content of every file in Folder.
std::string Listing(const std::string& folder) {
    std::string listing;
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((folder + "*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return listing;
    do {
        listing += std::string(data.cFileName) + "|" + std::to_string(data.nFileSizeLow) + "|" +
                   std::to_string(data.ftLastWriteTime.dwLowDateTime) + "|" +
                   kit::ReadFileBytes(folder + data.cFileName) + "\n";
    } while (FindNextFileA(find, &data));
    FindClose(find);
    return listing;
}

TEST_F(LauncherRun, StartedFromAnotherFolderTheRunWorksOnTheLaunchersOwnFiles) {
    const std::string carried = "REGEDIT4\r\n\r\n[" + kClientName + "]\r\n\"Signature\"=\"from the stick\"\r\n\r\n";
    kit::WriteFileBytes(folder_ + "tb1.reg", carried);
    kit::WriteFileBytes(folder_ + "bf1.reg", "REGEDIT4\r\n\r\n[" + kPluginName + "]\r\n\"Threshold\"=\"90\"\r\n\r\n");
    // Type 4 is REG_DWORD. The name contains "Left" and the value is an integer, so the run has a
    // window position to put into the snapshot file checked below.
    kit::WriteClientActions(folder_, {"set|" + kClientKey + "|Window Left|4|" + kit::ToHex(kit::Dword(77))});
    // Another drive, as a shortcut's "Start in" or a command prompt elsewhere gives it.
    const std::string elsewhere = "F:\\regfiles_elsewhere\\";
    kit::RemoveTree(elsewhere);
    ASSERT_TRUE(CreateDirectoryA(elsewhere.c_str(), nullptr));
    // A file with the name of generation 1 lies in the wrong folder. A launcher that looked in the
    // current directory would import or rotate it, and either would show.
    kit::WriteFileBytes(elsewhere + "tb1.reg", "not the stick's");
    const std::string before = Listing(elsewhere);
    kit::RunOptions options;
    options.currentDirectory = elsewhere;
    const kit::RunResult run = kit::RunLauncher(folder_, options);
    const std::string after = Listing(elsewhere);
    // The folder lies outside the scratch area, so it is removed before the first assertion that
    // could leave the test.
    kit::RemoveTree(elsewhere);
    ASSERT_FALSE(run.timedOut);
    EXPECT_TRUE(run.boxes.empty());
    const kit::Record record = kit::ReadClientRecord(folder_);
    EXPECT_NE(record.at("client").find("|Signature|1|" + kit::ToHex(kit::Text("from the stick"))), std::string::npos)
        << record.at("client");
    EXPECT_NE(record.at("plugin").find("|Threshold|"), std::string::npos) << record.at("plugin");
    EXPECT_EQ(record.at("cwd"), cwd_);
    EXPECT_EQ(kit::ReadFileBytes(folder_ + "tb2.reg"), carried);
    EXPECT_NE(ExportText(kit::ReadFileBytes(folder_ + "tb1.reg")).find("\"Signature\"=\"from the stick\""),
              std::string::npos);
    // The snapshot holds the one position as key, name and decimal value, ended by CR LF here. It
    // has to lie in the launcher's folder like the generations.
    EXPECT_EQ(kit::ReadFileBytes(folder_ + wimzel::SnapshotFileName()), kClientKey + "|Window Left|77\r\n");
    EXPECT_EQ(after, before) << "something was written to the current directory";
    EXPECT_EQ(EditorLog(folder_), (std::vector<EditorCall>{
                                      Import("tb1.reg", cwd_),
                                      Import("bf1.reg", cwd_),
                                      Export("/e", "tb1.reg", kClientKey, cwd_),
                                      Export("/e", "bf1.reg", kPluginKey, cwd_),
                                  }));
}

}  // namespace

// A newest generation another program holds shut is not a damaged one: no older generation is imported in its
// place (its export would push this one's settings out of the newest file); the run ends with the import's
// error, the host's keys back and every generation as it was.
TEST_F(LauncherRun, NewestGenerationHeldByAnotherProgramEndsTheRunAndStandsInForNothing) {
    // The host's own value is laid so that the test can see it backed up and put back, even though
    // the run ends before the client starts.
    kit::SetValue(kClientKey, "HostSetting", REG_SZ, std::string("host", 5));
    const std::string clientHost = kit::DumpTreeRelative(HKEY_CURRENT_USER, kClientKey);
    const std::string newest = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\RIT\\The Bat!]\r\n\"Generation\"=\"1\"\r\n\r\n";
    const std::string older = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\RIT\\The Bat!]\r\n\"Generation\"=\"2\"\r\n\r\n";
    kit::WriteFileBytes(folder_ + "tb1.reg", newest);
    kit::WriteFileBytes(folder_ + "tb2.reg", older);
    kit::RunResult run;
    {
        // A share mode of 0 refuses every other open of the file while the handle is held, reading
        // included. The launcher can see that the file exists but not what is in it.
        const HANDLE held = CreateFileA((folder_ + "tb1.reg").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        run = kit::RunLauncher(folder_);
        // The handle is closed before the checks, since tb1.reg is read again below and that would
        // be refused as well.
        CloseHandle(held);
    }
    ASSERT_FALSE(run.timedOut);
    ASSERT_EQ(run.boxes.size(), 1u);
    // The message names the file that could not be opened instead of calling it damaged, because
    // closing the other program is all that the user has to do.
    EXPECT_EQ(run.boxes[0].text, std::string(wimzel::texts::kImportFailedClient) + "\r" +
                                     wimzel::FormatMessageText(wimzel::texts::kFileNotOpened, "tb1.reg"));
    EXPECT_FALSE(kit::PathExists(folder_ + "standin-record.txt")) << "the client was started";
    EXPECT_TRUE(EditorLog(folder_).empty()) << "the editor was started";
    // Neither the import nor the rotation ran: both generations are where they were, so the next
    // start finds the newest one first again.
    EXPECT_EQ(kit::ReadFileBytes(folder_ + "tb1.reg"), newest);
    EXPECT_EQ(kit::ReadFileBytes(folder_ + "tb2.reg"), older);
    EXPECT_EQ(kit::DumpTreeRelative(HKEY_CURRENT_USER, kClientKey), clientHost);
}
