// INI files: one section read and rewritten in memory where its text is plain, else through the system's
// private-profile functions.
#pragma once

#include <string>
#include <vector>

namespace wimzel {

// The longest value a read gives whole: one that fills the buffer to this length may have been cut.
inline constexpr std::size_t kIniValueLimit = 2047;

class IniFile {
public:
    explicit IniFile(std::string path) : path_(std::move(path)) {}

    const std::string& Path() const { return path_; }
    // The section's entries as name=value lines, in file order; an entry with an empty value gives
    // no line. Entry names are listed into 16384 bytes, each value read into 2048.
    std::vector<std::string> ReadSectionValues(const std::string& section) const;
    // Writes one entry at once; a failure raises "nach <path> kann nicht geschrieben werden".
    void WriteString(const std::string& section, const std::string& name, const std::string& value) const;

private:
    std::string path_;
};

// One section of an INI file, read with the file's bytes once and rewritten in them: every other byte of the
// file, other sections, line ends and code page included, stays as it was. It reads what the profile
// functions read only where their reading is plain: Load refuses a file with anything else in it (a byte
// order mark, control characters, a quoted value, a comment or a line without "=" in the section, the
// section twice, names outside ASCII), which those functions must then read and write themselves.
class IniSection {
public:
    // False when the file cannot be read, is read-only, or holds what only the profile functions may read.
    bool Load(const std::string& path, const std::string& section);
    // The section's entries as IniFile::ReadSectionValues gives them.
    const std::vector<std::string>& Values() const { return values_; }
    // Gives the first entry named Name (without regard to ASCII case) the value Value, in place of the old
    // one; false, nothing changed, when the section has no such entry.
    bool Set(const std::string& name, const std::string& value);
    bool Changed() const { return changed_; }
    // Writes the file whole through a new file beside it that then takes its place, so that it is whole at
    // every instant; a failure raises "nach <path> kann nicht geschrieben werden", the file as it was.
    void Save() const;

private:
    struct Entry {
        std::string name;
        std::size_t valueBegin, valueEnd;  // where the value lies in text_
    };
    std::string path_;
    std::string text_;
    std::vector<Entry> entries_;
    std::vector<std::string> values_;
    bool changed_ = false;
};

// The value of the first name=value line whose name equals Name, compared without regard to case by
// the user's locale; empty when no line matches.
std::string LookupValue(const std::vector<std::string>& lines, const std::string& name);

}  // namespace wimzel
