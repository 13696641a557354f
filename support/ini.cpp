#include "support/ini.h"

#include <windows.h>

#include <algorithm>

#include "support/errors.h"
#include "support/files.h"
#include "support/user_texts.h"

namespace wimzel {

std::vector<std::string> IniFile::ReadSectionValues(const std::string& section) const {
    std::vector<std::string> lines;
    std::string names(16384, '\0');
    const DWORD length = GetPrivateProfileStringA(section.c_str(), nullptr, "", &names[0],
                                                  static_cast<DWORD>(names.size()), path_.c_str());
    char value[kIniValueLimit + 1];
    for (std::size_t start = 0; start < length;) {
        const std::size_t end = names.find('\0', start);
        const std::string name = names.substr(start, end - start);
        start = end + 1;
        if (name.empty()) continue;
        const DWORD valueLength =
            GetPrivateProfileStringA(section.c_str(), name.c_str(), "", value, sizeof value, path_.c_str());
        if (valueLength > 0) lines.push_back(name + "=" + std::string(value, valueLength));
    }
    return lines;
}

void IniFile::WriteString(const std::string& section, const std::string& name, const std::string& value) const {
    if (!WritePrivateProfileStringA(section.c_str(), name.c_str(), value.c_str(), path_.c_str()))
        throw EIniFileException(FormatMessageText(texts::kIniNotWritten, path_));
}

namespace {

bool Blank(char c) { return c == ' '; }

bool Ascii(const std::string& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

bool SameAsciiName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

// Bytes whose reading by the profile functions is not plain: control characters but the line ends.
bool PlainBytes(const std::string& text, bool singleByteCodePage) {
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0 || text.compare(0, 2, "\xFF\xFE") == 0 ||
        text.compare(0, 2, "\xFE\xFF") == 0)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) return false;
        if ((c < 0x20 && c != '\r' && c != '\n') || c == 0x7F) return false;
        if (c >= 0x80 && !singleByteCodePage) return false;
    }
    return true;
}

constexpr std::size_t kLongestFile = 1 << 20;
constexpr std::size_t kNameListLimit = 16000;  // well within the 16384 bytes the names are listed into

}  // namespace

bool IniSection::Load(const std::string& path, const std::string& section) {
    path_ = path;
    text_.clear();
    entries_.clear();
    values_.clear();
    changed_ = false;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0)
        return false;
    if (!ReadWholeFile(path, WhileReading::OthersOnlyRead, text_) || text_.size() > kLongestFile) return false;
    CPINFO codePage = {};
    if (!GetCPInfo(CP_ACP, &codePage) || !PlainBytes(text_, codePage.MaxCharSize == 1)) return false;
    bool inside = false, found = false;
    std::size_t names = 0;
    for (std::size_t at = 0; at < text_.size();) {
        std::size_t end = text_.find('\n', at);
        const std::size_t next = end == std::string::npos ? text_.size() : end + 1;
        if (end == std::string::npos) end = text_.size();
        if (end > at && text_[end - 1] == '\r') --end;
        std::size_t begin = at;
        at = next;
        while (begin < end && Blank(text_[begin])) ++begin;
        while (end > begin && Blank(text_[end - 1])) --end;
        if (begin == end) continue;
        if (text_[begin] == '[') {
            const std::size_t close = text_.find(']', begin);
            if (close == std::string::npos || close >= end) return false;
            const std::string name = text_.substr(begin + 1, close - begin - 1);
            if (!Ascii(name)) return false;
            inside = SameAsciiName(name, section);
            if (inside && found) return false;  // the section twice
            std::size_t nameBegin = 0, nameEnd = name.size();
            while (nameBegin < nameEnd && Blank(name[nameBegin])) ++nameBegin;
            while (nameEnd > nameBegin && Blank(name[nameEnd - 1])) --nameEnd;
            if (!inside && SameAsciiName(name.substr(nameBegin, nameEnd - nameBegin), section))
                return false;  // blanks inside the brackets, which a reading may or may not trim
            found = found || inside;
            continue;
        }
        if (!inside) continue;
        const std::size_t equals = text_.find('=', begin);
        if (text_[begin] == ';' || equals == std::string::npos || equals >= end) return false;
        std::size_t nameEnd = equals;
        while (nameEnd > begin && Blank(text_[nameEnd - 1])) --nameEnd;
        std::size_t valueBegin = equals + 1;
        while (valueBegin < end && Blank(text_[valueBegin])) ++valueBegin;
        const std::string name = text_.substr(begin, nameEnd - begin);
        if (name.empty() || !Ascii(name)) return false;
        if (valueBegin < end) {
            const unsigned char first = static_cast<unsigned char>(text_[valueBegin]);
            const unsigned char last = static_cast<unsigned char>(text_[end - 1]);
            if (first == '"' || first == '\'' || last == '"' || last == '\'' || first >= 0x80 || last >= 0x80)
                return false;
        }
        names += name.size() + 1;
        if (names > kNameListLimit) return false;
        entries_.push_back(Entry{name, valueBegin, end});
    }
    // Each listed name reads the value of the first entry of that name.
    for (const Entry& entry : entries_) {
        for (const Entry& first : entries_) {
            if (!SameAsciiName(first.name, entry.name)) continue;
            const std::size_t length = std::min(first.valueEnd - first.valueBegin, kIniValueLimit);
            if (length > 0) values_.push_back(entry.name + "=" + text_.substr(first.valueBegin, length));
            break;
        }
    }
    return true;
}

bool IniSection::Set(const std::string& name, const std::string& value) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        Entry& entry = entries_[i];
        if (!SameAsciiName(entry.name, name)) continue;
        const std::size_t length = entry.valueEnd - entry.valueBegin;
        if (text_.compare(entry.valueBegin, length, value) == 0) return true;
        text_.replace(entry.valueBegin, length, value);
        const std::size_t shift = value.size() - length;  // modulo the size type: a shorter value shifts back
        entry.valueEnd = entry.valueBegin + value.size();
        for (std::size_t j = 0; j < entries_.size(); ++j) {
            if (entries_[j].valueBegin <= entry.valueBegin) continue;
            entries_[j].valueBegin += shift;
            entries_[j].valueEnd += shift;
        }
        changed_ = true;
        return true;
    }
    return false;
}

void IniSection::Save() const {
    if (!ReplaceWholeFile(path_, text_)) throw EIniFileException(FormatMessageText(texts::kIniNotWritten, path_));
}

std::string LookupValue(const std::vector<std::string>& lines, const std::string& name) {
    for (const std::string& line : lines) {
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        if (CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, line.data(), static_cast<int>(equals),
                           name.data(), static_cast<int>(name.size())) == CSTR_EQUAL)
            return line.substr(equals + 1);
    }
    return std::string();
}

}  // namespace wimzel
