// Starting another program and waiting for it.
#pragma once

#include <windows.h>

#include <string>

#include "support/handle.h"

namespace wimzel {

// Starts Program as RunAndWait does and hands back its handles without waiting; false when it could not
// be started.
bool StartProgram(const std::string& program, const std::string& parameters, WORD showMode, ProcessInfo& started);

// Starts Program with the command line "Program" followed directly by Parameters, waits without limit
// until it ends, and tells whether it could be started. The exit code is not looked at.
bool RunAndWait(const std::string& program, const std::string& parameters, WORD showMode);

// Where RunAndWait takes a program from: a name with a folder as it stands; a bare name from the
// launcher folder, the system folder, the Windows folder, then PATH, never the current directory.
// Empty when nothing is found.
std::string FindProgram(const std::string& program);

}  // namespace wimzel
