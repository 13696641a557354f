// One launcher per user session: a named mutex that later launchers find already there.
#pragma once

#include <vector>

#include "support/handle.h"

namespace wimzel {

// The names the launcher tries, in order: the session's own namespace first, then the bare name for
// systems that do not know the "Local\" prefix (Windows NT 4.0; Windows 9x rejects the backslash).
extern const std::vector<const char*> kLaunchGuardNames;

enum class LaunchGuard {
    Held,             // this launcher holds the mutex under one of the names
    AnotherLauncher,  // a launcher of this session holds it already
    Unheld,           // no name could be used: the launcher runs without the guard
};

// Creates the mutex under each name in turn until one succeeds. ERROR_ALREADY_EXISTS and ERROR_ACCESS_DENIED
// (the mutex of a launcher with other rights) mean another launcher runs; any other failure (a name the system
// cannot make, or one taken by another kind of object) goes on to the next name. Mutex keeps the created
// mutex while it is Held.
LaunchGuard TakeLaunchGuard(const std::vector<const char*>& names, KernelHandle& mutex);

}  // namespace wimzel
