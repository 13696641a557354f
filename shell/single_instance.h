// One launcher per user: a named mutex that later launchers of the same user find already there, in any
// Windows session of that user.
#pragma once

#include <string>
#include <vector>

#include "support/handle.h"

namespace wimzel {

// The names the launcher tries, in order: one in the global namespace named after the user's SID, so that
// the user's other sessions (a remote desktop beside the console) meet it and no other user does; then the
// session's own namespace, and the bare name for systems that know neither prefix (Windows NT 4.0;
// Windows 9x rejects the backslash). Without the user's SID the global name is left out.
std::vector<std::string> LaunchGuardNames();

enum class LaunchGuard {
    Held,             // this launcher holds the mutex under one of the names
    AnotherLauncher,  // a launcher of this user holds it already
    Unheld,           // no name could be used: the launcher runs without the guard
};

// Creates the mutex under each name in turn until one succeeds. ERROR_ALREADY_EXISTS and ERROR_ACCESS_DENIED
// (the mutex of a launcher with other rights) mean another launcher runs; any other failure (a name the system
// cannot make, or one taken by another kind of object) goes on to the next name. Mutex keeps the created
// mutex while it is Held.
LaunchGuard TakeLaunchGuard(const std::vector<const char*>& names, KernelHandle& mutex);
LaunchGuard TakeLaunchGuard(const std::vector<std::string>& names, KernelHandle& mutex);

}  // namespace wimzel
