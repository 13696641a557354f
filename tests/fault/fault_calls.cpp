// Linked only into the test build Wimzel-fault.exe: every registry call and file call the launcher makes
// itself goes through one counter, and the call numbered WIMZEL_FAULT_AT meets a fault, of the kind
// WIMZEL_FAULT_KIND names:
//   fail    the call fails as it may on a user's machine, without being made: a registry call with access
//           denied; a file write with a full disk, a flush with a write fault, any other file call with a
//           sharing violation (an ini read then gets its default, as the system hands it out);
//   writer  another program writes into the tree of the key move under way, just before the call is made: a
//           value named "Late <N>" at an odd N, a sub-key of that name at an even one. Where no move is
//           under way the call goes on untouched.
// A move is under way from the opening of a key below the root with the rights a move asks for (reading and
// deleting, not writing) until that handle closes.
// WIMZEL_FAULT_CUT=1 ends the process right after its next write after the fault, as a crash would end it there
// (the writes are those the cut build counts). WIMZEL_FAULT_LOG names a file that gets one line per call when
// the launcher ends on its own: the function's name, and "moving" while a move is under way; WIMZEL_FAULT_SEEN
// names a file that gets what the fault did:
//   <number> <function> <what it met>          (what: "failed", or "wrote value|key <name> into <path>", or
//                                               "nothing" for a writer with no move under way)
//   target <path>                               the move's new key, once it is created
//   cut after <function>                        where a cut ended the process
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/cut/test_build.h"

namespace {

LONG volatile calls = 0;
LONG faultAt = 0;
bool writer = false;
bool cutAfterFault = false;
LONG volatile faulted = 0;  // set once the fault was met
CRITICAL_SECTION lock;
std::string* log = nullptr;
std::string* seen = nullptr;  // the lines for WIMZEL_FAULT_SEEN
// The move under way: its source's handle and path below HKEY_CURRENT_USER, and its new key once created.
HKEY moveHandle = nullptr;
std::string* moveSource = nullptr;
std::string* moveTarget = nullptr;
LONG moves = 0;        // the moves under way so far, the current one last
LONG faultMove = 0;    // the move under way at a writer's fault

constexpr LONG kNtAccessDenied = static_cast<LONG>(0xC0000022L);

std::string Narrow(const wchar_t* text) {
    if (!text) return std::string();
    const int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(size > 0 ? static_cast<std::size_t>(size) : 1, '\0');
    if (size > 0) WideCharToMultiByte(CP_ACP, 0, text, -1, &narrow[0], size, nullptr, nullptr);
    narrow.resize(std::strlen(narrow.c_str()));
    return narrow;
}

void WriteSeen() {
    if (seen) wimzel::WriteWholeFile(std::getenv("WIMZEL_FAULT_SEEN"), *seen);
}

std::string WriteIntoMove(LONG number);

// Counts one call; true when this call is to fail. A writer's fault is made here, before the call.
bool Call(const char* name, const char* detail) {
    const LONG number = InterlockedIncrement(&calls);
    bool fail = false;
    if (faultAt > 0 && number == faultAt) {
        EnterCriticalSection(&lock);
        std::string what = writer ? WriteIntoMove(number) : "failed";
        faultMove = moves;
        *seen += std::to_string(number) + " " + name + (detail ? std::string(" ") + detail : "") + " " + what + "\n";
        if (writer && moveTarget && !moveTarget->empty()) *seen += "target \\" + *moveTarget + "\n";
        WriteSeen();
        LeaveCriticalSection(&lock);
        fail = !writer;
        InterlockedExchange(&faulted, 1);
    }
    if (log) {
        EnterCriticalSection(&lock);
        *log += name;
        if (moveSource) *log += " moving";
        *log += '\n';
        LeaveCriticalSection(&lock);
    }
    return fail;
}

// A write made after the fault ends the process, where a cut was asked for.
void Wrote(const char* name) {
    if (!cutAfterFault || !faulted) return;
    EnterCriticalSection(&lock);
    *seen += std::string("cut after ") + name + "\n";
    WriteSeen();
    TerminateProcess(GetCurrentProcess(), 77);
}

// A key below the root opened to be read and deleted, but not written, is the source of a move.
void Opened(HKEY parent, const std::string& path, REGSAM rights, LONG rc, HKEY key) {
    if (rc != ERROR_SUCCESS || parent != HKEY_CURRENT_USER || (rights & KEY_READ) != KEY_READ || !(rights & DELETE) ||
        (rights & KEY_SET_VALUE))
        return;
    EnterCriticalSection(&lock);
    moveHandle = key;
    ++moves;
    delete moveSource;
    moveSource = new std::string(path);
    delete moveTarget;
    moveTarget = new std::string;
    LeaveCriticalSection(&lock);
}

void Created(HKEY parent, const std::string& path, LONG rc) {
    // The run's note is written beside a move, never by it.
    if (rc != ERROR_SUCCESS || parent != HKEY_CURRENT_USER || !moveSource || path.rfind("Software\\Wimzel", 0) == 0)
        return;
    EnterCriticalSection(&lock);
    if (moveTarget && moveTarget->empty()) {
        *moveTarget = path;
        // A writer's fault met in this move before the new key was there names it now (a key only read
        // and checked, never moved, has none).
        if (faulted && writer && faultMove == moves && seen->find("target ") == std::string::npos) {
            *seen += "target \\" + path + "\n";
            WriteSeen();
        }
    }
    LeaveCriticalSection(&lock);
}

void Closed(HKEY key) {
    if (key != moveHandle || !moveSource) return;
    EnterCriticalSection(&lock);
    moveHandle = nullptr;
    delete moveSource;
    moveSource = nullptr;
    LeaveCriticalSection(&lock);
}

// A registry call: counted, and failing with access denied at the fault.
#define WIMZEL_REG(name, params, args, after, detail)   \
    WIMZEL_REAL(name, LONG, params)                     \
    LONG WINAPI Hook##name params {                     \
        if (Call(#name, detail)) return ERROR_ACCESS_DENIED; \
        const LONG result = real##name args;            \
        after;                                          \
        return result;                                  \
    }

// A file call: counted, and failing with Error at the fault (its result Failed).
#define WIMZEL_FILE(name, ret, params, args, failed, error, after) \
    WIMZEL_REAL(name, ret, params)                                  \
    ret WINAPI Hook##name params {                                  \
        if (Call(#name, nullptr)) {                                 \
            SetLastError(error);                                    \
            return failed;                                          \
        }                                                           \
        const ret result = real##name args;                         \
        after;                                                      \
        return result;                                              \
    }

WIMZEL_REG(RegOpenKeyExA, (HKEY k, LPCSTR n, DWORD o, REGSAM m, PHKEY h), (k, n, o, m, h),
           Opened(k, n ? n : "", m, result, *h), n)
WIMZEL_REG(RegOpenKeyExW, (HKEY k, LPCWSTR n, DWORD o, REGSAM m, PHKEY h), (k, n, o, m, h),
           Opened(k, Narrow(n), m, result, *h), nullptr)
WIMZEL_REG(RegCreateKeyExA,
           (HKEY k, LPCSTR n, DWORD r, LPSTR c, DWORD o, REGSAM m, LPSECURITY_ATTRIBUTES a, PHKEY h, LPDWORD d),
           (k, n, r, c, o, m, a, h, d), (Created(k, n ? n : "", result), Wrote("RegCreateKeyExA")), nullptr)
WIMZEL_REG(RegCreateKeyExW,
           (HKEY k, LPCWSTR n, DWORD r, LPWSTR c, DWORD o, REGSAM m, LPSECURITY_ATTRIBUTES a, PHKEY h, LPDWORD d),
           (k, n, r, c, o, m, a, h, d), (Created(k, Narrow(n), result), Wrote("RegCreateKeyExW")), nullptr)
WIMZEL_REG(RegSetValueExA, (HKEY k, LPCSTR n, DWORD r, DWORD t, const BYTE* d, DWORD s), (k, n, r, t, d, s),
           Wrote("RegSetValueExA"), n)
WIMZEL_REG(RegSetValueExW, (HKEY k, LPCWSTR n, DWORD r, DWORD t, const BYTE* d, DWORD s), (k, n, r, t, d, s),
           Wrote("RegSetValueExW"), nullptr)
WIMZEL_REG(RegDeleteKeyA, (HKEY k, LPCSTR n), (k, n), Wrote("RegDeleteKeyA"), n)
WIMZEL_REG(RegDeleteKeyW, (HKEY k, LPCWSTR n), (k, n), Wrote("RegDeleteKeyW"), nullptr)
WIMZEL_REG(RegDeleteValueA, (HKEY k, LPCSTR n), (k, n), Wrote("RegDeleteValueA"), n)
WIMZEL_REG(RegEnumKeyExA, (HKEY k, DWORD i, LPSTR n, LPDWORD l, LPDWORD r, LPSTR c, LPDWORD cl, PFILETIME t),
           (k, i, n, l, r, c, cl, t), (void)0, nullptr)
WIMZEL_REG(RegEnumKeyExW, (HKEY k, DWORD i, LPWSTR n, LPDWORD l, LPDWORD r, LPWSTR c, LPDWORD cl, PFILETIME t),
           (k, i, n, l, r, c, cl, t), (void)0, nullptr)
WIMZEL_REG(RegEnumValueA, (HKEY k, DWORD i, LPSTR n, LPDWORD l, LPDWORD r, LPDWORD t, LPBYTE d, LPDWORD s),
           (k, i, n, l, r, t, d, s), (void)0, nullptr)
WIMZEL_REG(RegEnumValueW, (HKEY k, DWORD i, LPWSTR n, LPDWORD l, LPDWORD r, LPDWORD t, LPBYTE d, LPDWORD s),
           (k, i, n, l, r, t, d, s), (void)0, nullptr)
WIMZEL_REG(RegQueryValueExA, (HKEY k, LPCSTR n, LPDWORD r, LPDWORD t, LPBYTE d, LPDWORD s), (k, n, r, t, d, s),
           (void)0, n)
WIMZEL_REG(RegQueryValueExW, (HKEY k, LPCWSTR n, LPDWORD r, LPDWORD t, LPBYTE d, LPDWORD s), (k, n, r, t, d, s),
           (void)0, nullptr)
WIMZEL_REG(RegQueryInfoKeyA,
           (HKEY k, LPSTR c, LPDWORD cl, LPDWORD r, LPDWORD sk, LPDWORD msk, LPDWORD mc, LPDWORD v, LPDWORD mvn,
            LPDWORD mvd, LPDWORD sd, PFILETIME t),
           (k, c, cl, r, sk, msk, mc, v, mvn, mvd, sd, t), (void)0, nullptr)
WIMZEL_REG(RegFlushKey, (HKEY k), (k), (void)0, nullptr)

WIMZEL_REAL(NtDeleteKey, LONG, (HANDLE))
LONG NTAPI HookNtDeleteKey(HANDLE k) {
    // The deletion of the moving key itself is named apart from those of the keys below it.
    if (Call(k == moveHandle ? "NtDeleteKey of the source" : "NtDeleteKey", nullptr)) return kNtAccessDenied;
    const LONG result = realNtDeleteKey(k);
    Wrote("NtDeleteKey");
    return result;
}

WIMZEL_REAL(RegCloseKey, LONG, (HKEY))
LONG WINAPI HookRegCloseKey(HKEY k) {
    Closed(k);
    return realRegCloseKey(k);
}

// The other program's write into the moving tree, through the system's functions as they were.
std::string WriteIntoMove(LONG number) {
    if (!moveSource) return "nothing";
    const std::string name = "Late " + std::to_string(number);
    HKEY key = nullptr;
    if (realRegOpenKeyExA(HKEY_CURRENT_USER, moveSource->c_str(), 0, KEY_SET_VALUE | KEY_CREATE_SUB_KEY, &key) !=
        ERROR_SUCCESS)
        return "nothing (the source did not open)";
    LONG rc;
    const bool asKey = number % 2 == 0;
    if (asKey) {
        HKEY sub = nullptr;
        rc = realRegCreateKeyExA(key, name.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &sub, nullptr);
        if (sub) realRegCloseKey(sub);
    } else {
        rc = realRegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>("late"), 5);
    }
    realRegCloseKey(key);
    if (rc != ERROR_SUCCESS) return "nothing (the write failed)";
    return std::string("wrote ") + (asKey ? "key " : "value ") + name + " into \\" + *moveSource;
}

WIMZEL_FILE(CreateFileA, HANDLE, (LPCSTR n, DWORD a, DWORD s, LPSECURITY_ATTRIBUTES sa, DWORD c, DWORD f, HANDLE t),
            (n, a, s, sa, c, f, t), INVALID_HANDLE_VALUE, ERROR_SHARING_VIOLATION,
            if (result != INVALID_HANDLE_VALUE && wimzel::OpensForWriting(a, c)) Wrote("CreateFileA"))
WIMZEL_FILE(WriteFile, BOOL, (HANDLE f, LPCVOID b, DWORD s, LPDWORD w, LPOVERLAPPED o), (f, b, s, w, o),
            (w ? (*w = 0, FALSE) : FALSE), ERROR_DISK_FULL, Wrote("WriteFile"))
WIMZEL_FILE(FlushFileBuffers, BOOL, (HANDLE f), (f), FALSE, ERROR_WRITE_FAULT, Wrote("FlushFileBuffers"))
WIMZEL_FILE(MoveFileExA, BOOL, (LPCSTR a, LPCSTR b, DWORD f), (a, b, f), FALSE, ERROR_SHARING_VIOLATION,
            Wrote("MoveFileExA"))
WIMZEL_FILE(DeleteFileA, BOOL, (LPCSTR n), (n), FALSE, ERROR_SHARING_VIOLATION, Wrote("DeleteFileA"))
WIMZEL_FILE(SetFileAttributesA, BOOL, (LPCSTR n, DWORD a), (n, a), FALSE, ERROR_SHARING_VIOLATION,
            Wrote("SetFileAttributesA"))
WIMZEL_FILE(WritePrivateProfileStringA, BOOL, (LPCSTR s, LPCSTR k, LPCSTR v, LPCSTR f), (s, k, v, f), FALSE,
            ERROR_SHARING_VIOLATION, Wrote("WritePrivateProfileStringA"))

// An ini file another program holds shut reads as empty: the system hands out the default.
WIMZEL_REAL(GetPrivateProfileStringA, DWORD, (LPCSTR, LPCSTR, LPCSTR, LPSTR, DWORD, LPCSTR))
DWORD WINAPI HookGetPrivateProfileStringA(LPCSTR s, LPCSTR k, LPCSTR d, LPSTR out, DWORD size, LPCSTR f) {
    if (Call("GetPrivateProfileStringA", nullptr)) {
        if (!out || size == 0) return 0;
        const std::string fallback = d ? d : "";
        const DWORD length = static_cast<DWORD>(fallback.size() < size ? fallback.size() : size - 1);
        std::memcpy(out, fallback.data(), length);
        out[length] = '\0';
        if (!s || !k) {  // a list ends with two NULs
            if (length + 1 < size) out[length + 1] = '\0';
        }
        SetLastError(ERROR_SHARING_VIOLATION);
        return length;
    }
    return realGetPrivateProfileStringA(s, k, d, out, size, f);
}

// Writes counted only for a cut after the fault.
WIMZEL_REAL(SetFileTime, BOOL, (HANDLE, const FILETIME*, const FILETIME*, const FILETIME*))
BOOL WINAPI HookSetFileTime(HANDLE f, const FILETIME* c, const FILETIME* a, const FILETIME* w) {
    const BOOL result = realSetFileTime(f, c, a, w);
    Wrote("SetFileTime");
    return result;
}

const wimzel::ImportPatch kHooks[] = {
    WIMZEL_ENTRY(RegOpenKeyExA),      WIMZEL_ENTRY(RegOpenKeyExW),      WIMZEL_ENTRY(RegCreateKeyExA),
    WIMZEL_ENTRY(RegCreateKeyExW),    WIMZEL_ENTRY(RegSetValueExA),     WIMZEL_ENTRY(RegSetValueExW),
    WIMZEL_ENTRY(RegDeleteKeyA),      WIMZEL_ENTRY(RegDeleteKeyW),      WIMZEL_ENTRY(RegDeleteValueA),
    WIMZEL_ENTRY(RegEnumKeyExA),      WIMZEL_ENTRY(RegEnumKeyExW),      WIMZEL_ENTRY(RegEnumValueA),
    WIMZEL_ENTRY(RegEnumValueW),      WIMZEL_ENTRY(RegQueryValueExA),   WIMZEL_ENTRY(RegQueryValueExW),
    WIMZEL_ENTRY(RegQueryInfoKeyA),   WIMZEL_ENTRY(RegFlushKey),        WIMZEL_ENTRY(NtDeleteKey),
    WIMZEL_ENTRY(RegCloseKey),        WIMZEL_ENTRY(CreateFileA),        WIMZEL_ENTRY(WriteFile),
    WIMZEL_ENTRY(FlushFileBuffers),   WIMZEL_ENTRY(MoveFileExA),        WIMZEL_ENTRY(DeleteFileA),
    WIMZEL_ENTRY(SetFileAttributesA), WIMZEL_ENTRY(WritePrivateProfileStringA), WIMZEL_ENTRY(GetPrivateProfileStringA),
    WIMZEL_ENTRY(SetFileTime)};

struct Install {
    Install() {
        InitializeCriticalSection(&lock);
        seen = new std::string;
        if (const char* at = std::getenv("WIMZEL_FAULT_AT")) faultAt = std::atol(at);
        if (const char* kind = std::getenv("WIMZEL_FAULT_KIND")) writer = std::strcmp(kind, "writer") == 0;
        if (const char* cut = std::getenv("WIMZEL_FAULT_CUT")) cutAfterFault = std::strcmp(cut, "1") == 0;
        log = wimzel::KeepLog("WIMZEL_FAULT_LOG");
        // The launcher is linked statically, so every call of its own goes through its import table.
        wimzel::PatchImportTable(kHooks);
    }
} install;

}  // namespace
