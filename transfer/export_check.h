// When an export by the registry editor counts as written; pure rules, no Windows calls.
#pragma once

#include <cstdint>
#include <string>

namespace wimzel {

// What lay at an export's target before the editor ran: nothing, or a file with its size, last-write
// time at full resolution and content. A clock is never asked: a stick's stamps may run ahead of it.
struct ExportTarget {
    bool present = false;
    uint64_t size = 0;
    uint64_t lastWrite = 0;
    std::string content;
};

// The editor changed the target: it came into being, or its size, stamp or content differs.
bool TargetChanged(const ExportTarget& before, const ExportTarget& after);

// A whole export of the key FullKeyName ("HKEY_CURRENT_USER\Software\..."): the editor's header
// ("REGEDIT4", or the UTF-16LE byte-order mark and "Windows Registry Editor Version 5.00"), a first key
// line naming that key, and a line break at the very end. A file cut short by a full drive fails.
bool IsCompleteExport(const std::string& bytes, const std::string& fullKeyName);

}  // namespace wimzel
