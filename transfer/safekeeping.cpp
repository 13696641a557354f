#include "transfer/safekeeping.h"

#include "support/registry.h"
#include "support/user_texts.h"

namespace wimzel {

bool BackupKey(HKEY root, const std::string& key) {
    RegistryAccess registry(root);
    if (!registry.KeyPresent(key)) return true;
    registry.MoveKeyTree(key, key + BackupSuffix);
    return !registry.KeyPresent(key);
}

void RestoreKey(HKEY root, const std::string& key) {
    RegistryAccess registry(root);
    const std::string backup = key + BackupSuffix;
    if (registry.KeyPresent(backup)) registry.MoveKeyTree(backup, key);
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
