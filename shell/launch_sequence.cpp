// The launch sequence: one fixed list of phases, each announced on the status line.
#include "shell/launch_sequence.h"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "support/errors.h"
#include "support/files.h"
#include "support/process.h"
#include "support/registry.h"
#include "support/trace.h"
#include "support/user_texts.h"
#include "transfer/keys.h"
#include "transfer/positions.h"
#include "transfer/rebase.h"
#include "transfer/safekeeping.h"

namespace wimzel {

LaunchSequence::LaunchSequence(LaunchWindow& window, std::string clientParameters)
    : window_(window),
      clientParameters_(std::move(clientParameters)),
      keys_{{&kClientSet, false, true, true, {}}, {&kPluginSet, false, true, true, {}}},
      folder_(LauncherFolder()) {}

LaunchSequence::End LaunchSequence::Run() {
    try {
        TraceMark("open");
        exportSwitch_ = ExportSwitch();

        // Before anything is written, the stick's file included.
        if (RunUnderWayElsewhere()) return End::Finished;
        OpenStick();
        TraceMark("cut-off");
        if (FinishCutOffRun() == CutOff::EndStart) return End::Finished;
        WarnOfRunCutOffElsewhere();
        TraceMark("note");
        BeginNote();

        TraceMark("backup");
        window_.ShowStatus(texts::kBackupClient);
        for (int i = 0; i < 2; ++i) {
            if (i == 1) window_.ShowStatus(texts::kBackupPlugin);
            // A host's key that stayed where it was cannot take the run's import: the start ends.
            if (!MoveAside(i))
                throw ERegistryException(FormatMessageText(texts::kNotRead, std::string(keys_[i].set->keyPath) + BackupSuffix));
        }

        TraceMark("import-check");
        if (!ImportIfPresent(kClientSet) || !ImportIfPresent(kPluginSet)) {
            PutHostKeysBackAfterEarlyEnd();
            return End::Terminate;
        }

        TraceMark("rebase");
        const std::string drive = LauncherDrive();
        window_.ShowStatus(texts::kRebasePluginList);
        RebasePluginList(LauncherFolder(), drive);
        window_.ShowStatus(texts::kRebaseClient);
        for (const char* name : kClientPathValues) RebaseValue(HKEY_CURRENT_USER, kClientKey, name, drive);
        RebaseKeyTree(HKEY_CURRENT_USER, kSpellerKey, drive);
        window_.ShowStatus(texts::kRebasePlugin);
        for (const char* name : kPluginPathValues) RebaseValue(HKEY_CURRENT_USER, kPluginKey, name, drive);

        TraceMark("load-geometry");
        window_.ShowStatus(texts::kLoadPositions);
        LoadPositions();

        Launch();
    } catch (...) {
        // The status line keeps the failed phase's text for the error box that follows.
        PutHostKeysBackAfterEarlyEnd();
        throw;
    }
    return End::Finished;
}

// The stick's id, made by the first start that finds none; a stick that cannot be written has none. A file
// that is there but cannot be read now keeps its id, and the run goes on unnoted: a new id would make the
// stick a stranger to its own runs cut off on other computers.
void LaunchSequence::OpenStick() {
    const StickFileRead read = ReadStickFile(folder_, stick_);
    stickUnread_ = read == StickFileRead::NotRead;
    if (read != StickFileRead::Absent) return;
    stickLost_ = true;
    StickFile fresh;
    fresh.id = NewStickId();
    if (WriteStickFile(folder_, fresh)) stick_ = fresh;
}

// Before the run's first change: the note on the host, then the run's line in the stick's file. Without
// both the run goes on unnoted, as a run did before there were notes.
void LaunchSequence::BeginNote() {
    for (int i = 0; i < 2; ++i) found_[i] = FactsOfFile(folder_ + keys_[i].set->file);
    if (stick_.id.empty()) return;
    RunNoteData data;
    data.stick = stick_.id;
    data.run = stick_.runs + 1;
    data.folder = folder_;
    data.computer = ComputerName();
    data.user = UserName();
    data.started = LocalTimeText();
    const RegistryAccess registry;
    for (int i = 0; i < 2; ++i) {
        const std::string key = keys_[i].set->keyPath;
        data.keys[i].hostHad = registry.KeyPresent(key) || registry.KeyPresent(key + BackupSuffix);
        data.files[i] = data.found[i] = found_[i];
    }
    if (!note_.Begin(data)) return;
    StickFile updated = stick_;
    updated.runs = data.run;
    updated.underWay.push_back(StickRun{data.run, data.computer, data.user, data.started, {}});
    if (!WriteStickFile(folder_, updated)) {
        note_.End();
        return;
    }
    stick_ = updated;
}

// The host's key goes aside, each step noted before it is taken; afterwards the key is the run's. False when
// the host's key stays live where it was without an older backup beside it: the move found the backup's name
// taken after all (a name we may not open counts as taken) and moved nothing.
bool LaunchSequence::MoveAside(int index) {
    CarriedKey& key = keys_[index];
    const RegistryAccess registry;
    const std::string path = key.set->keyPath;
    // Only a backup seen to be there keeps the host's key live: one that cannot be asked ends the start.
    if (registry.KeyFound(path) && registry.KeyFound(path + BackupSuffix)) {
        // Beside an older backup the key stays live: what it holds is saved only by the run's export.
        note_.Step(index, MoveStep::LeftBeside);
        key.held = false;
        return true;
    }
    if (registry.KeyPresent(path)) note_.Step(index, MoveStep::CopyingAside);
    key.held = BackupKey(HKEY_CURRENT_USER, path,
                         {[&] { note_.Step(index, MoveStep::DeletingSource); },
                          [&] { note_.Step(index, MoveStep::CopyingAside); }});
    if (!key.held) {
        // The note says what is: the key under its own name is the host's, never the run's to remove.
        if (!registry.KeyPresent(path + BackupSuffix)) note_.Step(index, MoveStep::HostsLive);
        return false;
    }
    note_.Step(index, MoveStep::Aside);
    return true;
}

// False when the editor could not be started and the program is to end.
bool LaunchSequence::ImportIfPresent(const CarriedSet& set) {
    if (!FileExists(set.file)) return true;  // in the current directory
    window_.ShowStatus(set.importStatus);
    // A warning box of the import may let the session's end in, which has put the host's keys back.
    const int index = &set == &kClientSet ? 0 : 1;
    return ImportRegistryFile(set, window_, [&](const std::string& path) { note_.Copy(index, path); }) &&
           stage_ != Stage::Done;
}

void LaunchSequence::Launch() {
    TraceMark("client-start");
    window_.ShowStatus(texts::kStartClient);
    window_.HideForLaunch();
    // From here the client changes the keys, and only a verified export saves what it changed.
    for (CarriedKey& key : keys_) key.saved = false;
    note_.Session();
    stage_ = Stage::ClientRunning;
    // A client that cannot start counts as ended.
    window_.RunClient(clientParameters_,
                      [&](const ProcessInfo& client) { note_.Client(client.processId, CreationTime(client.process.get())); });
    if (stage_ != Stage::ClientRunning) return;  // the session's end finished the run meanwhile
    TraceMark("window");
    stage_ = Stage::ClientEnded;
    window_.ShowStatus(texts::kClientEnded);
    window_.ShowAfterLaunch(true);
    if (stage_ == Stage::ClientEnded) Finish();
}

void LaunchSequence::Finish() {
    stage_ = Stage::Finishing;
    TraceMark("rotate");
    RotateAllGenerations();

    TraceMark("export-check");
    for (int i = 0; i < 2; ++i) SaveKeyAtFinish(i);
    AskAgainAboutUnansweredExports();
    if (stage_ == Stage::Done) return;  // the session's end finished the run meanwhile
    FinishAfterExports();
}

// One carried key's export at the finish. Once the client's is written and checked, the snapshot's lines are
// read from it, and from the registry, while the plug-in's export runs.
void LaunchSequence::SaveKeyAtFinish(int index) {
    window_.ShowStatus(keys_[index].set->exportStatus);
    // After Cancel the user has given the session up: its key may go.
    keys_[index].saved = ExportKey(index, *keys_[index].set) != ExportOutcome::NotWritten;
    note_.Save(index, keys_[index].saved ? SaveStep::Saved : SaveStep::NotSaved);
    if (index == 0 && !clientExport_.empty()) positions_.Begin(std::exchange(clientExport_, std::string()));
}

// A box the session's end closed got no answer. When the session goes on after all, each such export is asked
// about again, as an ordinary Retry/Cancel question, before the finish goes on.
void LaunchSequence::AskAgainAboutUnansweredExports() {
    for (;;) {
        bool unanswered = false;
        for (const CarriedKey& key : keys_) unanswered = unanswered || key.unanswered.pending;
        if (!unanswered) return;
        stage_ = Stage::AwaitingSession;
        const bool goesOn = window_.AwaitSessionGoesOn();
        if (stage_ != Stage::AwaitingSession || !goesOn) return;
        stage_ = Stage::Finishing;
        for (int i = 0; i < 2; ++i)
            if (keys_[i].unanswered.pending) SaveKeyAtFinish(i);
    }
}

void LaunchSequence::FinishAfterExports() {
    stage_ = Stage::Finishing;
    TraceMark("save-geometry");
    window_.ShowStatus(texts::kSavePositions);
    SavePositions(positions_);

    TraceMark("clean-up");
    window_.ShowStatus(texts::kCleanUp);
    RemoveRunKeysAndRestore();
    TraceMark("note");
    EndNoteIfSafe();
    TraceMark("end");
    stage_ = Stage::Done;
}

void LaunchSequence::RotateAllGenerations() {
    const bool client = RotateSet(0);
    const bool plugin = RotateSet(1);
    if (client && plugin) note_.Rotated();
}

// One set's rotation: begun, resumed where the note says it stopped, or found done; each step noted before
// it is taken. Whether it stands complete.
bool LaunchSequence::RotateSet(int index) {
    RotationState state = note_.data().rotations[index];
    return Rotate(keys_[index].set->prefix, folder_, state,
                  [&](const RotationState& now) { note_.Rotation(index, now); });
}

// Exports the key of keys_[Index] to Target's file; the note knows the file may be the run's own while the
// editor writes it, and what the file is once it is written. In place, generation 1 is overwritten only once
// its set's rotation stands complete; a file beside the others overwrites nothing.
ExportOutcome LaunchSequence::ExportKey(int index, const CarriedSet& target) {
    note_.Save(index, SaveStep::Exporting);
    const bool inPlace = std::string(target.file) == keys_[index].set->file;
    ExportTarget written;
    const ExportOutcome outcome = ExportRegistryKey(target, exportSwitch_, window_, &keys_[index].unanswered,
                                                    [&] { return !inPlace || RotateSet(index); },
                                                    inPlace ? found_[index] : FileFacts(), &written);
    if (!inPlace) return outcome;
    note_.Files(index, FactsOfFile(folder_ + target.file, written.size, written.lastWrite, written.content));
    // The client's tree stays as exported until the snapshot is saved from it.
    if (index == 0) clientExport_ = std::move(written.content);
    return outcome;
}

// Both keys go, unless an export could not be written and nobody could be asked: such a key stays with the
// host's own under its backup name, and the next run on this machine puts the host's back.
void LaunchSequence::RemoveRunKeysAndRestore() {
    for (int i = 0; i < 2; ++i) {
        if (!keys_[i].runs || !keys_[i].saved) continue;
        RemoveRunKey(i);
    }
    for (int i = 0; i < 2; ++i)
        if (keys_[i].runs) RestoreHostKey(i);
}

void LaunchSequence::RemoveRunKey(int index) {
    note_.Step(index, MoveStep::RemovingRunKey);
    RemoveKey(HKEY_CURRENT_USER, keys_[index].set->keyPath, window_);
    keys_[index].held = false;
}

// Moves the backup back, each step noted before it is taken; nothing while the run's key is still there.
void LaunchSequence::RestoreHostKey(int index) {
    // A park or a bring-back caught half-way (its step could not be noted) leaves the host's key aside: the
    // settling of that move may remove what lies under the carried name.
    const ParkStep park = note_.data().keys[index].park;
    if (park != ParkStep::None && park != ParkStep::Parked) return;
    const RegistryAccess registry;
    const std::string path = keys_[index].set->keyPath;
    const bool moves = registry.KeyPresent(path + BackupSuffix) && !registry.KeyPresent(path);
    if (moves) note_.Step(index, MoveStep::CopyingBack);
    RestoreKey(HKEY_CURRENT_USER, path,
               {[&] { note_.Step(index, MoveStep::DeletingBackup); }, [&] { note_.Step(index, MoveStep::CopyingBack); }});
    // A run's key that stays (its session not saved) keeps its step for the next start.
    if (!registry.KeyPresent(path + BackupSuffix) && (moves || !registry.KeyPresent(path)))
        note_.Step(index, MoveStep::Restored);
}

// A carried key is at rest when the note has nothing left to settle for it: no unsaved key of the run, no
// parked session nor one on its way, and no name that a move which failed may have left holding part of a
// key (a failed move takes back what it had copied; where that failed too, both names hold the key).
bool LaunchSequence::AtRest(int index) const {
    const CarriedKey& key = keys_[index];
    const RunNoteData::Key& noted = note_.data().keys[index];
    if ((key.runs && !key.saved) || noted.park != ParkStep::None) return false;
    const RegistryAccess registry;
    const std::string path = key.set->keyPath;
    switch (noted.step) {
    case MoveStep::HostsLive:
    case MoveStep::Aside:
    case MoveStep::RemovingRunKey:
    case MoveStep::Restored:
    case MoveStep::LeftBeside:
        return true;
    case MoveStep::CopyingAside:
    case MoveStep::DeletingSource:
    case MoveStep::DeletingBackup:
        return !registry.KeyPresent(path + BackupSuffix);
    case MoveStep::CopyingBack:
        return !registry.KeyPresent(path);
    }
    return false;
}

// The note goes once every key it names is at rest, never on an error's way out before; the stick's line
// first, so a cut in between leaves a note with nothing left to do, which the next start clears.
void LaunchSequence::EndNoteIfSafe() {
    if (!note_.active()) return;
    for (int i = 0; i < 2; ++i)
        if (!AtRest(i)) return;
    StickFile current;
    if (ReadStickFile(folder_, current) == StickFileRead::Whole) {
        auto& runs = current.underWay;
        const std::size_t before = runs.size();
        runs.erase(std::remove_if(runs.begin(), runs.end(),
                                  [&](const StickRun& run) { return Lists(current, run, note_.data()); }),
                   runs.end());
        if (runs.size() != before && WriteStickFile(folder_, current)) stick_ = current;
    }
    note_.End();
}

// Only keys this run found absent or moved aside go, and only while what they hold is safe; a host key
// that could not be moved, or one found beside an older backup, stays as it is. Errors here are passed
// over: the one that ended the sequence is what the user is told.
void LaunchSequence::PutHostKeysBackAfterEarlyEnd() noexcept {
    if (stage_ == Stage::Done) return;
    stage_ = Stage::Done;
    // No snapshot is saved now: the reading of the client's tree ends before its keys move.
    positions_.Drop();
    for (int i = 0; i < 2; ++i) {
        CarriedKey& key = keys_[i];
        // A move that failed took back what it had copied, where it could.
        try {
            if (note_.data().keys[i].step == MoveStep::CopyingAside &&
                !RegistryAccess().KeyPresent(std::string(key.set->keyPath) + BackupSuffix))
                note_.Step(i, MoveStep::HostsLive);
        } catch (...) {
        }
        if (!key.runs || !key.held || !key.saved) continue;
        try {
            RemoveRunKey(i);
        } catch (...) {
        }
    }
    for (int i = 0; i < 2; ++i) {
        if (!keys_[i].runs) continue;
        try {
            RestoreHostKey(i);
        } catch (...) {
        }
    }
    try {
        EndNoteIfSafe();
    } catch (...) {
    }
}

void LaunchSequence::FinishForEndOfSession() {
    switch (stage_) {
    case Stage::Before:
        // Only a box can let the session's end in before the client: the import's error box.
        PutHostKeysBackAfterEarlyEnd();
        return;
    case Stage::ClientRunning:
        window_.ShowStatus(texts::kClientEnded);
        window_.ShowAfterLaunch(false);
        [[fallthrough]];
    case Stage::ClientEnded:
        try {
            Finish();
        } catch (...) {
            PutHostKeysBackAfterEarlyEnd();  // no box: the session is ending
        }
        return;
    case Stage::AwaitingSession:
        // The exports nobody could be asked about stay unwritten: their keys wait for the next run.
        try {
            FinishAfterExports();
        } catch (...) {
            PutHostKeysBackAfterEarlyEnd();
        }
        return;
    case Stage::Finishing:  // a box of the finish is open: it gets its answer, and the finish goes on
    case Stage::Done:
        return;
    }
}

}  // namespace wimzel
