// What the registry editor may import from a carried file: only sections of the set's own key, and only a
// file that is whole. Pure rules, no Windows calls; they sit beside the export check's.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace wimzel {

// How many of the parts left out a check names; the rest are only counted.
inline constexpr std::size_t kNamedLeftOut = 5;

// A registry file read the way the editor reads it (UTF-16LE after FF FE, bytes otherwise) and split into
// its header and its sections. A section begins at a line whose first non-blank character is "[" and runs
// to the next one; it lies inside when the key between "[" (or "[-") and the line's last "]" is
// FullKeyName, or FullKeyName followed by "\", with only the letters a to z compared without regard to
// case. Everything else lies outside. Two kinds of line the editor may read otherwise than line by line
// also count as outside parts: a line holding a NUL character (the editor drops text after it, so what
// follows may start a line of its own), and, below a first line that names the editor's oldest form
// ("REGEDIT" and any such header but "REGEDIT4"), every line, each of which may write HKEY_CLASSES_ROOT.
struct ImportCheck {
    bool wide = false;               // read as UTF-16LE
    std::size_t leftOutCount = 0;    // outside parts; none: the file goes to the editor as it is
    std::vector<std::string> named;  // the first kNamedLeftOut outside parts by their first line, without
                                     // blanks around it and with control characters as "?", in the file's
                                     // own encoding (UTF-16LE without a byte-order mark when wide)
    std::string inside;              // when something is left out: the header and the inside sections,
                                     // byte for byte and in the same encoding; empty otherwise
};

ImportCheck CheckImport(const std::string& bytes, const std::string& fullKeyName);

// A whole file for an import: the editor's header ("REGEDIT4", or the byte-order mark FF FE and "Windows
// Registry Editor Version 5.00") on its own first line, a first section naming FullKeyName itself, and a
// line break at the very end. This is the export check's completeness rule, kept apart so that the checks
// of an export may grow stricter without passing over older generations an import can still use.
bool IsCompleteImport(const std::string& bytes, const std::string& fullKeyName);

}  // namespace wimzel
