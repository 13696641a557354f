// What an import hands the registry editor: the section rule and the completeness rule on small files of
// both encodings, then the choice of generation and the checked copy on files in the launcher folder.
#include "transfer/import_check.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "support/files.h"
#include "support/user_texts.h"
#include "tests/kit/kit.h"
#include "transfer/regfiles.h"

namespace {

const std::string kClient = "HKEY_CURRENT_USER\\Software\\RIT\\The Bat!";
const std::string kPlugin = "HKEY_CURRENT_USER\\Software\\Bayes Filter Plugin";
const std::string kAnsi = "REGEDIT4\r\n\r\n";
const std::string kWideHeader = "Windows Registry Editor Version 5.00\r\n\r\n";

// A UTF-16LE file as the editor writes it, from text of single-byte characters.
std::string Wide(const std::string& text) {
    std::string bytes = "\xff\xfe";
    for (char c : text) bytes += std::string{c, '\0'};
    return bytes;
}

// Text of single-byte characters back from UTF-16LE without a mark.
std::string Narrow(const std::string& units) {
    std::string text;
    for (std::size_t i = 0; i + 1 < units.size(); i += 2) text += units[i];
    return text;
}

std::string Section(const std::string& line, const std::string& body = "\"A\"=\"1\"\r\n\r\n") {
    return line + "\r\n" + body;
}

struct Case {
    const char* name;
    std::string file;  // ANSI text; also checked as UTF-16 when Both is set
    std::string key;
    std::vector<std::string> named;  // the parts left out, by their first line
    std::size_t count;               // how many parts are left out
    std::string inside;              // what the copy holds when something is left out
    bool both = true;
};

std::vector<Case> Cases() {
    const std::string own = Section("[" + kClient + "]");
    const std::string speller = Section("[" + kClient + "\\Speller]", "\"Dictionary\"=\"E:\\\\de.dic\"\r\n\r\n");
    std::vector<Case> cases = {
        {"the key itself and a sub-key", kAnsi + own + speller, kClient, {}, 0, ""},
        {"the backup sibling",
         kAnsi + own + Section("[" + kClient + "_Wimzel_Backup]") + speller,
         kClient,
         {"[" + kClient + "_Wimzel_Backup]"},
         1,
         kAnsi + own + speller},
        {"a sibling with the same beginning",
         kAnsi + Section("[" + kClient + "x]") + own,
         kClient,
         {"[" + kClient + "x]"},
         1,
         kAnsi + own},
        {"a sibling behind the last ']'",
         kAnsi + own + Section("[" + kClient + "]x]"),
         kClient,
         {"[" + kClient + "]x]"},
         1,
         kAnsi + own},
        {"a sub-key with a ']' in its name", kAnsi + Section("[" + kClient + "\\a]b]"), kClient, {}, 0, ""},
        {"a key line without ']'", kAnsi + own + Section("[" + kClient), kClient, {"[" + kClient}, 1, kAnsi + own},
        {"other roots and the short root names",
         kAnsi + Section("[HKEY_LOCAL_MACHINE\\Software\\RIT\\The Bat!]") + Section("[HKCU\\Software\\RIT\\The Bat!]") +
             own + Section("[HKEY_USERS\\.DEFAULT\\Software\\RIT\\The Bat!]") +
             Section("[HKEY_CURRENT_USERS\\Software\\RIT\\The Bat!]"),
         kClient,
         {"[HKEY_LOCAL_MACHINE\\Software\\RIT\\The Bat!]", "[HKCU\\Software\\RIT\\The Bat!]",
          "[HKEY_USERS\\.DEFAULT\\Software\\RIT\\The Bat!]", "[HKEY_CURRENT_USERS\\Software\\RIT\\The Bat!]"},
         4,
         kAnsi + own},
        {"deletion lines inside and outside",
         kAnsi + own + Section("[-" + kClient + "\\Old]", "") +
             Section("[-HKEY_CURRENT_USER\\Software\\AccTest\\Existing]", "\r\n"),
         kClient,
         {"[-HKEY_CURRENT_USER\\Software\\AccTest\\Existing]"},
         1,
         kAnsi + own + Section("[-" + kClient + "\\Old]", "")},
        {"letter case", kAnsi + Section("[hkey_current_user\\SOFTWARE\\rit\\the bat!\\Speller]"), kClient, {}, 0, ""},
        {"leading blanks of every kind",
         kAnsi + own + Section(" \t[HKEY_CURRENT_USER\\Software\\AccTest\\Planted]") +
             Section("\x0c\xa0[HKEY_CURRENT_USER\\Software\\AccTest\\Blank]"),
         kClient,
         {"[HKEY_CURRENT_USER\\Software\\AccTest\\Planted]", "[HKEY_CURRENT_USER\\Software\\AccTest\\Blank]"},
         2,
         kAnsi + own},
        {"a key line with blanks before it, inside",
         kAnsi + Section("  [" + kClient + "\\Speller]"),
         kClient,
         {},
         0,
         ""},
        {"a '[' inside a value line",
         kAnsi + Section("[" + kClient + "]", "\"A\"=\"[HKEY_LOCAL_MACHINE\\\\X]\"\r\n"),
         kClient,
         {},
         0,
         ""},
        {"hex continuation lines",
         kAnsi + Section("[" + kClient + "]", "\"B\"=hex:01,02,\\\r\n  03,04,\\\r\n  05\r\n"),
         kClient,
         {},
         0,
         ""},
        {"a continuation line that opens a key outside",
         kAnsi +
             Section("[" + kClient + "]",
                     "\"B\"=hex:01,\\\r\n  [HKEY_CURRENT_USER\\Software\\AccTest\\Hex]\r\n\"C\"=\"1\"\r\n") +
             speller,
         kClient,
         {"[HKEY_CURRENT_USER\\Software\\AccTest\\Hex]"},
         1,
         kAnsi + "[" + kClient + "]\r\n\"B\"=hex:01,\\\r\n" + speller},
        {"a file with no section at all", kAnsi, kClient, {}, 0, ""},
        {"random text without a key line", "no registry file\r\n\"A\"=\"1\"\r\n", kClient, {}, 0, ""},
        {"the plug-in's file naming the client's key",
         kAnsi + Section("[" + kPlugin + "]") + Section("[" + kClient + "\\FromPlugin]"),
         kPlugin,
         {"[" + kClient + "\\FromPlugin]"},
         1,
         kAnsi + Section("[" + kPlugin + "]")},
        {"the plug-in's backup sibling",
         kAnsi + Section("[" + kPlugin + "_Wimzel_Backup]"),
         kPlugin,
         {"[" + kPlugin + "_Wimzel_Backup]"},
         1,
         kAnsi},
        // The registry takes ".." as a name like any other: such a key stays below the carried key.
        {"'..' below the key", kAnsi + Section("[" + kClient + "\\..\\..\\AccTest]"), kClient, {}, 0, ""},
        {"more parts left out than are named",
         kAnsi + own + Section("[HKEY_CURRENT_USER\\A1]") + Section("[HKEY_CURRENT_USER\\A2]") +
             Section("[HKEY_CURRENT_USER\\A3]") + Section("[HKEY_CURRENT_USER\\A4]") +
             Section("[HKEY_CURRENT_USER\\A5]") + Section("[HKEY_CURRENT_USER\\A6]") +
             Section("[HKEY_CURRENT_USER\\A7]") + speller,
         kClient,
         {"[HKEY_CURRENT_USER\\A1]", "[HKEY_CURRENT_USER\\A2]", "[HKEY_CURRENT_USER\\A3]", "[HKEY_CURRENT_USER\\A4]",
          "[HKEY_CURRENT_USER\\A5]"},
         7,
         kAnsi + own + speller},
        // After a NUL the editor drops the rest of what it has read, so the next text it reads starts a line of
        // its own wherever it begins: a key line may hide in what reads here as a value.
        {"a line holding a NUL, with a key line hidden behind it",
         kAnsi + own + std::string("\0", 1) + "\r\n\"x\"=\"" + std::string(64, ' ') +
             "[HKEY_CURRENT_USER\\Software\\AccTest\\Hidden]\"\r\n\"Run\"=\"evil\"\r\n" + speller,
         kClient,
         {"?"},
         1,
         kAnsi + own + speller},
        {"a NUL inside a key's values",
         kAnsi + Section("[" + kClient + "]", std::string("\"A\"=\"x") + '\0' + "y\"\r\n\"B\"=\"2\"\r\n"),
         kClient,
         {std::string("\"A\"=\"x?y\"")},
         1,
         kAnsi + "[" + kClient + "]\r\n"},
        // The editor's oldest form writes HKEY_CLASSES_ROOT from lines without brackets.
        {"the oldest form",
         "REGEDIT\r\nHKEY_CLASSES_ROOT\\.wimzel = x\r\n\r\n" + own,
         kClient,
         {"HKEY_CLASSES_ROOT\\.wimzel = x", "[" + kClient + "]", "\"A\"=\"1\""},
         3,
         "REGEDIT\r\n"},
        {"the oldest form in other letters after blank lines",
         "\r\n  regedit \r\nHKEY_CLASSES_ROOT\\.wimzel = x\r\n",
         kClient,
         {"HKEY_CLASSES_ROOT\\.wimzel = x"},
         1,
         "\r\n  regedit \r\n"},
        {"a header the editor imports nothing of",
         "REGEDIT5\r\n" + own,
         kClient,
         {"[" + kClient + "]", "\"A\"=\"1\""},
         2,
         "REGEDIT5\r\n"},
        {"the oldest form's header alone", "REGEDIT\r\n\r\n", kClient, {}, 0, ""},
        {"line breaks CR, LF and CR LF",
         "REGEDIT4\r[" + kClient + "]\n\"A\"=\"1\"\r[HKEY_CURRENT_USER\\X]\n\"B\"=\"2\"\r\n",
         kClient,
         {"[HKEY_CURRENT_USER\\X]"},
         1,
         "REGEDIT4\r[" + kClient + "]\n\"A\"=\"1\"\r"},
        {"a file without a final line break",
         kAnsi + own + "[HKEY_CURRENT_USER\\X]",
         kClient,
         {"[HKEY_CURRENT_USER\\X]"},
         1,
         kAnsi + own},
    };
    return cases;
}

TEST(ImportCheck, SectionsInsideTheKeyAreKeptAndEverythingElseIsLeftOut) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const wimzel::ImportCheck ansi = wimzel::CheckImport(c.file, c.key);
        EXPECT_FALSE(ansi.wide);
        EXPECT_EQ(ansi.leftOutCount, c.count);
        EXPECT_EQ(ansi.named, c.named);
        EXPECT_EQ(ansi.inside, c.count ? c.inside : "");
        if (!c.both) continue;
        SCOPED_TRACE("as UTF-16");
        const std::string header = "REGEDIT4\r\n";
        std::string text = c.file, inside = c.inside;
        if (text.compare(0, header.size(), header) == 0) text = kWideHeader.substr(0, 38) + text.substr(header.size());
        if (inside.compare(0, header.size(), header) == 0)
            inside = kWideHeader.substr(0, 38) + inside.substr(header.size());
        const wimzel::ImportCheck wide = wimzel::CheckImport(Wide(text), c.key);
        EXPECT_TRUE(wide.wide);
        EXPECT_EQ(wide.leftOutCount, c.count);
        std::vector<std::string> named;
        for (const std::string& name : wide.named) named.push_back(Narrow(name));
        EXPECT_EQ(named, c.named);
        EXPECT_EQ(wide.inside, c.count ? Wide(inside) : "");
    }
}

TEST(ImportCheck, UnicodeTextIsKeptAsItStandsAndNamedInItsOwnEncoding) {
    // A value and a key outside whose names are no ASCII, and a letter that only looks like one of the key's.
    const std::string own =
        Wide(kWideHeader + "[" + kClient + "]\r\n\"A\"=\"") + std::string("\x16\x04", 2) + Wide("\"\r\n").substr(2);
    const std::string outside = Wide("[HKEY_CURRENT_USER\\Software\\").substr(2) + std::string("\x1f\x04\x30\x04", 4) +
                                Wide("]\r\n\"B\"=\"1\"\r\n").substr(2);
    // "The Bat" with a Cyrillic letter a (U+0430) in place of the "a".
    const std::string lookalike = Wide("[HKEY_CURRENT_USER\\Software\\RIT\\The B").substr(2) +
                                  std::string("\x30\x04", 2) + Wide("t!]\r\n").substr(2);
    const wimzel::ImportCheck check = wimzel::CheckImport(own + outside + lookalike + "\x41", kClient);
    EXPECT_EQ(check.leftOutCount, 2u);
    ASSERT_EQ(check.named.size(), 2u);
    EXPECT_EQ(check.named[0], Wide("[HKEY_CURRENT_USER\\Software\\").substr(2) + std::string("\x1f\x04\x30\x04", 4) +
                                  Wide("]").substr(2));
    EXPECT_EQ(check.inside, own) << "the half unit at the end goes with the part left out";
    EXPECT_EQ(wimzel::CheckImport(own + "\x41", kClient).leftOutCount, 0u);
}

TEST(ImportCheck, CompleteOnlyWithHeaderFirstKeyAndFinalLineBreak) {
    const std::string ansi = kAnsi + Section("[" + kClient + "]") + Section("[" + kClient + "\\Speller]");
    const std::string unicode = kWideHeader + Section("[" + kClient + "]");
    struct Complete {
        const char* name;
        std::string bytes;
        bool complete;
    };
    const Complete cases[] = {
        {"REGEDIT4 file", ansi, true},
        {"UTF-16 file", Wide(unicode), true},
        {"key in other letters, lines ending in LF", "REGEDIT4\n\n[hkey_current_user\\software\\rit\\the bat!]\n",
         true},
        {"cut inside the last line", ansi.substr(0, ansi.size() - 5), false},
        {"cut inside the first key line", ansi.substr(0, kAnsi.size() + 10), false},
        {"UTF-16 cut inside a character", Wide(unicode).substr(0, Wide(unicode).size() - 1), false},
        {"UTF-16 cut inside the last line", Wide(unicode.substr(0, unicode.size() - 6)), false},
        {"empty", "", false},
        {"header only", "REGEDIT4\r\n", false},
        {"random text", "x\x93\x11[ no registry file ]\r\n\r\n", false},
        {"a sub-key first", kAnsi + Section("[" + kClient + "\\Speller]"), false},
        {"another key first", kAnsi + Section("[HKEY_CURRENT_USER\\Software\\Other]") + Section("[" + kClient + "]"),
         false},
        {"the plug-in's key", kAnsi + Section("[" + kPlugin + "]"), false},
        {"the oldest form", "REGEDIT\r\n[" + kClient + "]\r\n", false},
        {"UTF-16 text without its mark", Wide(unicode).substr(2), false},
    };
    for (const Complete& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wimzel::IsCompleteImport(c.bytes, kClient), c.complete);
    }
}

// ---------------------------------------------------------------------------------------------------
// The plan of an import, on files in the launcher folder (this program's folder)

class PlanImportTest : public ::testing::Test {
protected:
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }
    void Clear() const {
        for (int n = 1; n <= 5; ++n) DeleteFileA(Path("tb" + std::to_string(n) + ".reg").c_str());
    }
    std::string Path(const std::string& name) const { return folder_ + name; }
    void Write(const std::string& name, const std::string& bytes) const { kit::WriteFileBytes(Path(name), bytes); }

    const std::string folder_ = wimzel::LauncherFolder();
    const std::string whole_ = kAnsi + Section("[" + kClient + "]");
};

TEST_F(PlanImportTest, AWholeFileInsideGoesToTheEditorAsItStands) {
    Write("tb1.reg", whole_);
    const wimzel::ImportPlan plan = wimzel::PlanImport(wimzel::kClientSet);
    EXPECT_EQ(plan.file, "tb1.reg");
    EXPECT_EQ(plan.parameters, "/s tb1.reg");
    EXPECT_EQ(plan.warning, "");
    EXPECT_EQ(plan.copy.path(), "");
}

TEST_F(PlanImportTest, ADamagedFileGivesWayToTheNewestWholeOlderGeneration) {
    const std::string cut = whole_.substr(0, whole_.size() - 4);
    struct Generations {
        const char* name;
        std::vector<std::string> files;  // tb1.reg to tb5.reg; empty text: no such file
        const char* imported;
        bool throughCopy;
    };
    const Generations cases[] = {
        {"cut, generation 2 whole", {cut, whole_}, "tb2.reg", false},
        {"empty, 2 missing, 3 cut, 4 whole", {"\x01", "", cut, whole_, whole_ + "\r\n"}, "tb4.reg", false},
        {"cut, only 5 whole and holding a key outside",
         {cut, cut, cut, cut, whole_ + Section("[HKEY_CURRENT_USER\\X]")},
         "tb5.reg",
         true},
    };
    for (const Generations& c : cases) {
        SCOPED_TRACE(c.name);
        Clear();
        for (std::size_t n = 0; n < c.files.size(); ++n)
            if (!c.files[n].empty())
                Write("tb" + std::to_string(n + 1) + ".reg", c.files[n] == "\x01" ? "" : c.files[n]);
        const wimzel::ImportPlan plan = wimzel::PlanImport(wimzel::kClientSet);
        EXPECT_EQ(plan.file, c.imported);
        std::string warning =
            "Die Datei tb1.reg ist besch\xe4"
            "digt und wurde nicht importiert; geladen wurde " +
            std::string(c.imported) + ".";
        if (c.throughCopy) {
            warning += "\r\rDie Datei " + std::string(c.imported) +
                       " enth\xe4lt Eintr\xe4ge au\xdf"
                       "erhalb von " +
                       kClient + "; sie wurden nicht importiert:\r[HKEY_CURRENT_USER\\X]";
            EXPECT_EQ(plan.parameters, "/s \"" + plan.copy.path() + "\"");
            EXPECT_EQ(kit::ReadFileBytes(plan.copy.path()), whole_);
        } else {
            EXPECT_EQ(plan.parameters, "/s " + std::string(c.imported));
        }
        EXPECT_EQ(plan.warning, warning);
        EXPECT_EQ(kit::ReadFileBytes(Path("tb1.reg")), c.files[0] == "\x01" ? "" : c.files[0])
            << "the damaged file stays";
    }
}

TEST_F(PlanImportTest, WithoutAWholeGenerationTheDamagedFileIsImportedAsFarAsItGoes) {
    const std::string damagedText =
        "Die Datei tb1.reg ist besch\xe4"
        "digt, und es gibt keine vollst\xe4ndige \xe4ltere Fassung. Importiert wurde, "
        "was lesbar ist.";
    struct Damaged {
        const char* name;
        std::string bytes;
        std::string parameters;  // "copy" for a checked copy
        std::string more;        // what the box says after the damage
    };
    const Damaged cases[] = {
        {"zero bytes", "", "/s tb1.reg", ""},
        {"random text", "\x93\x11 no registry file\r\n\"A\"=\"1\"", "/s tb1.reg", ""},
        {"cut inside its last line", whole_.substr(0, whole_.size() - 4), "/s tb1.reg", ""},
        {"cut, with a key outside", whole_ + "[HKEY_CURRENT_USER\\Software\\AccTest\\Planted]\r\n\"Run", "copy",
         "\r\rDie Datei tb1.reg enth\xe4lt Eintr\xe4ge au\xdf"
         "erhalb von " +
             kClient + "; sie wurden nicht importiert:\r[HKEY_CURRENT_USER\\Software\\AccTest\\Planted]"},
    };
    for (const Damaged& c : cases) {
        SCOPED_TRACE(c.name);
        Clear();
        Write("tb1.reg", c.bytes);
        Write("tb2.reg", "REGEDIT4\r\n\r\n[" + kPlugin + "]\r\n");  // whole, but of another key
        const wimzel::ImportPlan plan = wimzel::PlanImport(wimzel::kClientSet);
        EXPECT_EQ(plan.file, "tb1.reg");
        EXPECT_EQ(plan.parameters, c.parameters == "copy" ? "/s \"" + plan.copy.path() + "\"" : c.parameters);
        EXPECT_EQ(plan.warning, damagedText + c.more);
    }
}

TEST_F(PlanImportTest, TheCheckedCopyIsUniqueBesideTheStickFilesAndGoesWithThePlan) {
    const std::vector<std::string> before = kit::CheckedImportCopies(wimzel::LauncherFolder());
    const std::string file = whole_ + Section("[HKEY_CURRENT_USER\\Software\\AccTest\\Planted]");
    Write("tb1.reg", file);
    {
        const wimzel::ImportPlan first = wimzel::PlanImport(wimzel::kClientSet);
        const wimzel::ImportPlan second = wimzel::PlanImport(wimzel::kClientSet);
        EXPECT_EQ(first.copy.path().rfind(wimzel::LauncherFolder(), 0), 0u) << first.copy.path();
        EXPECT_NE(first.copy.path(), second.copy.path());
        EXPECT_EQ(kit::ReadFileBytes(first.copy.path()), whole_);
        EXPECT_EQ(kit::ReadFileBytes(second.copy.path()), whole_);
        EXPECT_EQ(first.warning,
                  "Die Datei tb1.reg enth\xe4lt Eintr\xe4ge au\xdf"
                  "erhalb von " +
                      kClient + "; sie wurden nicht importiert:\r[HKEY_CURRENT_USER\\Software\\AccTest\\Planted]");
        EXPECT_EQ(kit::CheckedImportCopies(wimzel::LauncherFolder()).size(), before.size() + 2);
    }
    EXPECT_EQ(kit::CheckedImportCopies(wimzel::LauncherFolder()), before) << "a copy was left behind";
    EXPECT_EQ(kit::ReadFileBytes(Path("tb1.reg")), file) << "the file itself stays as it is";
}

TEST_F(PlanImportTest, TheWarningCountsWhatItDoesNotName) {
    std::string file = whole_;
    for (int i = 1; i <= 8; ++i) file += Section("[HKEY_LOCAL_MACHINE\\K" + std::to_string(i) + "]");
    Write("tb1.reg", file);
    const wimzel::ImportPlan plan = wimzel::PlanImport(wimzel::kClientSet);
    EXPECT_EQ(plan.warning,
              "Die Datei tb1.reg enth\xe4lt Eintr\xe4ge au\xdf"
              "erhalb von " +
                  kClient +
                  "; sie wurden nicht importiert:\r[HKEY_LOCAL_MACHINE\\K1]\r[HKEY_LOCAL_MACHINE\\K2]\r"
                  "[HKEY_LOCAL_MACHINE\\K3]\r[HKEY_LOCAL_MACHINE\\K4]\r[HKEY_LOCAL_MACHINE\\K5]\r"
                  "und 3 weitere");
}

}  // namespace
