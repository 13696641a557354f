// INI files through the system's private-profile functions.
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

// The value of the first name=value line whose name equals Name, compared without regard to case by
// the user's locale; empty when no line matches.
std::string LookupValue(const std::vector<std::string>& lines, const std::string& name);

}  // namespace wimzel
