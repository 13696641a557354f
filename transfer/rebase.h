// Rewriting drive letters in carried path settings to the drive the launcher runs from.
#pragma once

#include <windows.h>

#include <string>

namespace wimzel {

// The client's path values, in the order they are rebased.
inline constexpr const char* kClientPathValues[] = {
    "Address Book file", "AddressBookProfilePath", "EXE path", "Last address book path",
    "Program Files",     "ProgramDir",             "Working Directory"};
// The plug-in's path values, in the order they are rebased.
inline constexpr const char* kPluginPathValues[] = {"BlacklistPath", "DatabasePath", "LogfilePath",
                                                     "UndodataPath", "WhitelistPath"};

// Rebases one named value of Key when it qualifies.
void RebaseValue(HKEY root, const std::string& key, const std::string& name, const std::string& drive);
// Rebases every text value of Key's tree, values before sub-keys.
void RebaseKeyTree(HKEY root, const std::string& key, const std::string& drive);
// Rebases the plug-in entries of LauncherFolder + "Mail\TBPlugIn.ini"; true when the file is absent.
bool RebasePluginList(const std::string& launcherFolder, const std::string& drive);

}  // namespace wimzel
