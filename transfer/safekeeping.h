// Moving the host user's own keys aside for a run and back afterwards.
#pragma once

#include <windows.h>

#include <string>

namespace wimzel {

inline constexpr char BackupSuffix[] = "_Wimzel_Backup";

// Moves Key to Key + BackupSuffix when Key is present; always true.
bool BackupKey(HKEY root, const std::string& key);
// Moves Key + BackupSuffix back to Key when the backup is present; always true.
bool RestoreKey(HKEY root, const std::string& key);
// Removes Key's tree; false, after a warning box owned by Owner, when the deletion failed.
bool RemoveKey(HKEY root, const std::string& key, HWND owner);

}  // namespace wimzel
