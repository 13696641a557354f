#include "transfer/regfiles.h"

#include "support/files.h"
#include "support/handle.h"
#include "support/process.h"
#include "support/registry.h"
#include "support/texts.h"
#include "transfer/export_check.h"
#include "transfer/keys.h"

#include <cstdint>

namespace wimzel {

const CarriedSet kClientSet{"tb",
                            "tb1.reg",
                            kClientKey,
                            texts::kImportClient,
                            texts::kExportClient,
                            texts::kImportFailedClient,
                            texts::kImportCheckClientFile,
                            texts::kExportFailedClient};
const CarriedSet kPluginSet{"bf",
                            "bf1.reg",
                            kPluginKey,
                            texts::kImportPlugin,
                            texts::kExportPlugin,
                            texts::kImportFailedPlugin,
                            texts::kImportCheckPluginFile,
                            texts::kExportFailedPlugin};

namespace {

constexpr DWORD kCopyBlock = 2048;

uint64_t Ticks(const FILETIME& time) { return (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime; }

uint64_t Now() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return Ticks(now);
}

// A folder of that name, or no entry at all, is not a written export.
bool WrittenSinceStart(const std::string& path, uint64_t startedAt) {
    WIN32_FIND_DATAA data;
    FindHandle find(FindFirstFileA(path.c_str(), &data));
    if (!find || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
    return WrittenSince(Ticks(data.ftLastWriteTime), startedAt);
}

// The editor runs in the launcher folder and writes the file there, whatever our current directory is.
bool RunExport(const CarriedSet& set, const std::string& exportSwitch) {
    const uint64_t startedAt = Now();
    RunAndWait("regedit.exe", ExportParameters(set, exportSwitch), SW_SHOWDEFAULT);
    return WrittenSinceStart(LauncherFolder() + set.file, startedAt);
}

// Last-write time of one open file onto another, through the local DOS form.
void CarryWriteTime(HANDLE source, HANDLE target) {
    FILETIME written, local;
    WORD date = 0, time = 0;
    if (GetFileTime(source, nullptr, nullptr, &written) && FileTimeToLocalFileTime(&written, &local) &&
        FileTimeToDosDateTime(&local, &date, &time) && DosDateTimeToFileTime(date, time, &local) &&
        LocalFileTimeToFileTime(&local, &written))
        SetFileTime(target, nullptr, nullptr, &written);
}

}  // namespace

void VersionOfRecord(const OSVERSIONINFOA& record, WORD& major, WORD& minor) {
    if (record.dwPlatformId == VER_PLATFORM_WIN32_NT) {
        major = LOWORD(record.dwMajorVersion);
        minor = LOWORD(record.dwMinorVersion);
    } else {
        major = HIBYTE(HIWORD(record.dwBuildNumber));
        minor = LOBYTE(HIWORD(record.dwBuildNumber));
    }
}

void GetWindowsMajorVersion(WORD& major, WORD& minor) {
    OSVERSIONINFOA record = {};
    record.dwOSVersionInfoSize = sizeof record;
    GetVersionExA(&record);  // a failed query leaves the record zero
    VersionOfRecord(record, major, minor);
}

std::string ExportSwitchFor(WORD major) { return major > 4 ? "/a" : "/e"; }

std::string ExportSwitch() {
    WORD major = 0, minor = 0;
    GetWindowsMajorVersion(major, minor);
    return ExportSwitchFor(major);
}

bool ImportRegistryFile(const CarriedSet& set, HWND owner) {
    if (RunAndWait("regedit.exe", std::string("/s ") + set.file, SW_SHOWDEFAULT)) return true;
    const std::string text =
        std::string(set.importFailed) + "\r" + texts::kImportCheckEditor + "\r" + set.importCheck;
    MessageBoxA(owner, text.c_str(), texts::kAppTitle, MB_ICONERROR | MB_OK);
    return false;
}

void RotateGenerations(const std::string& prefix) {
    for (int n = 4; n >= 1; --n)
        CopyFileWithStamp(prefix + std::to_string(n) + ".reg", prefix + std::to_string(n + 1) + ".reg");
}

bool CopyFileWithStamp(const std::string& source, const std::string& target) {
    if (source == target || !FileExists(source)) return false;
    // No sharing: nobody changes the source while it is copied, and a target that names the same
    // file in other letters cannot be created over it.
    FileHandle in(CreateFileA(source.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr));
    if (!in) return false;
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(in.get(), &size)) return false;
    FileHandle out(CreateFileA(target.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out) return false;
    char buffer[kCopyBlock];
    for (int64_t left = size.QuadPart; left > 0;) {
        DWORD read = 0;
        if (!ReadFile(in.get(), buffer, kCopyBlock, &read, nullptr) || read == 0) break;
        DWORD written = 0;
        // A full or failing drive: the target is incomplete, so it gets no stamp that would pass it off
        // as a copy.
        if (!WriteFile(out.get(), buffer, read, &written, nullptr) || written != read) return false;
        left -= read;
    }
    CarryWriteTime(in.get(), out.get());
    out.reset();
    const DWORD attributes = GetFileAttributesA(source.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) SetFileAttributesA(target.c_str(), attributes);
    return true;
}

std::string ExportParameters(const CarriedSet& set, const std::string& exportSwitch) {
    return exportSwitch + " " + set.file + " \"HKEY_CURRENT_USER" + set.keyPath + "\"";
}

bool ExportRegistryKey(const CarriedSet& set, const std::string& exportSwitch, HWND owner) {
    // A key that was not there has no settings to lose, and an editor may write no file for it.
    if (!RegistryAccess().KeyPresent(set.keyPath)) {
        RunAndWait("regedit.exe", ExportParameters(set, exportSwitch), SW_SHOWDEFAULT);
        return true;
    }
    const std::string warning =
        std::string(set.exportFailed) + "\r" + texts::kExportNotSaved + "\r" + texts::kExportCheckDrive;
    for (;;) {
        bool written = RunExport(set, exportSwitch);
        // Some editors (Wine's) know no "/a": they write nothing and still end normally.
        if (!written && exportSwitch == "/a") written = RunExport(set, "/e");
        if (written) return true;
        if (MessageBoxA(owner, warning.c_str(), texts::kAppTitle, MB_ICONWARNING | MB_RETRYCANCEL) != IDRETRY)
            return false;
    }
}

}  // namespace wimzel
