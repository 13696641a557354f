// Pure text rules shared by the phases; nothing here needs Windows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wimzel {

// Integer text: optional leading blanks, then a signed decimal within 32 bits, or without a sign
// "$", "x", "X", "0x" or "0X" and one to eight hex digits taken as 32 signed bits; nothing may follow.
bool TryParseIntegerText(const std::string& text, int32_t& value);
int32_t IntegerTextOr(const std::string& text, int32_t fallback);
std::string IntegerToText(int32_t value);

// Lines of a text: CR, LF and CR LF each end a line, a break at the very end adds no empty line,
// and a NUL byte ends the text.
std::vector<std::string> SplitLines(const std::string& text);
// Every line followed by CR LF, the last one included; no lines give the empty text.
std::string JoinLinesCrLf(const std::vector<std::string>& lines);

// Text with only the letters a to z upper-cased: the user's code page changes nothing.
std::string UpperAsciiLetters(std::string text);

// A path qualifies for rebasing when its first colon is its second character.
bool QualifiesForRebase(const std::string& path);
// The launcher drive followed by the path from its third character on; call only when it qualifies.
std::string RebasedPath(const std::string& path, const std::string& drive);
// The same rule on UTF-16 text, where a surrogate pair is one character.
bool QualifiesForRebase(const std::wstring& path);
std::wstring RebasedPath(const std::wstring& path, const std::wstring& drive);

// The drive part of a path: "E:", "\\server\share", or empty.
std::string DriveOfPath(const std::string& path);
// The folder part of a path: up to and including its last backslash or colon; empty without either.
std::string FolderOfPath(const std::string& path);

}  // namespace wimzel
