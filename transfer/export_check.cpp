#include "transfer/export_check.h"

#include "support/text.h"

namespace wimzel {

namespace {

constexpr char kAnsiHeader[] = "REGEDIT4";
constexpr char kUnicodeHeader[] = "Windows Registry Editor Version 5.00";

// The file as one byte per character: UTF-16LE units outside ASCII become a byte no key name holds.
std::string Characters(const std::string& bytes, bool wide) {
    if (!wide) return bytes;
    std::string text;
    text.reserve(bytes.size() / 2);
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
        const unsigned unit = static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8;
        text += unit < 0x80 ? static_cast<char>(unit) : '\x7f';
    }
    return text;
}

}  // namespace

bool TargetChanged(const ExportTarget& before, const ExportTarget& after) {
    if (before.present != after.present) return true;
    if (!after.present) return false;
    return before.size != after.size || before.lastWrite != after.lastWrite || before.content != after.content;
}

bool IsCompleteExport(const std::string& bytes, const std::string& fullKeyName) {
    const bool wide = bytes.size() >= 2 && bytes[0] == '\xff' && bytes[1] == '\xfe';
    if (wide && bytes.size() % 2 != 0) return false;  // a unit cut in half
    const std::string text = Characters(bytes, wide);
    const std::string header = wide ? kUnicodeHeader : kAnsiHeader;
    if (text.compare(0, header.size(), header) != 0) return false;
    if (text.size() == header.size() || (text[header.size()] != '\r' && text[header.size()] != '\n')) return false;
    if (text.back() != '\n' && text.back() != '\r') return false;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        if (text[start] == '[')
            return UpperAsciiLetters(text.substr(start, end - start)) == UpperAsciiLetters("[" + fullKeyName + "]");
        start = end + 1;
    }
    return false;
}

}  // namespace wimzel
