#include "transfer/regfiles.h"

#include "support/errors.h"
#include "support/files.h"
#include "support/handle.h"
#include "support/process.h"
#include "support/registry.h"
#include "support/user_texts.h"
#include "transfer/export_check.h"
#include "transfer/import_check.h"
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

// Generation N of Set's files: "tb2.reg".
std::string Generation(const CarriedSet& set, int n) { return set.prefix + std::to_string(n) + ".reg"; }

// Text of a checked file as the boxes show it: a UTF-16 file's text in the user's code page.
std::string ShownText(const std::string& text, bool wide) {
    if (!wide || text.size() < 2) return text;
    std::wstring units;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        units +=
            static_cast<wchar_t>(static_cast<unsigned char>(text[i]) | static_cast<unsigned char>(text[i + 1]) << 8);
    const int length = static_cast<int>(units.size());
    const int size = WideCharToMultiByte(CP_ACP, 0, units.data(), length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::string();
    std::string shown(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, units.data(), length, &shown[0], size, nullptr, nullptr);
    return shown;
}

// Paragraphs of one box.
std::string Joined(const std::string& first, const std::string& second) {
    return first.empty() ? second : first + "\r\r" + second;
}

// Names File and the first entries left out of it; Copied false: nothing of it was imported.
std::string OutsideWarning(const CarriedSet& set, const std::string& file, const ImportCheck& check, bool copied) {
    std::string text = FormatMessageText(FormatMessageText(texts::kOutsideLeftOut, file), FullKeyName(set));
    for (const std::string& name : check.named) text += "\r" + ShownText(name, check.wide);
    if (check.leftOutCount > check.named.size())
        text += "\r" + FormatMessageText(texts::kOutsideMore, std::to_string(check.leftOutCount - check.named.size()));
    if (!copied) text += std::string("\r") + texts::kOutsideNothingImported;
    return text;
}

}  // namespace

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
    if (this != &other) {
        reset();
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

bool TemporaryFile::Write(const std::string& bytes) {
    reset();
    char temp[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathA(MAX_PATH + 1, temp);
    const std::string folders[] = {length > 0 && length <= MAX_PATH ? std::string(temp, length) : std::string(),
                                   LauncherFolder()};
    const std::string stem = "Wimzel-" + std::to_string(GetTickCount()) + "-";
    for (const std::string& folder : folders) {
        for (int n = 0; !folder.empty() && n < 100; ++n) {
            const std::string name = folder + stem + std::to_string(n) + ".reg";
            // A new file only: nothing that lies there already is written over.
            FileHandle file(CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                        nullptr));
            if (!file && (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS)) continue;
            if (!file) break;
            path_ = name;
            DWORD written = 0;
            if (bytes.empty() || (WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                                            nullptr) &&
                                  written == bytes.size()))
                return true;
            file.reset();
            reset();
            break;
        }
    }
    return false;
}

void TemporaryFile::reset() {
    if (!path_.empty()) DeleteFileA(path_.c_str());
    path_.clear();
}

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

ImportPlan PlanImport(const CarriedSet& set) {
    const std::string folder = LauncherFolder();
    const std::string key = FullKeyName(set);
    ImportPlan plan;
    plan.file = set.file;
    std::string bytes;
    bool read = ReadWholeFile(folder + plan.file, WhileReading::OthersOnlyRead, bytes);
    if (!IsCompleteImport(bytes, key)) {
        // Cut mid-write, emptied or no registry file: the newest whole older generation stands in for it.
        plan.warning = FormatMessageText(texts::kDamagedNoWholeOlder, set.file);
        for (int n = 2; n <= 5; ++n) {
            std::string older;
            if (!ReadWholeFile(folder + Generation(set, n), WhileReading::OthersOnlyRead, older) ||
                !IsCompleteImport(older, key))
                continue;
            plan.file = Generation(set, n);
            plan.warning = FormatMessageText(FormatMessageText(texts::kDamagedOlderLoaded, set.file), plan.file);
            bytes = std::move(older);
            read = true;
            break;
        }
    }
    ImportCheck check = CheckImport(bytes, key);
    if (check.leftOutCount == 0 && read) {
        // The editor runs in the launcher folder and takes the file by its bare name, as it always has.
        plan.parameters = "/s " + plan.file;
        return plan;
    }
    // Only what was read and checked reaches the editor: the file's own header and its sections inside.
    const bool copied = plan.copy.Write(check.leftOutCount > 0 ? check.inside : bytes);
    if (copied) plan.parameters = "/s \"" + plan.copy.path() + "\"";
    if (check.leftOutCount > 0) plan.warning = Joined(plan.warning, OutsideWarning(set, plan.file, check, copied));
    return plan;
}

bool ImportRegistryFile(const CarriedSet& set, UserDialogs& dialogs) {
    ImportPlan plan = PlanImport(set);
    if (!plan.parameters.empty() && !RunAndWait("regedit.exe", plan.parameters, SW_SHOWDEFAULT)) {
        dialogs.ShowError(std::string(set.importFailed) + "\r" + texts::kImportCheckEditor + "\r" + set.importCheck,
                          texts::kAppTitle);
        return false;
    }
    plan.copy.reset();  // gone before a box waits for the user
    if (!plan.warning.empty()) dialogs.ShowWarning(plan.warning, texts::kAppTitle);
    return true;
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

ExportOutcome ExportRegistryKey(const CarriedSet& set, const std::string& exportSwitch, UserDialogs& dialogs) {
    // A key that was not there has no settings to lose, and an editor may write no file for it.
    if (!RegistryAccess().KeyPresent(set.keyPath)) {
        RunAndWait("regedit.exe", ExportParameters(set, exportSwitch), SW_SHOWDEFAULT);
        return ExportOutcome::Written;
    }
    const ExportTarget previous = NoteExportTarget(ExportPath(set));
    ExportTarget lying = previous;
    const std::string warning =
        std::string(set.exportFailed) + "\r" + texts::kExportNotSaved + "\r" + texts::kExportCheckDrive;
    for (;;) {
        bool written = RunExport(set, exportSwitch, lying);
        // Some editors (Wine's) know no "/a": they write nothing and still end normally.
        if (!written && exportSwitch == "/a") written = RunExport(set, "/e", lying);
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
