// Window geometry of the client, kept per screen size in snapshot files.
#pragma once

#include <windows.h>

#include <string>

#include "support/parallel.h"
#include "transfer/snapshot_text.h"

namespace wimzel {

// "Pos_<width>x<height>.wzl" for the primary screen as it is now.
std::string SnapshotFileName();

// Snapshot lines of Key's tree, each ending in a carriage return: a key's own values before its sub-keys.
std::string CollectPositions(HKEY root, const std::string& key);
// The binary value's bytes as comma-joined decimals; empty when the key or the value is missing.
std::string BinaryValueToText(HKEY root, const std::string& key, const std::string& name);
// Writes Name as binary, one byte per comma-separated piece of Data; nothing when Key is missing.
void WriteBinaryFromText(HKEY root, const std::string& key, const std::string& name, const std::string& data);
// Writes the client key's geometry to the snapshot of the current screen size. ClientExport: the bytes of this
// run's verified export of the client key, which nothing has changed since; the lines come from it where it
// can stand in for the registry, each integer's data read from the registry by its name (an export's line
// cannot show how many bytes an integer holds). Empty: the lines come from the registry.
void SavePositions(const std::string& clientExport = std::string());

// The lines a verified export of the client key gives for its snapshot (as SavePositions takes them from it),
// read on a thread of their own while the finish goes on: the client has ended, and nothing changes its tree
// until the snapshot is saved. Its end waits for the thread.
class ExportPositions {
public:
    // Begins reading ClientExport (empty: nothing to read); what was begun before is waited for and dropped.
    void Begin(std::string clientExport);
    // Waits for the reading and gives its lines; false where nothing was begun, or the export cannot stand in.
    // An error of the reading is thrown here. Afterwards nothing is begun.
    bool Take(std::string& lines);
    // Waits for the reading and drops it.
    void Drop() noexcept;

private:
    std::string export_;
    std::string lines_;
    bool standsIn_ = false;
    Background reading_;  // last: it ends first, before what its thread uses
};

// SavePositions with the lines Prepared gives, or, where it gives none, the registry's.
void SavePositions(ExportPositions& prepared);

// Applies the snapshot of the current screen size to the client key's tree.
void LoadPositions();

}  // namespace wimzel
