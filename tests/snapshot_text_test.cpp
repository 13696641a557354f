// The snapshot's text rules: name filter, line fields, the client-tree guard and data conversion.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "transfer/snapshot_text.h"

namespace {

using namespace wimzel;

// Letter case doesn't matter, but a fragment must be whole and unbroken: "To p" and "Lef" fail.
// "Window Title" fails as well, so "window width" passes on more than its first word.
TEST(SnapshotText, NameFilter) {
    const struct {
        std::string name;
        bool passes;
    } cases[] = {
        {"WindowLeft", true},
        {"Main Left Edge", true},
        {"TOP", true},
        {"window width", true},
        {"Stop Words", true},  // a fragment anywhere in the name counts
        {"fINDER cOLUMNS eX", true},
        {"CC Columns", true},
        {"Zoomed", true},
        {"", false},
        {"Colour", false},
        {"Window Title", false},
        {"To p", false},
        {"Lef", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsPositionValueName(c.name), c.passes) << c.name;
}

// Two bars are what makes a line: "\\k|n|" parses with empty data, while "\\k|n" is refused.
// Fields after the third are dropped, and empty ones are accepted, even all three.
TEST(SnapshotText, LineFields) {
    const struct {
        std::string line;
        bool parsed;
        SnapshotLine entry;
    } cases[] = {
        {"\\Software\\RIT\\The Bat!|Top|5", true, {"\\Software\\RIT\\The Bat!", "Top", "5"}},
        {"\\k|n|1,2,3", true, {"\\k", "n", "1,2,3"}},
        {"\\k|n|", true, {"\\k", "n", ""}},
        {"||", true, {"", "", ""}},
        {"\\k|n|7|extra|fields", true, {"\\k", "n", "7"}},
        {"", false, {}},
        {"\\k|n", false, {}},
        {"\\k", false, {}},
        {"|", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Filled beforehand so that a field the parser leaves untouched shows up: for "\\k|n|" the
        // data has to change from "old" to "".
        SnapshotLine entry{"old", "old", "old"};
        EXPECT_EQ(ParseSnapshotLine(c.line, entry), c.parsed);
        // What a refused line leaves in the entry is not checked, so nothing here lets a caller
        // rely on it.
        if (!c.parsed) continue;
        EXPECT_EQ(entry.keyPath, c.entry.keyPath);
        EXPECT_EQ(entry.name, c.entry.name);
        EXPECT_EQ(entry.data, c.entry.data);
    }
}

TEST(SnapshotText, FormattedLineParsesBack) {
    SnapshotLine entry;
    // Stops the test on failure, since the fields below mean nothing unless the line parsed.
    ASSERT_TRUE(ParseSnapshotLine(FormatSnapshotLine("\\Software\\RIT\\The Bat!\\Sub", "Window Left", "-1"), entry));
    EXPECT_EQ(entry.keyPath, "\\Software\\RIT\\The Bat!\\Sub");
    EXPECT_EQ(entry.name, "Window Left");
    EXPECT_EQ(entry.data, "-1");
}

// The client's key has to end where the path ends or at a backslash, so "The Bat!Other" and the
// backup key beside it stay outside despite the shared prefix. Case is ignored, and exactly one
// leading backslash is required.
TEST(SnapshotText, ClientTreeGuard) {
    const struct {
        std::string path;
        bool inside;
    } cases[] = {
        {"\\Software\\RIT\\The Bat!", true},
        {"\\Software\\RIT\\The Bat!\\Options", true},
        {"\\SOFTWARE\\rit\\the bat!\\Options\\Deep", true},
        {"\\Software\\RIT\\The Bat!\\", true},
        {"\\Software\\RIT\\The Bat!Other", false},
        {"\\Software\\RIT\\The Bat", false},
        {"\\Software\\RIT", false},
        {"\\Software\\Bayes Filter Plugin", false},
        {"\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", false},
        {"\\Software\\RIT\\The Bat!_Wimzel_Backup", false},
        {"Software\\RIT\\The Bat!", false},
        {"\\\\Software\\RIT\\The Bat!", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsInClientTree(c.path), c.inside) << c.path;
}

// Decimal text must fit a signed 32-bit value, while hex gives the raw 32 bits: "2147483648" falls
// back to 0 but "$FFFFFFFF" is -1. Leading spaces are skipped, trailing ones spoil the number, and
// a sign doesn't go with hex. A result of 0 therefore doesn't tell bad data from a real zero.
TEST(SnapshotText, IntegerData) {
    const struct {
        std::string data;
        int32_t value;
    } cases[] = {
        {"0", 0},
        {"-1", -1},
        {"-5", -5},
        {"+7", 7},
        {"   12", 12},
        {"  -12", -12},
        {"007", 7},
        {"$ff", 255},
        {"0XFF", 255},
        {"0xAbC", 0xABC},
        {"x7fffffff", INT32_MAX},
        {"X80000000", INT32_MIN},
        {"$FFFFFFFF", -1},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        // Everything below falls back to 0.
        {"2147483648", 0},
        {"-2147483649", 0},
        {"$123456789", 0},
        {"$", 0},
        {"0x", 0},
        {"+$1", 0},
        {"-0x1", 0},
        {"12abc", 0},
        {"12 ", 0},
        {"1 2", 0},
        {"+", 0},
        {"", 0},
        {"   ", 0},
        {"$fg", 0},
    };
    for (const auto& c : cases) {
        // No row has a comma, so even malformed text counts as an integer.
        EXPECT_FALSE(IsBinaryData(c.data)) << c.data;
        EXPECT_EQ(IntegerFromData(c.data), c.value) << "'" << c.data << "'";
    }
}

// Pieces are one more than the commas, so "," gives two zero bytes, yet empty data gives none.
TEST(SnapshotText, BinaryData) {
    const struct {
        std::string data;
        // Rows with a zero byte pass an explicit length, as a plain literal would end there.
        std::string bytes;
    } cases[] = {
        {"12,0,255", std::string("\x0c\x00\xff", 3)},
        {"256,-1", std::string("\x00\xff", 2)},  // low 8 bits of each piece
        {"1,,x", std::string("\x01\x00\x00", 3)},
        {",", std::string(2, '\0')},
        {"1,2,", std::string("\x01\x02\x00", 3)},
        {"$ff,0x10", "\xff\x10"},
        {"7", "\x07"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(BytesFromData(c.data), c.bytes) << c.data;
    EXPECT_TRUE(IsBinaryData("12,0,255"));
    EXPECT_TRUE(IsBinaryData(","));
}

// A single byte is written without a comma and looks like an integer. Only the exact form
// DataFromBytes would write qualifies: "255" does, "0255" and "$ff" don't.
TEST(SnapshotText, DataThatOneByteOrNoneGives) {
    for (const char* data : {"", "0", "7", "251", "255"}) EXPECT_TRUE(CouldBeShortBinary(data)) << data;
    for (const char* data : {"256", "-5", "70000", "-1", "$ff", " 7", "7 ", "1,2", "abc", "0255"})
        EXPECT_FALSE(CouldBeShortBinary(data)) << data;
}

TEST(SnapshotText, BytesToDataAndBack) {
    EXPECT_EQ(DataFromBytes(""), "");
    EXPECT_EQ(DataFromBytes("\x05"), "5");
    EXPECT_EQ(DataFromBytes(std::string("\x0c\x00\xff", 3)), "12,0,255");
    // Covers zero and the bytes from 128 up, which must come out as 128 to 255 even where char is
    // signed.
    std::string every;
    for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
    EXPECT_EQ(BytesFromData(DataFromBytes(every)), every);
}

}  // namespace
