// Files and the launcher's place: facts, whole-file reads and writes, and stamped copies. Relative names
// resolve against the current directory.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace wimzel {

// What a directory search tells of a file.
struct FoundFile {
    uint64_t size = 0;
    uint64_t lastWrite = 0;  // in the 100-nanosecond ticks of a FILETIME
};

// True, with Found filled in, when a directory search finds an entry of that name that is not a folder.
bool FindFile(const std::string& name, FoundFile& found);
// FindFile without the facts.
bool FileExists(const std::string& name);
// What a directory search says of a name: a file, nothing there (a folder counts as nothing), or no answer
// (the folder or drive cannot be reached).
enum class FileState { File, Absent, Unknown };
FileState LookUpFile(const std::string& name, FoundFile& found);

// Who may write a file while it is read.
enum class WhileReading {
    OthersOnlyRead,  // nobody changes the file under us
    OthersMayWrite,  // another program may still be at work on it
};

// Text becomes the file's bytes; false when it cannot be opened (Text empty) or a read fails (Text holds
// what was read before).
bool ReadWholeFile(const std::string& name, WhileReading others, std::string& text);
// Creates Name, or empties it, and writes Text, sharing it with nobody meanwhile; false when it cannot be
// created or a write falls short.
bool WriteWholeFile(const std::string& name, const std::string& text);
// WriteWholeFile, and the file flushed to the drive before it is closed: whole on the stick before anything
// relies on it.
bool WriteDurably(const std::string& name, const std::string& text);

// Writes Text to a new file beside Name (its name and ".new"), made durable, that then takes Name's place with
// Name's attributes: at every instant Name is whole, as it was or as Text. False, Name as it was, when that
// cannot be done, and when Name is read-only.
bool ReplaceWholeFile(const std::string& name, const std::string& text);

// How a stamped copy ended.
enum class CopyOutcome {
    Copied,    // Target holds Source's bytes, last-write time (to two seconds) and attributes
    NoSource,  // Source is not there (a folder counts as absent): nothing was touched
    Failed,    // refused, unreachable, read short or written short: Target is as it was, or gone when the
               // copy had already emptied it
};

// The system calls by which a copy creates its target and reads its source; a test can stand in a
// stricter system, or a drive that fails part-way.
struct CopyCalls {
    HANDLE(WINAPI* createTarget)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) = CreateFileA;
    BOOL(WINAPI* readSource)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED) = ReadFile;
};

// Byte-for-byte copy that carries the last-write time (to two seconds) and the attributes along. Source is
// read whole before Target is touched; a Target that is read-only, hidden or system is replaced all the
// same. Source and Target of the same text fail.
CopyOutcome CopyWithStamp(const std::string& source, const std::string& target, const CopyCalls& calls = CopyCalls());
// CopyWithStamp that tells only whether the copy was made.
bool CopyFileWithStamp(const std::string& source, const std::string& target);
// CopyWithStamp through a new file beside Target (its name and ".new"), made durable and then renamed over
// Target: at every instant Target is whole, as it was or as the copy. A file left there by a cut copy is
// replaced.
CopyOutcome CopyWithStampInto(const std::string& source, const std::string& target, const CopyCalls& calls = CopyCalls());
// Renames Source over Target, which loses read-only, hidden and system first (and gets them back when the
// rename fails); the file keeps its stamp and attributes.
bool RenameOver(const std::string& source, const std::string& target);
// Has the system write what it holds of the file to the drive; false when it cannot be opened or flushed.
bool MakeDurable(const std::string& name);

// The running module's path, read with room for 260 characters.
std::string ModulePath();
// The launcher's own folder, with its trailing backslash.
std::string LauncherFolder();
// "E:", "\\server\share" or empty: the drive the launcher runs from.
std::string LauncherDrive();

}  // namespace wimzel
