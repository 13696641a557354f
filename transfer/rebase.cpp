#include "transfer/rebase.h"

namespace wimzel {

bool RebaseValue(HKEY, const std::string&, const std::string&, const std::string&) { return true; }
bool RebaseKeyTree(HKEY, const std::string&, const std::string&) { return true; }
bool RebasePluginList(const std::string&, const std::string&) { return true; }

}  // namespace wimzel
