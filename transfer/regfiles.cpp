#include "transfer/regfiles.h"

#include "support/files.h"
#include "support/process.h"
#include "support/registry.h"
#include "support/user_texts.h"
#include "transfer/export_check.h"
#include "transfer/keys.h"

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

// The key as the editor names it in its file and on its command line.
std::string FullKeyName(const CarriedSet& set) { return std::string("HKEY_CURRENT_USER") + set.keyPath; }

// The editor runs in the launcher folder and writes the file there, whatever our current directory is.
std::string ExportPath(const CarriedSet& set) { return LauncherFolder() + set.file; }

// One run of the editor; written only when a whole export of the key now lies where Lying (what lay there
// before) did not. Lying becomes what lies there now, for the next run to compare with.
bool RunExport(const CarriedSet& set, const std::string& exportSwitch, ExportTarget& lying) {
    RunAndWait("regedit.exe", ExportParameters(set, exportSwitch), SW_SHOWDEFAULT);
    ExportTarget now = NoteExportTarget(ExportPath(set));
    const bool written = TargetChanged(lying, now) && IsCompleteExport(now.content, FullKeyName(set));
    lying = std::move(now);
    return written;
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

void GetWindowsVersion(WORD& major, WORD& minor) {
    OSVERSIONINFOA record = {};
    record.dwOSVersionInfoSize = sizeof record;
    GetVersionExA(&record);  // a failed query leaves the record zero
    VersionOfRecord(record, major, minor);
}

std::string ExportSwitchFor(WORD major) { return major > 4 ? "/a" : "/e"; }

std::string ExportSwitch() {
    WORD major = 0, minor = 0;
    GetWindowsVersion(major, minor);
    return ExportSwitchFor(major);
}

bool ImportRegistryFile(const CarriedSet& set, UserDialogs& dialogs) {
    // The editor takes the file from the launcher folder, where it runs.
    if (RunAndWait("regedit.exe", std::string("/s ") + set.file, SW_SHOWDEFAULT)) return true;
    dialogs.ShowError(std::string(set.importFailed) + "\r" + texts::kImportCheckEditor + "\r" + set.importCheck,
                      texts::kAppTitle);
    return false;
}

void RotateGenerations(const std::string& prefix) {
    // The generation files are taken from the current directory.
    for (int n = 4; n >= 1; --n)
        CopyFileWithStamp(prefix + std::to_string(n) + ".reg", prefix + std::to_string(n + 1) + ".reg");
}

std::string ExportParameters(const CarriedSet& set, const std::string& exportSwitch) {
    // The editor writes the file to the launcher folder, where it runs.
    return exportSwitch + " " + set.file + " \"" + FullKeyName(set) + "\"";
}

ExportTarget NoteExportTarget(const std::string& path) {
    ExportTarget target;
    FoundFile found;
    if (!FindFile(path, found)) return target;
    target.present = true;
    target.size = found.size;
    target.lastWrite = found.lastWrite;
    // A file that cannot be read keeps an empty content, which no whole export has.
    ReadWholeFile(path, WhileReading::OthersMayWrite, target.content);
    return target;
}

ExportOutcome ExportRegistryKey(const CarriedSet& set, const std::string& exportSwitch, UserDialogs& dialogs,
                                UnansweredExport* unanswered) {
    // The export failed before: the question comes first, about the file as it lay before that export.
    const bool askFirst = unanswered && unanswered->pending;
    // A key that was not there has no settings to lose, and an editor may write no file for it.
    if (!askFirst && !RegistryAccess().KeyPresent(set.keyPath)) {
        RunAndWait("regedit.exe", ExportParameters(set, exportSwitch), SW_SHOWDEFAULT);
        return ExportOutcome::Written;
    }
    const ExportTarget previous = askFirst ? unanswered->previous : NoteExportTarget(ExportPath(set));
    ExportTarget lying = askFirst ? unanswered->lying : previous;
    if (unanswered) unanswered->pending = false;
    const std::string warning =
        std::string(set.exportFailed) + "\r" + texts::kExportNotSaved + "\r" + texts::kExportCheckDrive;
    for (bool run = !askFirst;; run = true) {
        bool written = run && RunExport(set, exportSwitch, lying);
        // Some editors (Wine's) know no "/a": they write nothing and still end normally.
        if (run && !written && exportSwitch == "/a") written = RunExport(set, "/e", lying);
        if (written) return ExportOutcome::Written;
        switch (dialogs.AskRetryOrCancel(warning, texts::kAppTitle)) {
        case UserDialogs::Choice::Retry:
            continue;
        case UserDialogs::Choice::Cancel:
            PutBackPreviousGeneration(set, previous);
            return ExportOutcome::Cancelled;
        case UserDialogs::Choice::NoAnswer:
            if (unanswered) *unanswered = UnansweredExport{true, previous, lying};
            return ExportOutcome::NotWritten;
        }
    }
}

}  // namespace wimzel
