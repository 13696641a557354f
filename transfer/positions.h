// Window geometry of the client, kept per screen size in snapshot files.
#pragma once

#include <windows.h>

#include <string>

namespace wimzel {

// "Pos_<width>x<height>.wzl" for the primary screen as it is now.
std::string SnapshotFileName();

bool IsPositionValueName(const std::string& name);
// Snapshot lines of Key's tree, each ending in a carriage return.
std::string CollectPositions(HKEY root, const std::string& key);
std::string BinaryValueToText(HKEY root, const std::string& key, const std::string& name);
void WriteBinaryFromText(HKEY root, const std::string& key, const std::string& name, const std::string& data);
// Writes the client key's geometry to the snapshot of the current screen size; always false.
bool SavePositions();
// Applies the snapshot of the current screen size to the registry; always false.
bool LoadPositions();

}  // namespace wimzel
