#include "transfer/export_check.h"

#include <string_view>
#include <unordered_set>

#include "support/text.h"
#include "transfer/snapshot_text.h"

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


bool IsUnicodeFile(const std::string& bytes) { return bytes.size() >= 2 && bytes[0] == '\xff' && bytes[1] == '\xfe'; }

// The UTF-16LE text behind the byte-order mark; false for a unit cut in half.
bool UnicodeText(const std::string& bytes, std::u16string& text) {
    if (bytes.size() % 2 != 0) return false;
    text.resize(bytes.size() / 2 - 1);
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 + 2 * i]) |
                                        static_cast<unsigned char>(bytes[3 + 2 * i]) << 8);
    return true;
}

bool StartsWith(std::u16string_view text, std::u16string_view start) {
    return text.size() >= start.size() && text.compare(0, start.size(), start) == 0;
}

int HexValue(char16_t unit) {
    if (unit >= u'0' && unit <= u'9') return unit - u'0';
    if (unit >= u'a' && unit <= u'f') return unit - u'a' + 10;
    if (unit >= u'A' && unit <= u'F') return unit - u'A' + 10;
    return -1;
}

// A name in the code page: ASCII is the same in every one, anything else goes through the system. A name
// with a line break in it is left to the registry, whose walk breaks the snapshot's line there.
bool CodePageText(std::u16string_view name, CodePageName toCodePage, std::string& text) {
    text.clear();
    if (name.find_first_of(u"\r\n") != std::u16string_view::npos) return false;
    for (char16_t unit : name) {
        if (unit == 0 || unit >= 0x80) return toCodePage(std::u16string(name), text) && text.find('\0') == text.npos;
        text += static_cast<char>(unit);
    }
    return true;
}

// The quoted name that opens Line, its escapes undone, and where the quote closes it; false for an escape
// the editor does not write for a name, or a name that goes on over the line break.
bool QuotedName(std::u16string_view line, std::u16string& name, std::size_t& close) {
    name.clear();
    for (std::size_t i = 1; i < line.size(); ++i) {
        if (line[i] == u'"') {
            close = i;
            return true;
        }
        if (line[i] == u'\\') {
            if (++i == line.size() || (line[i] != u'\\' && line[i] != u'"')) return false;
        }
        name += line[i];
    }
    return false;
}

// The bytes of a hex list "0c,00,ff"; false for anything else.
bool HexListBytes(std::u16string_view list, std::string& bytes) {
    bytes.clear();
    if (!WholeHexList(list)) return false;
    for (std::size_t i = 0; i + 1 < list.size(); i += 3)
        bytes += static_cast<char>(HexValue(list[i]) << 4 | HexValue(list[i + 1]));
    return true;
}

// The kind numbers of an integer and of a binary value.
constexpr long kIntegerKind = 4, kBinaryKind = 3;

// The kind number of "hex(N):" data, or -1.
long HexKind(std::u16string_view data) {
    if (!StartsWith(data, u"hex(")) return -1;
    long kind = 0;
    std::size_t i = 4;
    for (; i < data.size() && HexValue(data[i]) >= 0 && i < 12; ++i) kind = kind * 16 + HexValue(data[i]);
    return i > 4 && i + 1 < data.size() && data[i] == u')' && data[i + 1] == u':' ? kind : -1;
}

}  // namespace

std::u16string Widened(const std::string& text) {
    std::u16string wide;
    wide.reserve(text.size());
    for (char c : text) wide += static_cast<char16_t>(static_cast<unsigned char>(c));
    return wide;
}

NameRules PlainNameRules() { return NameRules{Latin1, UpperAscii}; }

bool PlainCodePageName(const std::u16string& name, std::string& text) {
    text.clear();
    for (char16_t unit : name) {
        if (unit > 0xff) return false;
        text += static_cast<char>(unit);
    }
    return true;
}

bool TargetChanged(const ExportTarget& before, const ExportTarget& after) {
    if (before.present != after.present) return true;
    if (!after.present) return false;
    return before.size != after.size || before.lastWrite != after.lastWrite || before.content != after.content;
}

bool IsCompleteExport(const std::string& bytes, const std::vector<std::u16string>& keys, const NameRules& rules) {
    const bool wide = IsUnicodeFile(bytes);
    std::u16string text;
    if (wide) {
        if (!UnicodeText(bytes, text)) return false;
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

bool PositionsOfExport(const std::string& bytes, const std::u16string& exported, const std::string& path,
                       CodePageName toCodePage, std::string& lines, ExportIntegers& integers) {
    lines.clear();
    integers = ExportIntegers();
    std::u16string text;
    if (!IsUnicodeFile(bytes) || !UnicodeText(bytes, text)) return false;
    const std::u16string header = Widened(kUnicodeHeader) + u"\r\n\r\n";
    if (!StartsWith(text, header)) return false;
    std::u16string upperExported = exported;
    UpperAscii(upperExported);

    std::string collected, keyPath, name, data;
    std::u16string valueName, joined;
    ExportIntegers named;
    bool inBlock = false;
    bool keyNamed = false;  // the block's key is in Named.keys
    std::size_t start = header.size();
    // The next line, without its CR LF; false at the end of the text.
    auto nextLine = [&](std::u16string_view& line) {
        if (start >= text.size()) return false;
        std::size_t stop = text.find(u"\r\n", start);
        if (stop == std::u16string::npos) stop = text.size();
        line = std::u16string_view(text.data() + start, stop - start);
        start = stop + 2;
        return true;
    };
    for (std::u16string_view line; nextLine(line);) {
        if (line.empty()) {
            inBlock = false;
            continue;
        }
        if (!inBlock) {
            if (line.size() < 2 || line.front() != u'[' || line.back() != u']') return false;
            const std::u16string_view key = line.substr(1, line.size() - 2);
            std::u16string head(key.substr(0, exported.size()));
            UpperAscii(head);
            if (head != upperExported || (key.size() > exported.size() && key[exported.size()] != u'\\')) return false;
            if (!CodePageText(key.substr(exported.size()), toCodePage, name)) return false;
            keyPath = path + name;
            inBlock = true;
            keyNamed = false;
            continue;
        }
        std::size_t equals = 1;  // "@", the key's default value, has the empty name
        valueName.clear();
        if (line[0] == u'"') {
            if (!QuotedName(line, valueName, equals)) return false;
            ++equals;
        } else if (line[0] != u'@') {
            return false;
        }
        if (equals >= line.size() || line[equals] != u'=') return false;
        // Every name: the ANSI listing gives one outside the code page another name, which may pass as geometry.
        if (!CodePageText(valueName, toCodePage, name)) return false;
        std::u16string_view value = line.substr(equals + 1);
        if (!value.empty() && value[0] == u'"') {
            // A text, closed on its line, or by an editor that writes a text's line breaks as they are, later.
            LineEnd end = EndOfValueLine(line);
            while (end == LineEnd::OpenText && nextLine(line)) end = EndOfTextLine(line);
            if (end != LineEnd::Whole) return false;
            continue;
        }
        if (StartsWith(value, u"hex")) {
            // A hex list goes on over lines that end in a backslash, each next one indented.
            joined.assign(value);
            while (!joined.empty() && joined.back() == u'\\') {
                joined.pop_back();
                if (!nextLine(line)) return false;
                const std::size_t indent = line.find_first_not_of(u' ');
                if (indent != std::u16string_view::npos) joined.append(line.substr(indent));
            }
            value = joined;
        }
        if (!IsPositionValueName(name)) continue;
        if (StartsWith(value, u"dword:")) {
            if (value.size() != 14) return false;
            uint32_t number = 0;
            for (std::size_t i = 6; i < value.size(); ++i) {
                if (HexValue(value[i]) < 0) return false;
                number = number << 4 | static_cast<uint32_t>(HexValue(value[i]));
            }
            if (!keyNamed) named.keys.push_back(keyPath);
            keyNamed = true;
            const std::string shown = IntegerToText(static_cast<int32_t>(number));
            collected += FormatSnapshotLine(keyPath, name, shown) + "\r";
            named.values.push_back(
                ExportInteger{named.keys.size() - 1, valueName, collected.size() - 1 - shown.size(), shown.size()});
        } else if (StartsWith(value, u"hex:")) {
            if (!HexListBytes(value.substr(4), data)) return false;
            collected += FormatSnapshotLine(keyPath, name, DataFromBytes(data)) + "\r";
        } else {
            // Other kinds are no geometry; an integer or a binary written with its kind number only the
            // registry can tell as the snapshot reads it.
            const long kind = HexKind(value);
            if (kind < 0 || kind == kIntegerKind || kind == kBinaryKind) return false;
        }
    }
    if (inBlock) return false;
    lines = std::move(collected);
    integers = std::move(named);
    return true;
}

}  // namespace wimzel
