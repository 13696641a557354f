// File-system facts the phases share.
#pragma once

#include <string>

namespace wimzel {

// A directory search finds an entry of that name that is not a folder; relative names resolve
// against the current directory.
bool FileExists(const std::string& name);

// The running module's path, read with room for 260 characters.
std::string ModulePath();
// The launcher's own folder, with its trailing backslash.
std::string LauncherFolder();
// "E:", "\\server\share" or empty: the drive the launcher runs from.
std::string LauncherDrive();

}  // namespace wimzel
