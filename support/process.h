// Starting another program and waiting for it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "support/handle.h"

namespace wimzel {

// Starts Program as RunAndWait does and hands back its handles without waiting; false when it could not
// be started, with the system's error code set. Environment is an ANSI environment block for the new
// process; null hands on the launcher's own.
bool StartProgram(const std::string& program, const std::string& parameters, WORD showMode, ProcessInfo& started,
                  const std::string* environment = nullptr);

// Starts Program with the command line "Program" followed directly by Parameters, waits without limit
// until it ends, and tells whether it could be started (when not, the system's error code is set). The
// exit code is not looked at.
bool RunAndWait(const std::string& program, const std::string& parameters, WORD showMode,
                const std::string* environment = nullptr);

// The environment block Current (NAME=value strings, each ended by a NUL, the block by one more) with
// Name set to Value: an entry of that name in any letter case is replaced, every other one kept in place.
std::string EnvironmentBlockWith(const char* current, const std::string& name, const std::string& value);
// The launcher's own environment with Name set to Value.
std::string EnvironmentWith(const std::string& name, const std::string& value);

// The registry editor's start: regedit.exe asks for the highest rights its user has, which an administrator
// under UAC gets only through a prompt and CreateProcess refuses (740). Started as the invoker, it runs with
// the launcher's own rights, all that HKEY_CURRENT_USER needs. False when it could not be started, with
// Error holding the system's code.
bool RunRegistryEditor(const std::string& parameters, DWORD& error);

// A process's creation time as GetProcessTimes gives it, 0 when it cannot be read.
uint64_t CreationTime(HANDLE process);
// This process's id and creation time, as a note names the launcher that wrote it.
DWORD ThisProcessId();
uint64_t ThisProcessCreated();
// Whether the process ProcessId, created at Created, still runs: its id may since have gone to another
// process, its creation time not. A process that cannot be opened for want of rights (another user's, one
// with higher rights) counts as running: only one seen to have ended is taken for ended.
bool ProcessStillRuns(DWORD processId, uint64_t created);

// The system's text for an error code, without its final line break; the code itself when there is none.
std::string SystemErrorText(DWORD error);

// Where RunAndWait takes a program from: a name with a folder as it stands; a bare name from the
// launcher folder, the system folder, the Windows folder, then PATH, never the current directory.
// Empty when nothing is found.
std::string FindProgram(const std::string& program);

}  // namespace wimzel
