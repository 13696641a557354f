// Notes of other sticks' cut-off runs, parked on this host until their own stick comes back: each waits
// under HKCU\Software\Wimzel\<stick id>, beside the note of the run under way. A note changes place as a copy
// made whole (the stick's id last) before its old place is cleared (the stick's id first), so a cut leaves
// at most two whole copies of one run, which the next start settles.
#pragma once

#include <string>

#include "transfer/run_note.h"

namespace wimzel {

// Stick's parked note, below HKEY_CURRENT_USER without the leading backslash, as RunNote::Read takes it.
std::string ParkedNoteKey(const std::string& stick);
// The name a carried key's session waits under while Stick's run is parked: touched by no other stick's run.
std::string ParkedKeyName(const std::string& keyPath, const std::string& stick);

// A parked note cut while it was written goes; so does the note of the run under way when its whole copy
// is parked already.
void SettleNoteCopies();
// Copies the note of the run under way, whole, to Stick's parked note; false when it cannot be written.
bool CopyNoteToParked(const std::string& stick);
// Stick's parked note becomes the note of the run under way, whose place must be free; false when it cannot
// be written, the parked note then left as it was.
bool BringBackParkedNote(const std::string& stick);

}  // namespace wimzel
