#include "support/text.h"

namespace wimzel {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool TryParseIntegerText(const std::string& text, int32_t& value) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    std::size_t digits = 0;
    if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X' ||
                            (text[i] == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')))) {
        i += text[i] == '0' ? 2 : 1;
        uint32_t bits = 0;
        for (; i < text.size() && HexDigit(text[i]) >= 0; ++i, ++digits) {
            if (digits == 8) return false;
            bits = bits << 4 | static_cast<uint32_t>(HexDigit(text[i]));
        }
        if (digits == 0 || i != text.size()) return false;
        value = static_cast<int32_t>(bits);
        return true;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > int64_t{1} << 31) return false;
    }
    if (digits == 0 || i != text.size()) return false;
    const int64_t signedValue = negative ? -magnitude : magnitude;
    if (signedValue > INT32_MAX) return false;
    value = static_cast<int32_t>(signedValue);
    return true;
}

int32_t IntegerTextOr(const std::string& text, int32_t fallback) {
    int32_t value = 0;
    return TryParseIntegerText(text, value) ? value : fallback;
}

std::string IntegerToText(int32_t value) { return std::to_string(value); }

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    const std::size_t end = text.find('\0') == std::string::npos ? text.size() : text.find('\0');
    std::size_t start = 0;
    while (start < end) {
        std::size_t stop = start;
        while (stop < end && text[stop] != '\r' && text[stop] != '\n') ++stop;
        lines.push_back(text.substr(start, stop - start));
        if (stop < end && text[stop] == '\r' && stop + 1 < end && text[stop + 1] == '\n') ++stop;
        start = stop + 1;
    }
    return lines;
}

std::string JoinLinesCrLf(const std::vector<std::string>& lines) {
    std::size_t size = 0;
    for (const std::string& line : lines) size += line.size() + 2;
    std::string text;
    text.reserve(size);
    for (const std::string& line : lines) text.append(line).append("\r\n");
    return text;
}

bool QualifiesForRebase(const std::string& path) { return path.size() >= 2 && path[1] == ':' && path[0] != ':'; }

std::string RebasedPath(const std::string& path, const std::string& drive) { return drive + path.substr(2); }

namespace {

// Code units of the first character: two for a surrogate pair.
std::size_t FirstCharacterUnits(const std::wstring& text) {
    return text.size() >= 2 && text[0] >= 0xD800 && text[0] <= 0xDBFF && text[1] >= 0xDC00 && text[1] <= 0xDFFF
               ? 2
               : 1;
}

}  // namespace

bool QualifiesForRebase(const std::wstring& path) {
    const std::size_t first = FirstCharacterUnits(path);
    return path.size() > first && path[first] == L':' && path[0] != L':';
}

std::wstring RebasedPath(const std::wstring& path, const std::wstring& drive) {
    return drive + path.substr(FirstCharacterUnits(path) + 1);
}

std::string DriveOfPath(const std::string& path) {
    if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
    if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
        // Up to the backslash that ends the share name: \\server\share
        std::size_t separators = 0;
        std::size_t i = 2;
        for (; i < path.size(); ++i)
            if (path[i] == '\\' && ++separators == 2) break;
        return path.substr(0, i);
    }
    return std::string();
}

std::string FolderOfPath(const std::string& path) {
    const std::size_t last = path.find_last_of("\\:");
    return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

std::string UpperAsciiLetters(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

}  // namespace wimzel
