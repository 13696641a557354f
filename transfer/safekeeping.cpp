#include "transfer/safekeeping.h"

#include "support/registry.h"
#include "support/user_texts.h"

namespace wimzel {

bool BackupKey(HKEY root, const std::string& key, const MoveSteps& steps) {
    RegistryAccess registry(root);
    registry.MoveKeyTree(key, key + BackupSuffix, steps);  // nothing without Key, or beside an older backup
    return !registry.KeyPresent(key);
}

void RestoreKey(HKEY root, const std::string& key, const MoveSteps& steps) {
    RegistryAccess(root).MoveKeyTree(key + BackupSuffix, key, steps);  // nothing without a backup, or while Key is there
}

bool RemoveKey(HKEY root, const std::string& key, UserDialogs& dialogs) {
    bool removed = true;
    {
        RegistryAccess registry(root);
        if (registry.KeyPresent(key)) removed = registry.DeleteKeyTree(key);
    }  // the key is closed before anyone is asked to look at it
    if (!removed) dialogs.ShowWarning(std::string(texts::kRemoveKeyFailed) + "\r" + key, texts::kRemoveKeyCaption);
    return removed;
}

}  // namespace wimzel
