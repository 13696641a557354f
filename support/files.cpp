#include "support/files.h"

#include "support/handle.h"
#include "support/text.h"

namespace wimzel {

bool FileExists(const std::string& name) {
    WIN32_FIND_DATAA data;
    FindHandle find(FindFirstFileA(name.c_str(), &data));
    return find && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string ModulePath() {
    char path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    return std::string(path, length);
}

std::string LauncherFolder() { return FolderOfPath(ModulePath()); }

std::string LauncherDrive() { return DriveOfPath(ModulePath()); }

}  // namespace wimzel
