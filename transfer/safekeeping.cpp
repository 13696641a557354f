#include "transfer/safekeeping.h"

#include "support/registry.h"
#include "support/texts.h"

namespace wimzel {

bool BackupKey(HKEY root, const std::string& key) {
    RegistryAccess registry(root);
    if (registry.KeyPresent(key)) registry.MoveKeyTree(key, key + BackupSuffix);
    return true;
}

bool RestoreKey(HKEY root, const std::string& key) {
    RegistryAccess registry(root);
    const std::string backup = key + BackupSuffix;
    if (registry.KeyPresent(backup)) registry.MoveKeyTree(backup, key);
    return true;
}

bool RemoveKey(HKEY root, const std::string& key, HWND owner) {
    bool removed = true;
    {
        RegistryAccess registry(root);
        if (registry.KeyPresent(key)) removed = registry.DeleteKeyTree(key);
    }  // the key is closed before the box waits on the user
    if (!removed) {
        const std::string text = std::string(texts::kRemoveKeyFailed) + "\r" + key;
        MessageBoxA(owner, text.c_str(), texts::kRemoveKeyCaption, MB_ICONWARNING | MB_OK);
    }
    return removed;
}

}  // namespace wimzel
