// The carried registry files: import, five generations, export.
#pragma once

#include <windows.h>

#include <string>

#include "transfer/export_check.h"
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
// "/a" from major version 5 (Windows 2000) on, "/e" before.
std::string ExportSwitchFor(WORD major);
std::string ExportSwitch();

// Has the registry editor import Set's file; false, after an error shown through Dialogs, when the
// editor could not be started.
bool ImportRegistryFile(const CarriedSet& set, UserDialogs& dialogs);
// Copies generation n over n + 1 for n = 4, 3, 2, 1, each result ignored.
void RotateGenerations(const std::string& prefix);
// The registry editor's parameters for exporting Set's key with Switch.
std::string ExportParameters(const CarriedSet& set, const std::string& exportSwitch);
// What lies at Path now: nothing (a folder counts as nothing), or the file with its size, stamp and content.
ExportTarget NoteExportTarget(const std::string& path);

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
};

// Has the registry editor export Set's key to its file in the launcher folder. A key that is present
// must end up written, as a whole file that differs from what lay there before: "/a" is retried with
// "/e", then a Retry/Cancel warning repeats both. After Cancel an incomplete file gives way to the
// previous generation, so the next run does not import a file cut short. With a pending Unanswered, the
// export that came back NotWritten is asked about again first; NotWritten leaves Unanswered pending.
ExportOutcome ExportRegistryKey(const CarriedSet& set, const std::string& exportSwitch, UserDialogs& dialogs,
                                UnansweredExport* unanswered = nullptr);

}  // namespace wimzel
