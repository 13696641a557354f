// The text side of the window-position snapshot: which names count as geometry, how a line splits
// into its fields and how a value's data reads and writes. Nothing here needs Windows.
#pragma once

#include <cstdint>
#include <string>

namespace wimzel {

// Name fragments that mark a value as window geometry, in the order they are tried.
extern const char* const PositionValueNames[16];

// Name holds a fragment, with only the letters a to z compared without regard to case.
bool IsPositionValueName(const std::string& name);

// One snapshot line: key path, value name and data.
struct SnapshotLine {
    std::string keyPath;
    std::string name;
    std::string data;
};

// "<key path>|<name>|<data>", without a line break.
std::string FormatSnapshotLine(const std::string& keyPath, const std::string& name, const std::string& data);
// False for a line of fewer than three fields; fields after the third are ignored.
bool ParseSnapshotLine(const std::string& line, SnapshotLine& entry);

// The client key itself or a key below it; the letters a to z compare without regard to case.
bool IsInClientTree(const std::string& keyPath);

// Data with a comma is binary; without one it is an integer.
bool IsBinaryData(const std::string& data);
// Data without a comma that a binary value of one byte or none gives: empty, or a decimal 0 to 255.
bool CouldBeShortBinary(const std::string& data);
// The integer of a data field; 0 when it does not convert.
int32_t IntegerFromData(const std::string& data);
// One byte per comma-separated piece, the low 8 bits of its integer (0 when it does not convert).
std::string BytesFromData(const std::string& data);
// The bytes' decimal values joined by commas; empty for no bytes.
std::string DataFromBytes(const std::string& bytes);

}  // namespace wimzel
