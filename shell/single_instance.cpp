#include "shell/single_instance.h"

#include <windows.h>

#include <sddl.h>

namespace wimzel {

namespace {

constexpr char kGuardName[] = "Tarvio.Wimzel.LaunchSequence";

// The user's SID as text ("S-1-5-21-..."), empty when it cannot be had (Windows 9x, a refused token).
std::string UserSid() {
    KernelHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return std::string();
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return std::string();
    std::string buffer(size, '\0');
    if (!GetTokenInformation(token.get(), TokenUser, &buffer[0], size, &size)) return std::string();
    char* text = nullptr;
    if (!ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(&buffer[0])->User.Sid, &text)) return std::string();
    std::string sid = text;
    LocalFree(text);
    return sid;
}

}  // namespace

std::vector<std::string> LaunchGuardNames() {
    std::vector<std::string> names;
    const std::string sid = UserSid();
    if (!sid.empty()) names.push_back(std::string("Global\\") + kGuardName + "." + sid);
    names.push_back(std::string("Local\\") + kGuardName);
    names.push_back(kGuardName);
    return names;
}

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

LaunchGuard TakeLaunchGuard(const std::vector<std::string>& names, KernelHandle& mutex) {
    std::vector<const char*> pointers;
    for (const std::string& name : names) pointers.push_back(name.c_str());
    return TakeLaunchGuard(pointers, mutex);
}

}  // namespace wimzel
