#include "transfer/safekeeping.h"

namespace wimzel {

bool BackupKey(HKEY, const std::string&) { return true; }
bool RestoreKey(HKEY, const std::string&) { return true; }
bool RemoveKey(HKEY, const std::string&, HWND) { return true; }

}  // namespace wimzel
