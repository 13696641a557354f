// The note of a run under way, kept on the host under HKCU\Software\Wimzel from before the run's first
// change until the run is over. Each step is noted before it is taken, so a later start can tell how far a
// cut-off run came and finish it or undo it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "support/handle.h"

namespace wimzel {

inline constexpr char kRunNoteKey[] = "Software\\Wimzel";

// How far the move of one carried key has come.
enum class MoveStep : DWORD {
    HostsLive = 0,       // untouched: the key is the host's own, or absent
    CopyingAside = 1,    // the key is whole; its backup may be partial
    DeletingSource = 2,  // the backup is whole; the key may be partly deleted
    Aside = 3,           // the host's key is whole under the backup name, or there was none: the key is the run's
    RemovingRunKey = 4,  // the run's key, saved, is being removed
    CopyingBack = 5,     // the backup is whole; the key may be a partial copy of it
    DeletingBackup = 6,  // the key is whole again; the backup may be partly deleted
    Restored = 7,        // the host's key is back under its own name, or there was none
    LeftBeside = 8,      // the host's key was found live beside an older backup and stays live: the run imports
                         // into it, and only an export of the run saves what it held
};

// How far the saving of one carried key's session has come.
enum class SaveStep : DWORD {
    NotSaved = 0,
    Exporting = 1,  // the registry editor writes its file: the file may be the run's own partial export
    Saved = 2,
};

// How far the parking of one carried key of another stick's cut-off run has come: its session is kept under
// a name of its own until that stick's next start on this computer saves it.
enum class ParkStep : DWORD {
    None = 0,            // the key is where its move steps say
    Copying = 1,         // the run's key is whole; its parked copy may be partial
    Deleting = 2,        // the parked copy is whole; the run's key may be partly deleted
    Parked = 3,          // the session is whole under the parked name; the move steps speak of the host's key
    Unparking = 4,       // the parked key is whole; the carried key may be a partial copy of it
    UnparkDeleting = 5,  // the carried key is whole again; the parked key may be partly deleted
};

// A registry file as the run found it or last wrote it.
struct FileFacts {
    bool present = false;
    uint64_t size = 0;
    uint64_t lastWrite = 0;
    uint64_t hash = 0;  // FNV-1a over the content
};
bool operator==(const FileFacts& a, const FileFacts& b);
inline bool operator!=(const FileFacts& a, const FileFacts& b) { return !(a == b); }
FileFacts FactsOfFile(const std::string& path);
// The same for a file read whole a moment ago with Size and LastWrite: Content is hashed in place of a second
// read while the file still has that size and stamp.
FileFacts FactsOfFile(const std::string& path, uint64_t size, uint64_t lastWrite, const std::string& content);

// How far one set's rotation of its generations has come: the generations that lay there when it began,
// and its next step. Step 0 moves generation 4 up, step 1 generation 3, step 2 generation 2, step 3
// generation 1.
struct RotationState {
    unsigned present = 0;  // bit n: generation n lay there when the rotation began
    int next = -1;         // -1: not begun; 4: done
    bool done() const { return next >= 4; }
};

struct RunNoteData {
    std::string stick;
    unsigned long run = 0;  // the run's number in the stick's file
    std::string folder;
    std::string computer;
    std::string user;
    std::string started;
    struct Key {
        bool hostHad = false;
        MoveStep step = MoveStep::HostsLive;
        SaveStep save = SaveStep::NotSaved;
        ParkStep park = ParkStep::None;
    } keys[2];                 // the client's "tb" key, then the plug-in's "bf" key
    bool session = false;      // the client was started: the carried keys hold its session
    bool rotated = false;      // the generations have been rotated for this session
    DWORD clientId = 0;
    uint64_t clientCreated = 0;
    FileFacts files[2];        // tb1.reg and bf1.reg
    FileFacts found[2];        // tb1.reg and bf1.reg as the run found them, kept for the whole run
    RotationState rotations[2];  // the "tb" and the "bf" generations
    std::string copies[2];     // the checked copy of each import in the host's temporary folder, while it lies there
    DWORD launcherId = 0;      // the launcher working on the run: the one that began it, or took it over
    uint64_t launcherCreated = 0;
};

enum class NoteFound {
    None,
    Unfinished,  // cut while the note itself was written: the run had changed nothing yet
    Whole,
};

class RunNote {
public:
    RunNote() = default;
    RunNote(const RunNote&) = delete;
    RunNote& operator=(const RunNote&) = delete;

    // The note of the run under way, or at Path a parked one; an Unfinished one gives its launcher. A note that
    // is there but cannot be read, or one of its values, raises the not-read error: only the registry can say
    // what it holds, never its absence.
    static NoteFound Read(RunNoteData& data, const std::string& path = kRunNoteKey);
    // Removes the note's values, then its key when nothing else is in it.
    static void Remove();

    // Writes the whole note, this launcher first and the stick's id last; false, nothing noted, when it cannot
    // be written.
    bool Begin(const RunNoteData& data);
    // Takes over a note a cut-off run left, to finish that run: from now on it names this launcher.
    void Adopt(const RunNoteData& data);
    bool active() const { return active_; }
    const RunNoteData& data() const { return data_; }

    // Each writes one value and flushes it; nothing while no note is active. A step that an active note cannot
    // take (Step, Park, Session) raises the not-written error, and the note's data keep the step before.
    void Step(int key, MoveStep step);
    void Save(int key, SaveStep step);
    void Session();
    void Client(DWORD processId, uint64_t created);
    void Rotated();
    void Files(int key, const FileFacts& facts);
    void Rotation(int key, const RotationState& state);
    void Copy(int key, const std::string& path);
    void Park(int key, ParkStep step);

    void End();

private:
    void Launcher();  // this launcher, as the one working on the run
    // One step: Write changes the note's key and gives the system's answer; the key is then flushed.
    // False when an active note could not take it.
    bool Note(const std::function<LONG(HKEY)>& write);
    bool Note(const std::string& name, DWORD type, const void* data, DWORD size);
    bool NoteNumber(const std::string& name, DWORD number);
    template <typename KeyStep>
    void NoteKeyStep(const std::string& name, KeyStep& held, KeyStep step);

    bool active_ = false;
    RunNoteData data_;
    RegKey key_;  // the note's key, held open from step to step while the note is active
};

}  // namespace wimzel
