// The stick knows itself: Wimzel.id beside the launcher holds a random id and the runs of this stick that
// have not finished yet, each with the computer, the user and the time it started.
#pragma once

#include <string>
#include <vector>

namespace wimzel {

inline constexpr char kStickFileName[] = "Wimzel.id";

// One run of the stick under way (or cut off) on some computer.
struct StickRun {
    unsigned long number = 0;
    std::string computer;
    std::string user;
    std::string started;
    std::string id;  // the id the run was noted under, where the stick has had a new one since; else empty
};

struct StickFile {
    std::string id;             // 32 hexadecimal digits; empty when the stick has none
    unsigned long runs = 0;     // runs started from this stick so far, on any computer
    std::vector<StickRun> underWay;
};

// The file's text and back; pure. Parsing is false without a well-formed id. A run's line holds a fifth
// field only for a run noted under an earlier id.
std::string FormatStickFile(const StickFile& file);
bool ParseStickFile(const std::string& text, StickFile& file);

enum class StickFileRead {
    Whole,    // File holds it
    Absent,   // no file, or one that holds no id: the stick may be given a new one
    NotRead,  // a file lies there but cannot be read now (a read error, another program holding it)
};
// Reads the stick's file in Folder; File is left empty unless it is whole.
StickFileRead ReadStickFile(const std::string& folder, StickFile& file);
// Writes a new file beside it, flushes it and only then puts it in place; false when the stick cannot be
// written (write-protected, pulled), the old file then left as it was.
bool WriteStickFile(const std::string& folder, const StickFile& file);
// 128 random bits as 32 hexadecimal digits, from the system's random source: where the system has it without
// a cryptographic provider, from there, else from the provider.
std::string NewStickId();
// The same from the provider alone, as on Windows 2000.
std::string NewStickIdFromProvider();

// This computer's and this user's names, and the local time now as "dd.mm.yyyy hh:mm".
std::string ComputerName();
std::string UserName();
std::string LocalTimeText();

}  // namespace wimzel
