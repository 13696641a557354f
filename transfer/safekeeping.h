// Moving the host user's own keys aside for a run and back afterwards.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "transfer/user_dialogs.h"

namespace wimzel {

inline constexpr char BackupSuffix[] = "_Wimzel_Backup";

// Moves Key to Key + BackupSuffix when Key is present. True when Key is absent afterwards, so the run
// may fill it and remove it again: false for a key left in place beside an older backup, or one whose
// source could not be deleted after the copy. Copied runs once the backup is whole, before Key goes.
bool BackupKey(HKEY root, const std::string& key, const std::function<void()>& copied = {});
// Moves Key + BackupSuffix back to Key when the backup is present and Key is not; Copied runs once Key is
// whole, before the backup goes.
void RestoreKey(HKEY root, const std::string& key, const std::function<void()>& copied = {});
// Removes Key's tree; false, after a warning shown through Dialogs, when the deletion failed.
bool RemoveKey(HKEY root, const std::string& key, UserDialogs& dialogs);

}  // namespace wimzel
