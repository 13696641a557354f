// When an export by the registry editor counts as written; pure rule, no Windows calls.
#pragma once

#include <cstdint>

namespace wimzel {

// File times in 100-nanosecond ticks; one slot of the DOS form is two seconds.
inline constexpr uint64_t kDosStampTicks = 20000000;

// Written when the file's last-write time is not earlier than the moment just before the editor
// started, both cut to two seconds, so a file system that keeps only even seconds still counts.
inline bool WrittenSince(uint64_t lastWrite, uint64_t startedAt) {
    return lastWrite / kDosStampTicks >= startedAt / kDosStampTicks;
}

}  // namespace wimzel
