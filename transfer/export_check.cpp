#include "transfer/export_check.h"

#include <string_view>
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
std::size_t ClosingQuote(std::u16string_view line, std::size_t start) {
    for (std::size_t i = start + 1; i < line.size(); ++i) {
        if (line[i] == u'\\') ++i;
        else if (line[i] == u'"') return i;
    }
    return std::u16string_view::npos;
}

// A hex list as the editor writes it: pairs of digits joined by commas, the last pair closing the line.
bool WholeHexList(std::u16string_view list) {
    if (list.empty()) return true;
    for (std::size_t i = 0; i < list.size(); i += 3) {
        if (i + 1 >= list.size() || !IsHexDigit(list[i]) || !IsHexDigit(list[i + 1])) return false;
        if (i + 2 < list.size() && list[i + 2] != u',') return false;
        if (i + 2 == list.size() - 1) return false;  // a comma at the very end: the list goes on
    }
    return true;
}

// What a line of a key's block leaves: a whole value (or the rest of a hex list), a value still going on,
// or a quoted text that goes on over the line break (an editor that writes line breaks of a text as they are).
enum class LineEnd { Whole, Continued, OpenText };

LineEnd EndOfValueLine(std::u16string_view line) {
    if (line.empty() || line.back() == u'\\') return LineEnd::Continued;
    if (line.compare(0, 2, u"  ") == 0) return WholeHexList(line.substr(2)) ? LineEnd::Whole : LineEnd::Continued;
    std::size_t equals;
    if (line[0] == u'@') {
        equals = 1;
    } else if (line[0] == u'"') {
        const std::size_t close = ClosingQuote(line, 0);
        if (close == std::u16string_view::npos) return LineEnd::Continued;
        equals = close + 1;
    } else {
        return LineEnd::Continued;
    }
    if (equals >= line.size() || line[equals] != u'=') return LineEnd::Continued;
    const std::u16string_view data = line.substr(equals + 1);
    if (!data.empty() && data[0] == u'"') {
        const std::size_t close = ClosingQuote(data, 0);
        if (close == std::u16string_view::npos) return LineEnd::OpenText;
        return close == data.size() - 1 ? LineEnd::Whole : LineEnd::Continued;
    }
    if (data.compare(0, 6, u"dword:") == 0) {
        if (data.size() != 14) return LineEnd::Continued;
        for (std::size_t i = 6; i < data.size(); ++i)
            if (!IsHexDigit(data[i])) return LineEnd::Continued;
        return LineEnd::Whole;
    }
    if (data.compare(0, 3, u"hex") == 0) {
        const std::size_t colon = data.find(u':');
        return colon != std::u16string_view::npos && WholeHexList(data.substr(colon + 1)) ? LineEnd::Whole
                                                                                       : LineEnd::Continued;
    }
    return LineEnd::Continued;
}

// A line inside a quoted text that began on an earlier line: the text closes at its end, or goes on.
LineEnd EndOfTextLine(std::u16string_view line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == u'\\') ++i;
        else if (line[i] == u'"') return i == line.size() - 1 ? LineEnd::Whole : LineEnd::Continued;
    }
    return LineEnd::OpenText;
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
    LineEnd last = LineEnd::Whole;  // a key line alone is a whole block
    for (std::size_t start = header.size(); start < text.size();) {
        const std::size_t stop = text.find(u"\r\n", start);  // found: the text ends in a line break
        const std::u16string_view line(text.data() + start, stop - start);
        start = stop + 2;
        if (!inBlock) {
            if (line.size() < 2 || line.front() != u'[' || line.back() != u']') return false;
            std::u16string name(line.substr(1, line.size() - 2));
            rules.upper(name);
            if (wanted.count(name) == 0 || !named.insert(std::move(name)).second) return false;
            inBlock = true;
            last = LineEnd::Whole;
            continue;
        }
        if (last == LineEnd::OpenText) {
            last = EndOfTextLine(line);
            continue;
        }
        if (line.empty()) {
            if (last != LineEnd::Whole) return false;
            inBlock = false;
            continue;
        }
        last = EndOfValueLine(line);
    }
    return !inBlock && named.size() == wanted.size();
}

}  // namespace wimzel
