#include "transfer/regfiles.h"

#include "support/errors.h"
#include "support/files.h"
#include "support/handle.h"
#include "support/parallel.h"
#include "support/process.h"
#include "support/registry.h"
#include "support/user_texts.h"
#include "transfer/export_check.h"
#include "transfer/import_check.h"
#include "transfer/keys.h"

#include <vector>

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

std::string GenerationName(const std::string& folder, const std::string& prefix, int n) {
    return folder + prefix + std::to_string(n) + ".reg";
}

// Takes the step of a rotation that began with Present which moves generation From up; true once it is
// done, also when it was taken before a cut.
bool MoveUp(const std::string& prefix, const std::string& folder, unsigned present, int from) {
    const std::string source = GenerationName(folder, prefix, from), target = GenerationName(folder, prefix, from + 1);
    if (from > 1 && (present & 1u << (from - 1)) != 0) {
        // The next step refills it: renamed up, whole at every instant. Gone already: renamed before a cut.
        FoundFile found;
        const FileState state = LookUpFile(source, found);
        return state == FileState::Absent || (state == FileState::File && RenameOver(source, target));
    }
    return CopyWithStampInto(source, target) != CopyOutcome::Failed;
}

enum class Attempt { Written, NotWritten, NotStarted };

// The tree as the editor is to write it, listed on a thread of its own while the editor's first run writes
// it: the client has ended, so nothing changes the tree meanwhile. Keys waits for the listing.
class TreeListing {
public:
    explicit TreeListing(const std::string& keyPath) {
        listing_.Start([this, keyPath] { keys_ = ListKeyTree(keyPath); });
    }
    const std::vector<std::u16string>& Keys() {
        listing_.Wait();
        return keys_;
    }

private:
    std::vector<std::u16string> keys_;
    Background listing_;  // last: it ends first, before the keys it fills
};

// One run of the editor; written only when a whole export of the key's tree now lies where Lying (what lay
// there before) did not. Lying becomes what lies there now, for the next run to compare with.
Attempt RunExport(const CarriedSet& set, const std::string& exportSwitch, TreeListing& tree, ExportTarget& lying,
                  DWORD& error) {
    if (!RunRegistryEditor(ExportParameters(set, exportSwitch), error)) return Attempt::NotStarted;
    ExportTarget now = NoteExportTarget(ExportPath(set));
    // On the drive before anything relies on it: the check may have read it from the system's cache.
    const bool written = TargetChanged(lying, now) && IsCompleteExport(now.content, tree.Keys(), SystemNameRules()) &&
                         MakeDurable(ExportPath(set));
    lying = std::move(now);
    return written ? Attempt::Written : Attempt::NotWritten;
}

// The same bytes: a copy carries the stamp only to two seconds.
bool SameContent(const FileFacts& a, const FileFacts& b) {
    return a.present && b.present && a.size == b.size && a.hash == b.hash;
}

// After a cancelled export, generation 1 must not be a file cut short: the rotation left it, as the run found
// it, as generation 2, which goes back in its place, stamp and attributes included.
void PutBackPreviousGeneration(const CarriedSet& set, const FileFacts& found, const std::vector<std::u16string>& keys) {
    const std::string path = ExportPath(set);
    const ExportTarget now = NoteExportTarget(path);
    if (!found.present || (now.present && IsCompleteExport(now.content, keys, SystemNameRules()))) return;
    const std::string second = GenerationName(LauncherFolder(), set.prefix, 2);
    if (SameContent(FactsOfFile(second), found)) CopyWithStampInto(second, path);
}

std::u16string DecodeCodePage(const std::string& bytes) {
    const std::wstring wide = WideText(bytes);
    return std::u16string(wide.begin(), wide.end());
}

void SystemUpper(std::u16string& text) {
    if (text.empty()) return;
    std::wstring wide(text.begin(), text.end());
    CharUpperBuffW(&wide[0], static_cast<DWORD>(wide.size()));
    text.assign(wide.begin(), wide.end());
}

// A key of a tree being listed, open while its sub-keys are.
struct ListedKey {
    RegKey key;
    std::u16string name;
};

// The sub-keys of Parent into Children.
void ListBelow(const ListedKey& parent, std::vector<ListedKey>& children) {
    for (DWORD index = 0;; ++index) {
        wchar_t child[256];  // a key name has at most 255 characters
        DWORD length = 256;
        const LONG result = RegEnumKeyExW(parent.key.get(), index, child, &length, nullptr, nullptr, nullptr, nullptr);
        if (result == ERROR_MORE_DATA) continue;
        if (result != ERROR_SUCCESS) return;
        // Opened as the editor opens what it exports: a key it cannot read (a dangling link, one without
        // read rights) gets no block in its file either.
        ListedKey sub;
        if (RegOpenKeyExW(parent.key.get(), child, 0, KEY_READ, sub.key.put()) != ERROR_SUCCESS) continue;
        sub.name = parent.name + u"\\" + std::u16string(child, child + length);
        children.push_back(std::move(sub));
    }
}

// Text of a checked file as the boxes show it: a UTF-16 file's text in the user's code page.
std::string ShownText(const std::string& text, bool wide) {
    if (!wide || text.size() < 2) return text;
    std::wstring units;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        units +=
            static_cast<wchar_t>(static_cast<unsigned char>(text[i]) | static_cast<unsigned char>(text[i + 1]) << 8);
    return AnsiText(units);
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
        note_ = std::move(other.note_);
        noted_ = other.noted_;
        other.path_.clear();
        other.noted_ = false;
    }
    return *this;
}

bool IsCheckedCopyName(const std::string& name) {
    static const std::string head = "Wimzel-", tail = ".reg";
    if (name.size() <= head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    const std::string middle = name.substr(head.size(), name.size() - head.size() - tail.size());
    const std::size_t dash = middle.find('-');
    // A number as std::to_string writes it, of at most Most digits.
    auto number = [](const std::string& text, std::size_t most) {
        return !text.empty() && text.size() <= most && (text.size() == 1 || text[0] != '0') &&
               text.find_first_not_of("0123456789") == std::string::npos;
    };
    return dash != std::string::npos && number(middle.substr(0, dash), 10) && number(middle.substr(dash + 1), 2);
}

void RemoveCheckedCopy(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    if (IsCheckedCopyName(slash == std::string::npos ? path : path.substr(slash + 1))) DeleteFileA(path.c_str());
}

namespace {

constexpr char kCopyPattern[] = "Wimzel-*-*.reg";

// Where a checked copy may lie: beside the stick's own files first, so that a run cut off while the editor
// reads it leaves the user's settings on the stick, not on the host; the host's temporary folder only
// where the stick takes no file.
std::vector<std::string> CopyFolders() {
    char temp[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathA(MAX_PATH + 1, temp);
    std::vector<std::string> folders{LauncherFolder()};
    if (length > 0 && length <= MAX_PATH) folders.emplace_back(temp, length);
    return folders;
}

// Removes the checked copies that an import cut off before it could delete them left beside the stick's
// files: only names of the exact form. In the host's temporary folder, shared with others, only a cut-off
// run's note names what was its own.
void RemoveLeftoverCopies() {
    const std::string folder = LauncherFolder();
    WIN32_FIND_DATAA found;
    FindHandle find(FindFirstFileA((folder + kCopyPattern).c_str(), &found));
    if (!find) return;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && IsCheckedCopyName(found.cFileName))
            DeleteFileA((folder + found.cFileName).c_str());
    } while (FindNextFileA(find.get(), &found));
}

}  // namespace

bool TemporaryFile::Write(const std::string& bytes, const CopyNote& note) {
    reset();
    const std::vector<std::string> folders = CopyFolders();
    const std::string stem = "Wimzel-" + std::to_string(GetTickCount()) + "-";
    for (const std::string& folder : folders) {
        for (int n = 0; !folder.empty() && n < 100; ++n) {
            const std::string name = folder + stem + std::to_string(n) + ".reg";
            if (note && folder != folders.front()) {
                note(name);  // named before it is made: a cut then leaves no copy the next start cannot tell its own
                note_ = note;
                noted_ = true;
            }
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
    if (noted_ && note_) note_(std::string());
    noted_ = false;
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

// "/e" on every version: its UTF-16 form keeps the characters of every code page as the stick moves between
// hosts, where "/a" would write them in the exporting host's code page. Only the 9x editor needed "/a"'s
// older form, and below major version 5 lies no Windows the release runs on.
std::string ExportSwitchFor(WORD /*major*/) { return "/e"; }

std::string ExportSwitch() {
    WORD major = 0, minor = 0;
    GetWindowsVersion(major, minor);
    return ExportSwitchFor(major);
}

ImportPlan PlanImport(const CarriedSet& set, const CopyNote& note) {
    const std::string folder = LauncherFolder();
    const std::string key = FullKeyName(set);
    ImportPlan plan;
    plan.file = set.file;
    std::string bytes;
    bool read = ReadWholeFile(folder + plan.file, WhileReading::OthersOnlyRead, bytes);
    // A file that is there but cannot be read now is not a damaged one: an older generation imported in its
    // place would become the session, and its export the newest file, leaving this one's settings behind.
    if (!read && FileExists(folder + plan.file)) {
        plan.unreadable = true;
        return plan;
    }
    if (!IsCompleteImport(bytes, key)) {
        // Cut mid-write, emptied or no registry file: the newest whole older generation stands in for it.
        plan.warning = FormatMessageText(texts::kDamagedNoWholeOlder, set.file);
        for (int n = 2; n <= 5; ++n) {
            std::string older;
            const std::string name = GenerationName("", set.prefix, n);  // bare, as the editor's command line has it
            if (!ReadWholeFile(folder + name, WhileReading::OthersOnlyRead, older) ||
                !IsCompleteImport(older, key))
                continue;
            plan.file = name;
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
    const bool copied = plan.copy.Write(check.leftOutCount > 0 ? check.inside : bytes, note);
    if (copied) plan.parameters = "/s \"" + plan.copy.path() + "\"";
    if (check.leftOutCount > 0) plan.warning = Joined(plan.warning, OutsideWarning(set, plan.file, check, copied));
    return plan;
}

bool ImportRegistryFile(const CarriedSet& set, UserDialogs& dialogs, const CopyNote& note) {
    RemoveLeftoverCopies();  // no copy of this run is alive here: an earlier import has deleted its own
    ImportPlan plan = PlanImport(set, note);
    if (plan.unreadable) {
        dialogs.ShowError(std::string(set.importFailed) + "\r" + FormatMessageText(texts::kFileNotOpened, set.file),
                          texts::kAppTitle);
        return false;
    }
    DWORD error = ERROR_SUCCESS;
    if (!plan.parameters.empty() && !RunRegistryEditor(plan.parameters, error)) {
        dialogs.ShowError(std::string(set.importFailed) + "\r" + texts::kImportCheckEditor + "\r" + set.importCheck,
                          texts::kAppTitle);
        return false;
    }
    plan.copy.reset();  // gone before a box waits for the user
    if (!plan.warning.empty()) dialogs.ShowWarning(plan.warning, texts::kAppTitle);
    return true;
}

bool Rotate(const std::string& prefix, const std::string& folder, RotationState& state, const RotationNote& note,
            const RotationStepCheck& check) {
    bool unnoted = false;  // State is further on than the note says
    if (state.next < 0) {
        RotationState begun{0, 0};
        for (int n = 1; n <= 5; ++n) {
            FoundFile found;
            const FileState file = LookUpFile(GenerationName(folder, prefix, n), found);
            if (file == FileState::Unknown) return false;
            if (file == FileState::File) begun.present |= 1u << n;
        }
        state = begun;
        unnoted = true;
    }
    for (; !state.done(); ++state.next) {
        const int from = 4 - state.next;
        unnoted = true;
        if ((state.present & 1u << from) == 0) continue;  // an absent generation stays absent
        if (note) note(state);
        if ((check && !check(from)) || !MoveUp(prefix, folder, state.present, from)) return false;
    }
    if (unnoted && note) note(state);
    return true;
}

bool RotateGenerations(const std::string& prefix, const std::string& folder) {
    RotationState state;
    return Rotate(prefix, folder, state);
}

std::string ExportParameters(const CarriedSet& set, const std::string& exportSwitch) {
    // The editor writes the file to the launcher folder, where it runs.
    return exportSwitch + " " + set.file + " \"" + FullKeyName(set) + "\"";
}

ExportTarget NoteExportTarget(const std::string& path) {
    ExportTarget target;
    FoundFile found;
    const FileState state = LookUpFile(path, found);
    target.known = state != FileState::Unknown;
    if (state != FileState::File) return target;
    target.present = true;
    target.size = found.size;
    target.lastWrite = found.lastWrite;
    // A file that cannot be read keeps an empty content, which no whole export has.
    target.known = ReadWholeFile(path, WhileReading::OthersMayWrite, target.content);
    return target;
}

std::vector<std::u16string> ListKeyTree(const std::string& keyPath) {
    std::vector<ListedKey> level(1);
    level[0].name = Widened("HKEY_CURRENT_USER" + keyPath);
    std::vector<std::u16string> keys{level[0].name};
    const std::wstring relative(level[0].name.begin() + 18, level[0].name.end());  // behind "HKEY_CURRENT_USER\\"
    if (RegOpenKeyExW(HKEY_CURRENT_USER, relative.c_str(), 0, KEY_READ, level[0].key.put()) != ERROR_SUCCESS)
        return keys;
    // One depth at a time, the keys of a depth on a few threads at once.
    while (!level.empty()) {
        std::vector<std::vector<ListedKey>> found(level.size());
        ForEachIndex(level.size(), [&](std::size_t i) {
            ListBelow(level[i], found[i]);
            level[i].key.reset();
        });
        std::vector<ListedKey> next;
        for (std::vector<ListedKey>& part : found)
            for (ListedKey& child : part) {
                keys.push_back(child.name);
                next.push_back(std::move(child));
            }
        level = std::move(next);
    }
    return keys;
}

NameRules SystemNameRules() { return NameRules{DecodeCodePage, SystemUpper}; }

ExportOutcome ExportRegistryKey(const CarriedSet& set, const std::string& exportSwitch, UserDialogs& dialogs,
                                UnansweredExport* unanswered, const GenerationKept& kept, const FileFacts& found,
                                ExportTarget* written) {
    const std::string path = ExportPath(set);
    DWORD error = ERROR_SUCCESS;
    // The export failed before: the question comes first, about the file as it lay before that export.
    const bool askFirst = unanswered && unanswered->pending;
    // A key that was not there has no settings to lose, and an editor may write no file for it.
    if (!askFirst && !RegistryAccess().KeyPresent(set.keyPath)) {
        if (kept()) RunRegistryEditor(ExportParameters(set, exportSwitch), error);
        return ExportOutcome::Written;
    }
    TreeListing tree(set.keyPath);
    ExportTarget previous;  // generation 1 before this run's first attempt, once the folder could be reached
    previous.known = false;
    ExportTarget lying;
    Attempt attempt = Attempt::NotWritten;
    if (askFirst) {
        previous = unanswered->previous;
        lying = unanswered->lying;
        attempt = unanswered->editorNotStarted ? Attempt::NotStarted : Attempt::NotWritten;
        error = unanswered->error;
    }
    if (unanswered) unanswered->pending = false;
    for (bool run = !askFirst;; run = true) {
        if (run) {
            if (!previous.known) lying = previous = NoteExportTarget(path);
            attempt = Attempt::NotWritten;
            if (previous.known && kept()) attempt = RunExport(set, exportSwitch, tree, lying, error);
            if (attempt == Attempt::Written) {
                if (written) *written = std::move(lying);
                return ExportOutcome::Written;
            }
        }
        // An editor that cannot start is named, with the system's reason: no silent retry can help.
        const std::string warning =
            attempt == Attempt::NotStarted
                ? std::string(set.exportFailed) + "\r" + texts::kExportEditorNotStarted + SystemErrorText(error) +
                      "\r" + texts::kExportNotSaved + "\r" + texts::kExportCheckEditor
                : std::string(set.exportFailed) + "\r" + texts::kExportNotSaved + "\r" + texts::kExportCheckDrive;
        switch (dialogs.AskRetryOrCancel(warning, texts::kAppTitle)) {
        case UserDialogs::Choice::Retry:
            continue;
        case UserDialogs::Choice::Cancel:
            PutBackPreviousGeneration(set, found, tree.Keys());
            return ExportOutcome::Cancelled;
        case UserDialogs::Choice::NoAnswer:
            if (unanswered)
                *unanswered = UnansweredExport{true, previous, lying, attempt == Attempt::NotStarted, error};
            return ExportOutcome::NotWritten;
        }
    }
}

}  // namespace wimzel
