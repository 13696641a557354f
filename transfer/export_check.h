// When an export by the registry editor counts as written; pure rules, no Windows calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wimzel {

// What lay at an export's target before the editor ran: nothing, or a file with its size, last-write
// time at full resolution and content. A clock is never asked: a stick's stamps may run ahead of it.
struct ExportTarget {
    bool present = false;
    bool known = true;  // false: the folder could not be reached, or the file not read
    uint64_t size = 0;
    uint64_t lastWrite = 0;
    std::string content;
};

// The editor changed the target: it came into being, or its size, stamp or content differs.
bool TargetChanged(const ExportTarget& before, const ExportTarget& after);

// How names are read and compared: a REGEDIT4 file's bytes as UTF-16 (the system's code page), and a
// text put into one letter case (the system's rule for registry names).
struct NameRules {
    std::u16string (*decodeAnsi)(const std::string& bytes);
    void (*upper)(std::u16string& text);
};
// Bytes taken as Latin-1 and ASCII letters upper-cased: for tests and tools that ask no system.
NameRules PlainNameRules();

// UTF-16 units of an ASCII or Latin-1 text.
std::u16string Widened(const std::string& text);

// A whole export of a tree whose keys are Keys (full names, "HKEY_CURRENT_USER\Software\..."), listed
// before the editor ran:
// - the editor's header: "REGEDIT4", or the UTF-16LE byte-order mark and "Windows Registry Editor
//   Version 5.00", then an empty line;
// - the editor's end: each key's block, the last one included, closes with an empty line, so the file
//   ends in CR LF CR LF. Windows' regedit ends both its REGEDIT4 and its 5.00 exports so; Wine's
//   "regedit /e" (measured, Wine 8) ends its 5.00 export the same way;
// - its key lines ("[name]" after an empty line) name exactly the keys of the tree, each once, compared
//   without regard to letter case;
// - the last value of each key is whole: a quoted text closed, a dword of eight digits, a hex list neither
//   continued ("\") nor ending in a comma.
// A file cut short by a full drive, at a line end or inside a hex continuation, fails.
bool IsCompleteExport(const std::string& bytes, const std::vector<std::u16string>& keys, const NameRules& rules);

// A name in the system's code page; false where the code page cannot carry it there and back.
using CodePageName = bool (*)(const std::u16string& name, std::string& text);
// The first 256 characters taken as Latin-1, others not carried: for tests and tools that ask no system.
bool PlainCodePageName(const std::u16string& name, std::string& text);

// A geometry integer written as a `dword:` line. The line shows four bytes whatever the value holds: Wine's
// editor writes an integer of fewer bytes with the bytes that lay beyond it in its buffer, and one of more
// bytes with its first four. Only the registry can tell what the snapshot holds for it.
struct ExportInteger {
    std::size_t key;      // in ExportIntegers::keys
    std::u16string name;  // as stored
    std::size_t at;       // where its data, the number the line shows, stands in the lines
    std::size_t size;
};
struct ExportIntegers {
    std::vector<std::string> keys;  // each key's path as the lines give it, once for its integers
    std::vector<ExportInteger> values;  // in the lines' order, so one key's come together
};

// The window-geometry lines of a whole UTF-16 export of a key (one that passed the check above), the lines
// the snapshot would collect from the registry itself: the key's block first, named Path, then the blocks of
// its sub-keys as the editor wrote them, each geometry integer and binary in the file's order. The editor
// walks a tree as the snapshot does, each key's values before its sub-keys, both in enumeration order. A
// binary shows its bytes; each integer is given as its line shows it and named in Integers, for the
// registry to tell its data.
// False where the file cannot stand in for the registry, and Lines and Integers stay empty: a key or value
// name the code page cannot carry (the registry's ANSI listing names it otherwise), an integer or a binary
// written with its kind number (Wine's editor so writes an integer of no bytes), a name with a line break,
// an escape other than the editor's for a backslash and a quote, a key outside Exported, a file not in UTF-16.
bool PositionsOfExport(const std::string& bytes, const std::u16string& exported, const std::string& path,
                       CodePageName toCodePage, std::string& lines, ExportIntegers& integers);

}  // namespace wimzel
