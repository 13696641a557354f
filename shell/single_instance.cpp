#include "shell/single_instance.h"

#include <windows.h>

namespace wimzel {

const std::vector<const char*> kLaunchGuardNames = {"Local\\Tarvio.Wimzel.LaunchSequence",
                                                    "Tarvio.Wimzel.LaunchSequence"};

LaunchGuard TakeLaunchGuard(const std::vector<const char*>& names, KernelHandle& mutex) {
    for (const char* name : names) {
        mutex.reset(CreateMutexA(nullptr, FALSE, name));
        // CreateMutexA hands back the existing mutex and says so only through the last error.
        const DWORD error = GetLastError();
        if (mutex && error == ERROR_ALREADY_EXISTS) {
            mutex.reset();
            return LaunchGuard::AnotherLauncher;
        }
        if (mutex) return LaunchGuard::Held;
        // The mutex is there but closed to us: a launcher started with other rights (as administrator) runs.
        if (error == ERROR_ACCESS_DENIED) return LaunchGuard::AnotherLauncher;
        // A name taken by another kind of object, an unknown namespace or a rejected character: next name.
    }
    return LaunchGuard::Unheld;
}

}  // namespace wimzel
