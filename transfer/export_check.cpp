#include "transfer/export_check.h"

#include <unordered_set>

namespace wimzel {

namespace {

constexpr char kAnsiHeader[] = "REGEDIT4";
constexpr char kUnicodeHeader[] = "Windows Registry Editor Version 5.00";

std::u16string Latin1(const std::string& bytes) { return Widened(bytes); }

void UpperAscii(std::u16string& text) {
    for (char16_t& unit : text)
        if (unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - u'a' + u'A');
}

bool EndsWith(const std::u16string& text, const std::u16string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool IsHexDigit(char16_t unit) {
    return (unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'f') || (unit >= u'A' && unit <= u'F');
}

// Where a quoted text that opens at Start closes (its closing quote), or npos; backslash escapes.
std::size_t ClosingQuote(const std::u16string& line, std::size_t start) {
    for (std::size_t i = start + 1; i < line.size(); ++i) {
        if (line[i] == u'\\') ++i;
        else if (line[i] == u'"') return i;
    }
    return std::u16string::npos;
}

// A hex list as the editor writes it: pairs of digits joined by commas, the last pair closing the line.
bool WholeHexList(const std::u16string& list) {
    if (list.empty()) return true;
    for (std::size_t i = 0; i < list.size(); i += 3) {
        if (i + 1 >= list.size() || !IsHexDigit(list[i]) || !IsHexDigit(list[i + 1])) return false;
        if (i + 2 < list.size() && list[i + 2] != u',') return false;
        if (i + 2 == list.size() - 1) return false;  // a comma at the very end: the list goes on
    }
    return true;
}

// The last line of a key's block: its key line (a key without values), the rest of a hex list, or a value
// whose data is whole.
bool WholeLastLine(const std::u16string& line, bool keyLine) {
    if (keyLine) return true;
    if (line.empty() || line.back() == u'\\') return false;
    if (line.compare(0, 2, u"  ") == 0) return WholeHexList(line.substr(2));
    std::size_t equals;
    if (line[0] == u'@') {
        equals = 1;
    } else if (line[0] == u'"') {
        const std::size_t close = ClosingQuote(line, 0);
        if (close == std::u16string::npos) return false;
        equals = close + 1;
    } else {
        return false;
    }
    if (equals >= line.size() || line[equals] != u'=') return false;
    const std::u16string data = line.substr(equals + 1);
    if (!data.empty() && data[0] == u'"') return ClosingQuote(data, 0) == data.size() - 1;
    if (data.compare(0, 6, u"dword:") == 0) {
        if (data.size() != 14) return false;
        for (std::size_t i = 6; i < data.size(); ++i)
            if (!IsHexDigit(data[i])) return false;
        return true;
    }
    if (data.compare(0, 3, u"hex") == 0) {
        const std::size_t colon = data.find(u':');
        return colon != std::u16string::npos && WholeHexList(data.substr(colon + 1));
    }
    return false;
}

}  // namespace

std::u16string Widened(const std::string& text) {
    std::u16string wide;
    wide.reserve(text.size());
    for (char c : text) wide += static_cast<char16_t>(static_cast<unsigned char>(c));
    return wide;
}

NameRules PlainNameRules() { return NameRules{Latin1, UpperAscii}; }

bool TargetChanged(const ExportTarget& before, const ExportTarget& after) {
    if (before.present != after.present) return true;
    if (!after.present) return false;
    return before.size != after.size || before.lastWrite != after.lastWrite || before.content != after.content;
}

bool IsCompleteExport(const std::string& bytes, const std::vector<std::u16string>& keys, const NameRules& rules) {
    const bool wide = bytes.size() >= 2 && bytes[0] == '\xff' && bytes[1] == '\xfe';
    std::u16string text;
    if (wide) {
        if (bytes.size() % 2 != 0) return false;  // a unit cut in half
        text.resize(bytes.size() / 2 - 1);
        for (std::size_t i = 0; i < text.size(); ++i)
            text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 + 2 * i]) |
                                            static_cast<unsigned char>(bytes[3 + 2 * i]) << 8);
    } else {
        text = rules.decodeAnsi(bytes);
    }
    const std::u16string header = Widened(wide ? kUnicodeHeader : kAnsiHeader) + u"\r\n\r\n";
    if (text.compare(0, header.size(), header) != 0 || !EndsWith(text, u"\r\n\r\n")) return false;

    std::unordered_set<std::u16string> wanted;
    for (std::u16string key : keys) {
        rules.upper(key);
        wanted.insert(std::move(key));
    }
    std::unordered_set<std::u16string> named;
    // After the header, blocks of a key line, its value lines and an empty line, each line closed by CR LF.
    bool inBlock = false;
    bool lastIsKeyLine = false;
    std::u16string last;
    for (std::size_t start = header.size(); start < text.size();) {
        const std::size_t stop = text.find(u"\r\n", start);  // found: the text ends in a line break
        std::u16string line = text.substr(start, stop - start);
        start = stop + 2;
        if (!inBlock) {
            if (line.size() < 2 || line.front() != u'[' || line.back() != u']') return false;
            std::u16string name = line.substr(1, line.size() - 2);
            rules.upper(name);
            if (wanted.count(name) == 0 || !named.insert(std::move(name)).second) return false;
            inBlock = true;
            lastIsKeyLine = true;
            continue;
        }
        if (line.empty()) {
            if (!WholeLastLine(last, lastIsKeyLine)) return false;
            inBlock = false;
            continue;
        }
        last = std::move(line);
        lastIsKeyLine = false;
    }
    return !inBlock && named.size() == wanted.size();
}

}  // namespace wimzel
