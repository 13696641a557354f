// Linked only into the test build Wimzel-cut.exe: every registry write and file write the launcher makes
// itself goes through one counter, and the process ends itself right after the write numbered
// WIMZEL_CUT_AT, as a crash or a power loss would end it there. WIMZEL_CUT_LOG names a file that gets one
// line per write (the function's name, and the file's or the value's name where the function takes one; a
// flush names the file it was opened by) when the launcher ends on its own; WIMZEL_CUT_SEEN names a file that
// gets the number and name of the write the process was cut after.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "tests/cut/test_build.h"

namespace {

LONG volatile writes = 0;
LONG cutAt = 0;
CRITICAL_SECTION logLock;
std::string* log = nullptr;
std::map<HANDLE, std::string>* opened = nullptr;  // files opened for writing, by handle, for a flush's line

void Count(const char* name, const char* file) {
    const LONG number = InterlockedIncrement(&writes);
    if (cutAt > 0 && number >= cutAt) {
        if (const char* seen = std::getenv("WIMZEL_CUT_SEEN")) {
            if (FILE* out = std::fopen(seen, "wb")) {
                std::fprintf(out, "%ld %s%s%s", static_cast<long>(number), name, file ? " " : "", file ? file : "");
                std::fclose(out);
            }
        }
        TerminateProcess(GetCurrentProcess(), 77);
    }
    if (!log) return;
    EnterCriticalSection(&logLock);
    *log += name;
    if (file) {
        const char* base = std::strrchr(file, '\\');
        *log += ' ';
        *log += base ? base + 1 : file;
    }
    *log += '\n';
    LeaveCriticalSection(&logLock);
}

// Counts a file opened for writing, and keeps its name for a flush of it.
bool Remembered(HANDLE handle, const char* name, bool forWriting) {
    if (!forWriting || handle == INVALID_HANDLE_VALUE) return forWriting;
    EnterCriticalSection(&logLock);
    (*opened)[handle] = name;
    LeaveCriticalSection(&logLock);
    return true;
}

std::string OpenedName(HANDLE handle) {
    EnterCriticalSection(&logLock);
    const auto at = opened->find(handle);
    const std::string name = at == opened->end() ? std::string("?") : at->second;
    LeaveCriticalSection(&logLock);
    return name;
}

// Each hook calls the system's function through the address the import table held before it was replaced;
// File names the file written, where the function takes a name.
#define WIMZEL_HOOK(name, ret, params, args, counts, file) \
    WIMZEL_REAL(name, ret, params)                         \
    ret WINAPI Hook##name params {                         \
        const ret result = real##name args;                \
        if (counts) Count(#name, file);                    \
        return result;                                     \
    }

WIMZEL_HOOK(RegSetValueExA, LONG, (HKEY k, LPCSTR n, DWORD r, DWORD t, const BYTE* d, DWORD s), (k, n, r, t, d, s),
            true, n)
WIMZEL_HOOK(RegSetValueExW, LONG, (HKEY k, LPCWSTR n, DWORD r, DWORD t, const BYTE* d, DWORD s), (k, n, r, t, d, s),
            true, nullptr)
WIMZEL_HOOK(RegCreateKeyExA, LONG,
            (HKEY k, LPCSTR n, DWORD r, LPSTR c, DWORD o, REGSAM m, LPSECURITY_ATTRIBUTES a, PHKEY h, LPDWORD d),
            (k, n, r, c, o, m, a, h, d), true, nullptr)
WIMZEL_HOOK(RegCreateKeyExW, LONG,
            (HKEY k, LPCWSTR n, DWORD r, LPWSTR c, DWORD o, REGSAM m, LPSECURITY_ATTRIBUTES a, PHKEY h, LPDWORD d),
            (k, n, r, c, o, m, a, h, d), true, nullptr)
WIMZEL_HOOK(RegDeleteKeyA, LONG, (HKEY k, LPCSTR n), (k, n), true, nullptr)
WIMZEL_HOOK(RegDeleteKeyW, LONG, (HKEY k, LPCWSTR n), (k, n), true, nullptr)
WIMZEL_HOOK(NtDeleteKey, LONG, (HANDLE k), (k), true, nullptr)
WIMZEL_HOOK(RegDeleteValueA, LONG, (HKEY k, LPCSTR n), (k, n), true, nullptr)
WIMZEL_HOOK(WriteFile, BOOL, (HANDLE f, LPCVOID b, DWORD s, LPDWORD w, LPOVERLAPPED o), (f, b, s, w, o), true, nullptr)
WIMZEL_HOOK(CreateFileA, HANDLE, (LPCSTR n, DWORD a, DWORD s, LPSECURITY_ATTRIBUTES sa, DWORD c, DWORD f, HANDLE t),
            (n, a, s, sa, c, f, t), Remembered(result, n, wimzel::OpensForWriting(a, c)), n)
WIMZEL_HOOK(MoveFileExA, BOOL, (LPCSTR a, LPCSTR b, DWORD f), (a, b, f), true, b)
WIMZEL_HOOK(DeleteFileA, BOOL, (LPCSTR n), (n), true, n)
WIMZEL_HOOK(SetFileAttributesA, BOOL, (LPCSTR n, DWORD a), (n, a), true, n)
WIMZEL_HOOK(SetFileTime, BOOL, (HANDLE f, const FILETIME* c, const FILETIME* a, const FILETIME* w), (f, c, a, w), true,
            nullptr)
WIMZEL_HOOK(FlushFileBuffers, BOOL, (HANDLE f), (f), true, OpenedName(f).c_str())
WIMZEL_HOOK(WritePrivateProfileStringA, BOOL, (LPCSTR s, LPCSTR k, LPCSTR v, LPCSTR f), (s, k, v, f), true, f)

const wimzel::ImportPatch kHooks[] = {WIMZEL_ENTRY(RegSetValueExA),  WIMZEL_ENTRY(RegSetValueExW),     WIMZEL_ENTRY(RegCreateKeyExA),
                       WIMZEL_ENTRY(RegCreateKeyExW), WIMZEL_ENTRY(RegDeleteKeyA),      WIMZEL_ENTRY(RegDeleteKeyW),
                       WIMZEL_ENTRY(RegDeleteValueA), WIMZEL_ENTRY(WriteFile),          WIMZEL_ENTRY(CreateFileA),
                       WIMZEL_ENTRY(MoveFileExA),     WIMZEL_ENTRY(DeleteFileA),        WIMZEL_ENTRY(SetFileAttributesA),
                       WIMZEL_ENTRY(SetFileTime),     WIMZEL_ENTRY(FlushFileBuffers),   WIMZEL_ENTRY(WritePrivateProfileStringA),
                       WIMZEL_ENTRY(NtDeleteKey)};

// The launcher is linked statically, so every call of its own goes through its import table.
void PatchImports() { wimzel::PatchImportTable(kHooks); }

struct Install {
    Install() {
        InitializeCriticalSection(&logLock);
        opened = new std::map<HANDLE, std::string>;
        if (const char* at = std::getenv("WIMZEL_CUT_AT")) cutAt = std::atol(at);
        log = wimzel::KeepLog("WIMZEL_CUT_LOG");
        PatchImports();
    }
} install;

}  // namespace
