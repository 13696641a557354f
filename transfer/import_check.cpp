#include "transfer/import_check.h"

#include <cstring>
#include <utility>

namespace wimzel {

namespace {

constexpr char kAnsiHeader[] = "REGEDIT4";
constexpr char kUnicodeHeader[] = "Windows Registry Editor Version 5.00";
constexpr char kOldestForm[] = "REGEDIT";  // the editor's first form, whose lines each name a key of HKEY_CLASSES_ROOT
constexpr std::size_t kNameUnits = 120;

// The file as the editor's characters: units of two bytes after FF FE, single bytes otherwise.
class Units {
public:
    explicit Units(const std::string& bytes)
        : bytes_(bytes),
          data_(reinterpret_cast<const unsigned char*>(bytes.data())),
          wide_(bytes.size() >= 2 && bytes[0] == '\xff' && bytes[1] == '\xfe'),
          utf8Mark_(!wide_ && bytes.compare(0, 3, "\xef\xbb\xbf") == 0),
          first_(wide_ ? 2 : 0),
          count_(wide_ ? (bytes.size() - 2) / 2 : bytes.size()) {}

    bool wide() const { return wide_; }
    std::size_t size() const { return count_; }
    unsigned operator[](std::size_t i) const {
        if (!wide_) return data_[i];
        return data_[first_ + 2 * i] | data_[first_ + 2 * i + 1] << 8;
    }
    // Where the line beginning at unit I begins in the bytes; the end of the file for I == size(), so the
    // last part keeps a half unit the file may end in. The header always begins at byte 0, the mark included.
    std::size_t ByteAt(std::size_t i) const { return i == count_ ? bytes_.size() : first_ + (wide_ ? 2 * i : i); }

    // Anything an editor might pass over before a line's first sign: controls, spaces of every kind and
    // byte-order marks. Wider than the editor's own blank and tab, so no section hides behind another blank.
    bool Blank(std::size_t i) const {
        const unsigned u = (*this)[i];
        if ((u >= 0x01 && u <= 0x20) || u == 0x7f || u == 0xa0) return true;
        if (!wide_) return utf8Mark_ && i < 3;
        return u == 0x1680 || u == 0x180e || (u >= 0x2000 && u <= 0x200f) || (u >= 0x2028 && u <= 0x202f) ||
               (u >= 0x205f && u <= 0x2064) || u == 0x3000 || u == 0xfeff;
    }

    // Units [From, To) as text of the file's encoding, each control character as "?".
    std::string Shown(std::size_t from, std::size_t to) const {
        std::string shown;
        for (std::size_t i = from; i < to; ++i) {
            const unsigned u = (*this)[i] < 0x20 ? '?' : (*this)[i];
            shown += static_cast<char>(u & 0xff);
            if (wide_) shown += static_cast<char>(u >> 8);
        }
        return shown;
    }

private:
    const std::string& bytes_;
    const unsigned char* data_;  // the bytes, read unit by unit in every scan of the file
    bool wide_;
    bool utf8Mark_;
    std::size_t first_;
    std::size_t count_;
};

unsigned UpperAscii(unsigned u) { return u >= 'a' && u <= 'z' ? u - 'a' + 'A' : u; }

// One line: units [start, end), the next line at Next. CR, LF and CR LF each end a line, as for the editor.
// HasNul: the line holds a NUL character, found by the same pass that finds its end.
struct Line {
    std::size_t start, end, next;
    bool hasNul;
};

Line LineAt(const Units& text, std::size_t start) {
    std::size_t end = start;
    bool hasNul = false;
    for (; end < text.size(); ++end) {
        const unsigned u = text[end];
        if (u == '\r' || u == '\n') break;
        hasNul = hasNul || u == 0;
    }
    std::size_t next = end;
    if (next < text.size()) next += text[next] == '\r' && next + 1 < text.size() && text[next + 1] == '\n' ? 2 : 1;
    return {start, end, next, hasNul};
}

enum class Kind { Blank, Other, Inside, Outside, Unreadable };

// Units [From, End) name FullKeyName or a key below it, up to the last "]".
bool NamesKeyInside(const Units& text, std::size_t from, std::size_t end, const std::string& fullKeyName) {
    std::size_t close = end;
    while (close > from && text[close - 1] != ']') --close;
    if (close == from) return false;  // no "]": not a key the editor opens
    const std::size_t length = close - 1 - from;
    if (length < fullKeyName.size()) return false;
    for (std::size_t i = 0; i < fullKeyName.size(); ++i)
        if (UpperAscii(text[from + i]) != UpperAscii(static_cast<unsigned char>(fullKeyName[i]))) return false;
    return length == fullKeyName.size() || text[from + fullKeyName.size()] == '\\';
}

// The line's first and last signs that are not blank; First == End for a blank line.
void Trimmed(const Units& text, const Line& line, std::size_t& first, std::size_t& last) {
    first = line.start;
    while (first < line.end && (text[first] != 0 && text.Blank(first))) ++first;
    last = line.end;
    while (last > first && text[last - 1] != 0 && text.Blank(last - 1)) --last;
}

Kind KindOf(const Units& text, const Line& line, const std::string& fullKeyName) {
    if (line.hasNul) return Kind::Unreadable;
    std::size_t first, last;
    Trimmed(text, line, first, last);
    if (first == line.end) return Kind::Blank;
    if (text[first] != '[') return Kind::Other;
    const std::size_t key = first + 1 < line.end && text[first + 1] == '-' ? first + 2 : first + 1;
    return NamesKeyInside(text, key, line.end, fullKeyName) ? Kind::Inside : Kind::Outside;
}

// A first line that puts the editor into its oldest form, or into a form it imports nothing of.
bool OpensOldestForm(const Units& text, const Line& line) {
    std::size_t first, last;
    Trimmed(text, line, first, last);
    std::string shown;
    for (std::size_t i = first; i < last; ++i) shown += static_cast<char>(text[i] < 0x80 ? UpperAscii(text[i]) : 0x7f);
    return shown.compare(0, std::strlen(kOldestForm), kOldestForm) == 0 && shown != kAnsiHeader;
}

std::string NameOf(const Units& text, const Line& line) {
    std::size_t first, last;
    Trimmed(text, line, first, last);
    return text.Shown(first, first + kNameUnits < last ? first + kNameUnits : last);
}

}  // namespace

ImportCheck CheckImport(const std::string& bytes, const std::string& fullKeyName) {
    const Units text(bytes);
    ImportCheck check;
    check.wide = text.wide();
    auto leaveOut = [&](const Line& line) {
        if (check.leftOutCount++ < kNamedLeftOut) check.named.push_back(NameOf(text, line));
    };

    // What goes to the copy, should anything be left out: byte ranges of the file, joined only when needed,
    // as a file that is all inside (the usual case) needs no copy.
    std::vector<std::pair<std::size_t, std::size_t>> kept;
    std::size_t partFrom = 0;
    bool keeping = true;  // the header is kept
    bool firstSign = true;
    std::size_t at = 0;
    for (; at < text.size();) {
        const Line line = LineAt(text, at);
        at = line.next;
        const Kind kind = KindOf(text, line, fullKeyName);
        if (kind == Kind::Blank) continue;
        if (firstSign && kind == Kind::Other && OpensOldestForm(text, line)) {
            // The header line is kept; every line below it that holds anything is left out.
            kept.assign(1, {0, text.ByteAt(line.next)});
            for (; at < text.size();) {
                const Line below = LineAt(text, at);
                at = below.next;
                if (KindOf(text, below, fullKeyName) != Kind::Blank) leaveOut(below);
            }
            keeping = false;
            break;
        }
        firstSign = false;
        if (kind == Kind::Other) continue;
        if (keeping) kept.emplace_back(partFrom, text.ByteAt(line.start));
        partFrom = text.ByteAt(line.start);
        keeping = kind == Kind::Inside;
        if (!keeping) leaveOut(line);
    }
    if (keeping) kept.emplace_back(partFrom, bytes.size());
    if (check.leftOutCount > 0)
        for (const auto& part : kept) check.inside.append(bytes, part.first, part.second - part.first);
    return check;
}

bool IsCompleteImport(const std::string& bytes, const std::string& fullKeyName) {
    const Units text(bytes);
    if (text.wide() && bytes.size() % 2 != 0) return false;  // a unit cut in half
    if (text.size() == 0 || (text[text.size() - 1] != '\r' && text[text.size() - 1] != '\n')) return false;
    const char* header = text.wide() ? kUnicodeHeader : kAnsiHeader;
    const Line first = LineAt(text, 0);
    if (first.end != std::strlen(header) || first.next == first.end) return false;
    for (std::size_t i = 0; i < first.end; ++i)
        if (text[i] != static_cast<unsigned char>(header[i])) return false;
    const std::string wanted = "[" + fullKeyName + "]";
    for (std::size_t at = first.next; at < text.size();) {
        const Line line = LineAt(text, at);
        at = line.next;
        const Kind kind = KindOf(text, line, fullKeyName);
        if (kind != Kind::Inside && kind != Kind::Outside && kind != Kind::Unreadable) continue;
        if (line.end - line.start != wanted.size()) return false;
        for (std::size_t i = 0; i < wanted.size(); ++i)
            if (UpperAscii(text[line.start + i]) != UpperAscii(static_cast<unsigned char>(wanted[i]))) return false;
        return true;
    }
    return false;
}

}  // namespace wimzel
