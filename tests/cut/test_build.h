// What the launcher's test builds (Wimzel-cut.exe, Wimzel-fault.exe) share around their hooks: the system's
// function each hook calls on to, the import table's entry that puts a hook in place, and the files a build
// writes about its run.
#pragma once

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/cut/import_table.h"

// The system's function Name as the import table held it before its hook replaced it.
#define WIMZEL_REAL(name, ret, params)  \
    using name##Type = ret(WINAPI*) params; \
    name##Type real##name = nullptr;

// The entry of the import table that sends Name to its hook, Hook<Name>.
#define WIMZEL_ENTRY(name) {#name, reinterpret_cast<void**>(&real##name), reinterpret_cast<void*>(&Hook##name)}

namespace wimzel {

// Writes Bytes as the whole of the file Path names; nothing when Path is null.
inline void WriteWholeFile(const char* path, const std::string& bytes) {
    if (!path) return;
    if (FILE* file = std::fopen(path, "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
}

// Whether CreateFile with Access and Creation opens its file for writing.
inline bool OpensForWriting(DWORD access, DWORD creation) {
    return (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA)) != 0 || creation == CREATE_ALWAYS ||
           creation == CREATE_NEW || creation == TRUNCATE_EXISTING;
}

// The build's log of its run, kept when the environment variable Variable names a file, and written there when
// the launcher ends on its own (a cut or a kill leaves none); null when no file is named. Called once.
inline std::string* KeepLog(const char* variable) {
    static const char* name = nullptr;
    static std::string* lines = nullptr;
    if (!std::getenv(variable)) return nullptr;
    name = variable;
    lines = new std::string;
    std::atexit([] { WriteWholeFile(std::getenv(name), *lines); });
    return lines;
}

}  // namespace wimzel
