// The pure text rules: drive rebasing, the drive of a module path, integer text, line splitting and the stick's
// file.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "support/text.h"
#include "transfer/stick_id.h"

namespace {

using wimzel::DriveOfPath;
using wimzel::FolderOfPath;
using wimzel::IntegerTextOr;
using wimzel::IntegerToText;
using wimzel::JoinLinesCrLf;
using wimzel::QualifiesForRebase;
using wimzel::RebasedPath;
using wimzel::SplitLines;
using wimzel::TryParseIntegerText;

// What the phases make of a path: the rebased text, or the path itself when it does not qualify.
std::string Rebase(const std::string& path, const std::string& drive) {
    return QualifiesForRebase(path) ? RebasedPath(path, drive) : path;
}

TEST(RebaseRule, TableOfPathsAndLauncherDrives) {
    struct Case {
        std::string path;
        bool qualifies;
        std::string onLetter, onShare, onNothing;  // launcher on F:, on \\server\share, without a drive
    };
    const Case cases[] = {
        {"E:\\Mail\\Inbox", true, "F:\\Mail\\Inbox", "\\\\server\\share\\Mail\\Inbox", "\\Mail\\Inbox"},
        {"F:\\Mail\\Inbox", true, "F:\\Mail\\Inbox", "\\\\server\\share\\Mail\\Inbox", "\\Mail\\Inbox"},
        {"e:\\mail", true, "F:\\mail", "\\\\server\\share\\mail", "\\mail"},
        {"C:", true, "F:", "\\\\server\\share", ""},
        {"1:abc", true, "F:abc", "\\\\server\\shareabc", "abc"},
        {" :x", true, "F:x", "\\\\server\\sharex", "x"},
        {"E::x", true, "F::x", "\\\\server\\share:x", ":x"},
        {"::x", false, "::x", "::x", "::x"},
        {"ab:c", false, "ab:c", "ab:c", "ab:c"},
        {"", false, "", "", ""},
        {"E", false, "E", "E", "E"},
        {":", false, ":", ":", ":"},
        {"Mail\\Inbox", false, "Mail\\Inbox", "Mail\\Inbox", "Mail\\Inbox"},
        {"\\\\host\\share\\Mail", false, "\\\\host\\share\\Mail", "\\\\host\\share\\Mail", "\\\\host\\share\\Mail"},
        {"\\Mail:x", false, "\\Mail:x", "\\Mail:x", "\\Mail:x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("path \"" + c.path + "\"");
        EXPECT_EQ(QualifiesForRebase(c.path), c.qualifies);
        EXPECT_EQ(Rebase(c.path, "F:"), c.onLetter);
        EXPECT_EQ(Rebase(c.path, "\\\\server\\share"), c.onShare);
        EXPECT_EQ(Rebase(c.path, ""), c.onNothing);
    }
}

// The same rule on UTF-16 text: every code-page case above gives the same, character for character, and a
// character outside the code page, a surrogate pair included, counts as one character.
TEST(RebaseRule, WideTextFollowsTheSameRule) {
    auto wide = [](const std::string& text) { return std::wstring(text.begin(), text.end()); };
    auto rebase = [](const std::wstring& path, const std::wstring& drive) {
        return QualifiesForRebase(path) ? RebasedPath(path, drive) : path;
    };
    for (const char* path : {"E:\\Mail\\Inbox", "C:", "1:abc", " :x", "E::x", "::x", "ab:c", "", "E", ":",
                             "\\\\host\\share\\Mail", "\\Mail:x"})
        for (const char* drive : {"F:", "\\\\server\\share", ""}) {
            SCOPED_TRACE(std::string(path) + " on " + drive);
            EXPECT_EQ(QualifiesForRebase(wide(path)), QualifiesForRebase(std::string(path)));
            EXPECT_EQ(rebase(wide(path), wide(drive)), wide(Rebase(path, drive)));
        }
    const struct {
        std::wstring path, onLetter;
    } cases[] = {
        {L"E:\\\u041f\u043e\u0447\u0442\u0430\\adr.abd", L"F:\\\u041f\u043e\u0447\u0442\u0430\\adr.abd"},
        {L"E:\\\u0141ukasz\\TheBat.exe", L"F:\\\u0141ukasz\\TheBat.exe"},
        {L"E:\\\u30c7\u30fc\u30bf\\db", L"F:\\\u30c7\u30fc\u30bf\\db"},
        {L"\u0416:\\x", L"F:\\x"},
        {L"\xd835\xdc00:\\x", L"F:\\x"},         // one character, two code units
        {L"\xd835\xdc00\xd835\xdc01:x", L"\xd835\xdc00\xd835\xdc01:x"},  // the colon is the third character
        {L"\xd835:x", L"F:x"},                   // a lone high surrogate is one character
        {L"\xdc00:x", L"F:x"},                   // a lone low surrogate is one character
    };
    for (const auto& c : cases) EXPECT_EQ(rebase(c.path, L"F:"), c.onLetter);
}

TEST(LauncherPath, DriveAndFolderOfModulePaths) {
    struct Case {
        std::string path, drive, folder;
    };
    const Case cases[] = {
        {"F:\\Wimzel\\Wimzel.exe", "F:", "F:\\Wimzel\\"},
        {"f:\\Wimzel.exe", "f:", "f:\\"},
        {"\\\\server\\share\\Tools\\Wimzel\\Wimzel.exe", "\\\\server\\share", "\\\\server\\share\\Tools\\Wimzel\\"},
        {"\\\\server\\share\\Wimzel.exe", "\\\\server\\share", "\\\\server\\share\\"},
        {"\\\\server\\share", "\\\\server\\share", "\\\\server\\"},
        {"Wimzel.exe", "", ""},
        {"\\Wimzel\\Wimzel.exe", "", "\\Wimzel\\"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("path \"" + c.path + "\"");
        EXPECT_EQ(DriveOfPath(c.path), c.drive);
        EXPECT_EQ(FolderOfPath(c.path), c.folder);
    }
}

TEST(IntegerText, ConvertsOnlySignedDecimalOrPrefixedHexWithin32Bits) {
    const int32_t kFallback = -77;
    struct Case {
        std::string text;
        bool converts;
        int32_t value;
    };
    const Case cases[] = {
        {"3", true, 3},
        {"   3", true, 3},
        {"+3", true, 3},
        {"-3", true, -3},
        {"0", true, 0},
        {"-0", true, 0},
        {"007", true, 7},
        {"00000000000000000012", true, 12},
        {"2147483647", true, INT32_MAX},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"99999999999999999999999", false, 0},
        {"$3", true, 3},
        {"x3", true, 3},
        {"X3", true, 3},
        {"0x3", true, 3},
        {"0X3", true, 3},
        {"  $fF", true, 255},
        {"0x00000003", true, 3},
        {"$7FFFFFFF", true, INT32_MAX},
        {"$80000000", true, INT32_MIN},
        {"$FFFFFFFF", true, -1},
        {"$100000000", false, 0},
        {"0x000000003", false, 0},
        {"$", false, 0},
        {"0x", false, 0},
        {"-$3", false, 0},
        {"+0x3", false, 0},
        {"$ 3", false, 0},
        {"$3g", false, 0},
        {"00x3", false, 0},
        {"", false, 0},
        {"   ", false, 0},
        {"-", false, 0},
        {"+", false, 0},
        {"3 ", false, 0},
        {"3a", false, 0},
        {"\t3", false, 0},
        {"- 3", false, 0},
        {"1e3", false, 0},
        {"3.0", false, 0},
        {"abc", false, 0},
        {std::string("3\0", 2), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\"");
        int32_t value = 12345;
        EXPECT_EQ(TryParseIntegerText(c.text, value), c.converts);
        EXPECT_EQ(value, c.converts ? c.value : 12345) << "a failed conversion leaves the output alone";
        EXPECT_EQ(IntegerTextOr(c.text, kFallback), c.converts ? c.value : kFallback);
    }
}

TEST(IntegerText, WrittenInDecimalWithoutLeadingZeros) {
    const std::pair<int32_t, const char*> cases[] = {
        {0, "0"}, {7, "7"}, {-7, "-7"}, {2000000000, "2000000000"}, {INT32_MAX, "2147483647"},
        {INT32_MIN, "-2147483648"}};
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(IntegerToText(value), text);
        EXPECT_EQ(IntegerTextOr(IntegerToText(value), 1), value);
    }
}

TEST(StringListText, SplitsAndJoinsLines) {
    using Lines = std::vector<std::string>;
    const std::pair<std::string, Lines> splits[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\n", {"a"}},
        {"a\rb\nc\r\nd", {"a", "b", "c", "d"}},
        {"a\n\rb", {"a", "", "b"}},
        {"a\r\r\nb", {"a", "", "b"}},
        {"\n", {""}},
        {"\r\n\r\n", {"", ""}},
        {"a\n\n", {"a", ""}},
        {std::string("a\nb\0c\nd", 7), {"a", "b"}},
        {std::string("\0a", 2), {}},
    };
    for (const auto& [text, lines] : splits) {
        SCOPED_TRACE("text \"" + text + "\"");
        EXPECT_EQ(SplitLines(text), lines);
    }
    EXPECT_EQ(JoinLinesCrLf({}), "");
    EXPECT_EQ(JoinLinesCrLf({""}), "\r\n");
    EXPECT_EQ(JoinLinesCrLf({"a", "", "b"}), "a\r\n\r\nb\r\n");
}

// A run noted under an earlier id of the stick keeps it in a fifth field; a file of an earlier launcher, whose
// lines have four, reads as before.
TEST(StickFile, RunsKeepTheIdTheyWereNotedUnder) {
    const std::string id = "0123456789abcdef0123456789abcdef", earlier = "fedcba9876543210fedcba9876543210";
    struct Case {
        const char* what;
        std::string text;
        std::string started, runId;
    } cases[] = {
        {"a run of the id the stick bears", "Wimzel\r\nid=" + id + "\r\nruns=3\r\nrun=3|VM|root|31.12.2026 10:00\r\n",
         "31.12.2026 10:00", ""},
        {"a run of an earlier id", "Wimzel\r\nid=" + id + "\r\nruns=3\r\nrun=3|VM|root|31.12.2026 10:00|" + earlier +
         "\r\n", "31.12.2026 10:00", earlier},
        {"a last field that is no id stays part of the start",
         "Wimzel\r\nid=" + id + "\r\nruns=3\r\nrun=3|VM|root|a|b\r\n", "a|b", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        wimzel::StickFile file;
        ASSERT_TRUE(wimzel::ParseStickFile(c.text, file));
        ASSERT_EQ(file.underWay.size(), 1u);
        EXPECT_EQ(file.underWay[0].started, c.started);
        EXPECT_EQ(file.underWay[0].id, c.runId);
        wimzel::StickFile again;
        ASSERT_TRUE(wimzel::ParseStickFile(wimzel::FormatStickFile(file), again));
        EXPECT_EQ(again.underWay[0].id, c.runId);
        EXPECT_EQ(again.underWay[0].number, 3u);
    }
    // The id the stick bears is not written again as a run's.
    wimzel::StickFile file;
    file.id = id;
    file.underWay.push_back({1, "VM", "root", "31.12.2026 10:00", id});
    EXPECT_EQ(wimzel::FormatStickFile(file), "Wimzel\r\nid=" + id + "\r\nruns=0\r\nrun=1|VM|root|31.12.2026 10:00\r\n");
}

}  // namespace
