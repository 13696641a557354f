// The carried registry files: import, five generations, export.
#pragma once

#include <windows.h>

#include <string>

namespace wimzel {

// One carried set: the client's "tb" files or the plug-in's "bf" files.
struct CarriedSet {
    const char* prefix;        // "tb"
    const char* file;          // "tb1.reg"
    const char* keyPath;       // "\Software\RIT\The Bat!"
    const char* importStatus;  // status line while importing
    const char* exportStatus;  // status line while exporting
};

extern const CarriedSet kClientSet;
extern const CarriedSet kPluginSet;

void GetWindowsMajorVersion(WORD& major, WORD& minor);
// "/a" from Windows 2000 on, "/e" before and when the version cannot be told.
std::string ExportSwitch();

// Has the registry editor import Set's file; false, after an error box owned by Owner, when the
// editor could not be started.
bool ImportRegistryFile(const CarriedSet& set, HWND owner);
// Copies generation n over n + 1 for n = 4, 3, 2, 1.
void RotateGenerations(const std::string& prefix);
// Byte-for-byte copy that carries the last-write time and the attributes along.
bool CopyFileWithStamp(const std::string& source, const std::string& target);
// Has the registry editor export Set's key to its file.
void ExportRegistryKey(const CarriedSet& set, const std::string& exportSwitch, HWND owner);

}  // namespace wimzel
