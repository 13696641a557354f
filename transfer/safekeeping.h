// Moving the host user's own keys aside for a run and back afterwards.
#pragma once

#include <windows.h>

#include <string>

#include "support/registry.h"
#include "transfer/user_dialogs.h"

namespace wimzel {

inline constexpr char BackupSuffix[] = "_Wimzel_Backup";

// Moves Key to Key + BackupSuffix when Key is present. True when Key is absent afterwards, so the run
// may fill it and remove it again: false for a key left in place beside an older backup. Steps as
// MoveKeyTree tells them: copied once the backup is whole, before Key goes; undone once Key is whole again,
// before the backup goes.
bool BackupKey(HKEY root, const std::string& key, const MoveSteps& steps = {});
// Moves Key + BackupSuffix back to Key when the backup is present and Key is not; Steps as for BackupKey,
// with the backup as the source.
void RestoreKey(HKEY root, const std::string& key, const MoveSteps& steps = {});
// Removes Key's tree; false, after a warning shown through Dialogs, when the deletion failed.
bool RemoveKey(HKEY root, const std::string& key, UserDialogs& dialogs);

}  // namespace wimzel
