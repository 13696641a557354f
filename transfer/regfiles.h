// The carried registry files: import, five generations, export.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "support/files.h"
#include "transfer/export_check.h"
#include "transfer/run_note.h"
#include "transfer/user_dialogs.h"

namespace wimzel {

// One carried set: the client's "tb" files or the plug-in's "bf" files, with their texts.
struct CarriedSet {
    const char* prefix;         // "tb"
    const char* file;           // "tb1.reg"
    const char* keyPath;        // "\Software\RIT\The Bat!"
    const char* importStatus;   // status line while importing
    const char* exportStatus;   // status line while exporting
    const char* importFailed;   // first line of the box when the editor cannot import
    const char* importCheck;    // last line of that box, naming the file
    const char* exportFailed;   // first line of the box when the export was not written
};

extern const CarriedSet kClientSet;
extern const CarriedSet kPluginSet;

// Major and minor version as a version record reports them: from the version fields on the NT
// family, from the build number's high bytes otherwise (the 9x family, and a zero record).
void VersionOfRecord(const OSVERSIONINFOA& record, WORD& major, WORD& minor);
// Asks the system; a failed query counts as a zero record.
void GetWindowsVersion(WORD& major, WORD& minor);
// The editor's export switch for a Windows of Major version: "/e" (UTF-16) on every one.
std::string ExportSwitchFor(WORD major);
std::string ExportSwitch();

// Told the full name of a checked copy before it is written in the host's temporary folder, and an empty
// name once it is gone: a run's note names it, so that only the run's own copy is ever deleted there.
using CopyNote = std::function<void(const std::string& path)>;

// A new file of our own, "Wimzel-<n>-<m>.reg", in the launcher folder (or, failing that, the host's
// temporary folder), deleted when its owner goes.
class TemporaryFile {
public:
    TemporaryFile() = default;
    ~TemporaryFile() { reset(); }
    TemporaryFile(TemporaryFile&& other) noexcept
        : path_(std::move(other.path_)), note_(std::move(other.note_)), noted_(other.noted_) {
        other.path_.clear();
        other.noted_ = false;
    }
    TemporaryFile& operator=(TemporaryFile&& other) noexcept;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Writes Bytes under a new unique name; false, with nothing left behind, when no folder takes it. Note
    // is told a name in the host's temporary folder before the file is made there.
    bool Write(const std::string& bytes, const CopyNote& note = CopyNote());
    const std::string& path() const { return path_; }
    void reset();

private:
    std::string path_;
    CopyNote note_;
    bool noted_ = false;
};

// Whether Name (without its folder) has the exact form of a checked copy's: "Wimzel-", a tick count, "-",
// a number below 100, ".reg".
bool IsCheckedCopyName(const std::string& name);
// Deletes the file at Path when its name has that form: a copy a cut-off run's note names.
void RemoveCheckedCopy(const std::string& path);

// What the import of one carried set comes to, decided before the editor runs.
struct ImportPlan {
    std::string file;        // the generation imported: Set's file, or the newest whole older one
    std::string parameters;  // the editor's; empty when nothing of the file may be imported
    std::string warning;     // the one box for this set, or empty
    TemporaryFile copy;      // the checked copy the parameters name, when the file holds entries outside
    bool unreadable = false; // Set's file is there but could not be read (another program holds it): nothing
                             // is imported, and no older generation stands in for it
};

// Chooses the generation (Set's file unless it is damaged and an older one is whole) and checks it: a file
// whose every section lies in Set's key goes to the editor as it is, "/s tb1.reg"; otherwise only its
// header and the sections inside do, through a copy in the temporary folder.
ImportPlan PlanImport(const CarriedSet& set, const CopyNote& note = CopyNote());

// Has the registry editor import Set's file as PlanImport decides, then shows the plan's warning; false,
// after an error shown through Dialogs, when the file could not be read or the editor could not be started.
bool ImportRegistryFile(const CarriedSet& set, UserDialogs& dialogs, const CopyNote& note = CopyNote());

// Told each state of a rotation before the step it names is taken, and the finished state.
using RotationNote = std::function<void(const RotationState&)>;
// Stands in for a drive that refuses a step in a test: false refuses the step moving generation From up.
using RotationStepCheck = std::function<bool(int from)>;

// Moves generation n up to n + 1 for n = 4, 3, 2, 1, the files named Prefix, n and ".reg" in Folder (empty:
// the current directory), from where State says on; State then says how far it came. A generation that n - 1
// refills is renamed up; one that stays (generation 1, or one above a missing generation) is copied up
// through a new file beside its target. A missing generation is passed over and the next higher keeps its
// content. So at every instant each generation is a whole file, one perhaps missing in the middle, and a
// step taken again after a cut gives the same result. A step that fails ends the rotation there, to be
// resumed later. Whether the rotation stands complete.
bool Rotate(const std::string& prefix, const std::string& folder, RotationState& state,
            const RotationNote& note = RotationNote(), const RotationStepCheck& check = RotationStepCheck());
// One whole rotation, noted nowhere.
bool RotateGenerations(const std::string& prefix, const std::string& folder = std::string());
// The registry editor's parameters for exporting Set's key with Switch.
std::string ExportParameters(const CarriedSet& set, const std::string& exportSwitch);
// What lies at Path now: nothing (a folder counts as nothing), the file with its size, stamp and content, or
// not known (the folder cannot be reached, the file not read).
ExportTarget NoteExportTarget(const std::string& path);
// Full names ("HKEY_CURRENT_USER\...") of the key at KeyPath and every key below it, read through the wide
// registry functions so that names outside the code page stay whole; the key first, the others a depth at
// a time.
std::vector<std::u16string> ListKeyTree(const std::string& keyPath);
// The system's rules for the export check: the code page for REGEDIT4 files, its upper case for names.
NameRules SystemNameRules();

enum class ExportOutcome {
    Written,     // a whole new export of the key lies in the file, or there was no key to lose
    Cancelled,   // not written, and the user chose to go on without it
    NotWritten,  // not written, and nobody could be asked: the run's keys must stay for the next run
};

// An export that nobody could be asked about: what lay in the file before it and what the editor last left,
// so that the question can be asked again once someone can answer.
struct UnansweredExport {
    bool pending = false;
    ExportTarget previous;
    ExportTarget lying;
    bool editorNotStarted = false;  // the last attempt could not start the editor, with this system error
    DWORD error = 0;
};

// Whether generation 1 may be overwritten now: its set's rotation stands complete, completed where it fell short.
using GenerationKept = std::function<bool()>;

// Has the registry editor export Set's key to its file in the launcher folder. A key that is present
// must end up written, as a whole export of its tree that differs from what lay there before, and made
// durable on the drive: otherwise a Retry/Cancel warning repeats the export. No attempt is
// made before Kept says generation 1 may be overwritten. After Cancel an incomplete file gives way to
// generation 2 where it holds Found (generation 1 as the run found it), so the next run does not import a
// file cut short. With a pending Unanswered, the export that came back NotWritten is asked about again first;
// NotWritten leaves Unanswered pending. Written, when given, gets the file as the check read it when an
// export was checked and written.
ExportOutcome ExportRegistryKey(const CarriedSet& set, const std::string& exportSwitch, UserDialogs& dialogs,
                                UnansweredExport* unanswered, const GenerationKept& kept, const FileFacts& found,
                                ExportTarget* written = nullptr);

}  // namespace wimzel
