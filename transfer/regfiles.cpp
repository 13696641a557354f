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

// The key as the editor names it in its file and on its command line.
std::string FullKeyName(const CarriedSet& set) { return std::string("HKEY_CURRENT_USER") + set.keyPath; }

// The editor runs in the launcher folder and writes the file there, whatever our current directory is.
std::string ExportPath(const CarriedSet& set) { return LauncherFolder() + set.file; }

// One run of the editor; written only when a whole export of the key now lies where something else lay.
bool RunExport(const CarriedSet& set, const std::string& exportSwitch) {
    const std::string path = ExportPath(set);
    const ExportTarget before = NoteExportTarget(path);
    RunAndWait("regedit.exe", ExportParameters(set, exportSwitch), SW_SHOWDEFAULT);
    const ExportTarget after = NoteExportTarget(path);
    return TargetChanged(before, after) && IsCompleteExport(after.content, FullKeyName(set));
}

// After a cancelled export, generation 1 must not be a file cut short: the rotation left its previous
// content as generation 2, which goes back in its place, stamp and attributes included.
void PutBackPreviousGeneration(const CarriedSet& set, const ExportTarget& previous) {
    const std::string path = ExportPath(set);
    const ExportTarget now = NoteExportTarget(path);
    if (!previous.present || (now.present && IsCompleteExport(now.content, FullKeyName(set)))) return;
    const std::string second = LauncherFolder() + set.prefix + "2.reg";
    const ExportTarget kept = NoteExportTarget(second);
    if (kept.present && kept.content == previous.content) CopyFileWithStamp(second, path);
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

bool ImportRegistryFile(const CarriedSet& set, UserDialogs& dialogs) {
    if (RunAndWait("regedit.exe", std::string("/s ") + set.file, SW_SHOWDEFAULT)) return true;
    dialogs.ShowError(std::string(set.importFailed) + "\r" + texts::kImportCheckEditor + "\r" + set.importCheck,
                      texts::kAppTitle);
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
    DWORD high = 0;
    const DWORD low = GetFileSize(in.get(), &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
    FileHandle out(CreateFileA(target.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out) return false;
    char buffer[kCopyBlock];
    for (int64_t left = static_cast<int64_t>(uint64_t{high} << 32 | low); left > 0;) {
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

ExportTarget NoteExportTarget(const std::string& path) {
    ExportTarget target;
    WIN32_FIND_DATAA data;
    {
        FindHandle find(FindFirstFileA(path.c_str(), &data));
        if (!find || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return target;
    }
    target.present = true;
    target.size = uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow;
    target.lastWrite = Ticks(data.ftLastWriteTime);
    // A file that cannot be read keeps an empty content, which no whole export has.
    FileHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return target;
    char buffer[65536];
    for (DWORD read = 0; ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read > 0;)
        target.content.append(buffer, read);
    return target;
}

ExportOutcome ExportRegistryKey(const CarriedSet& set, const std::string& exportSwitch, UserDialogs& dialogs) {
    // A key that was not there has no settings to lose, and an editor may write no file for it.
    if (!RegistryAccess().KeyPresent(set.keyPath)) {
        RunAndWait("regedit.exe", ExportParameters(set, exportSwitch), SW_SHOWDEFAULT);
        return ExportOutcome::Written;
    }
    const ExportTarget previous = NoteExportTarget(ExportPath(set));
    const std::string warning =
        std::string(set.exportFailed) + "\r" + texts::kExportNotSaved + "\r" + texts::kExportCheckDrive;
    for (;;) {
        bool written = RunExport(set, exportSwitch);
        // Some editors (Wine's) know no "/a": they write nothing and still end normally.
        if (!written && exportSwitch == "/a") written = RunExport(set, "/e");
        if (written) return ExportOutcome::Written;
        switch (dialogs.AskRetryOrCancel(warning, texts::kAppTitle)) {
        case UserDialogs::Choice::Retry:
            continue;
        case UserDialogs::Choice::Cancel:
            PutBackPreviousGeneration(set, previous);
            return ExportOutcome::Cancelled;
        case UserDialogs::Choice::NoAnswer:
            return ExportOutcome::NotWritten;
        }
    }
}

}  // namespace wimzel
