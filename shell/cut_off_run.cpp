// Before the phases: a run that was cut off (a crash, a power loss, a pulled stick, an ended process) and left
// its note on this host is finished with the ordinary finish's own steps, or named where it cannot be.
#include <windows.h>

#include <cstdio>
#include <initializer_list>

#include "shell/launch_sequence.h"
#include "support/files.h"
#include "support/handle.h"
#include "support/process.h"
#include "support/registry.h"
#include "support/user_texts.h"
#include "transfer/parked_note.h"
#include "transfer/positions.h"
#include "transfer/regfiles.h"
#include "transfer/safekeeping.h"

namespace wimzel {

namespace {

// Pattern with each "%s" in turn replaced by the next argument.
std::string Fill(const char* pattern, std::initializer_list<std::string> arguments) {
    std::string text = pattern;
    std::size_t at = 0;
    for (const std::string& argument : arguments) {
        at = text.find("%s", at);
        if (at == std::string::npos) break;
        text.replace(at, 2, argument);
        at += argument.size();
    }
    return text;
}

bool ClientStillRuns(DWORD processId, uint64_t created) { return ProcessStillRuns(processId, created); }

bool SameFolder(const std::string& a, const std::string& b) {
    return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1) == CSTR_EQUAL;
}

// Nothing of the run is left in the registry: each key the host's again, or never moved (a key left live beside
// an older backup is the host's until a client ran in it), and nothing parked.
bool LeftNothing(const RunNoteData& note) {
    for (const RunNoteData::Key& key : note.keys) {
        const bool hosts = key.step == MoveStep::HostsLive || key.step == MoveStep::Restored ||
                           (key.step == MoveStep::LeftBeside && !note.session);
        if (key.park != ParkStep::None || !hosts) return false;
    }
    return true;
}

// A name for a cut-off session's export beside newer files, taken by no file yet.
std::string FreeName(const std::string& folder, const std::string& prefix) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04u%02u%02u-%02u%02u", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute);
    for (int n = 1;; ++n) {
        const std::string name =
            prefix + "1-unterbrochen-" + stamp + (n > 1 ? "-" + std::to_string(n) : std::string()) + ".reg";
        if (!FileExists(folder + name)) return name;
    }
}

}  // namespace

bool Lists(const StickFile& stick, const StickRun& run, const RunNoteData& note) {
    return run.number == note.run && (run.id.empty() ? stick.id : run.id) == note.stick &&
           run.computer == note.computer && run.user == note.user && run.started == note.started;
}

// A run whose launcher still runs, in another session of this user (where the one-launcher guard does not
// reach), is that launcher's: nothing here may touch it. One this process began is its own.
bool LaunchSequence::RunUnderWayElsewhere() {
    RunNoteData note;
    if (RunNote::Read(note) == NoteFound::None || !ProcessStillRuns(note.launcherId, note.launcherCreated) ||
        (note.launcherId == ThisProcessId() && note.launcherCreated == ThisProcessCreated()))
        return false;
    window_.ShowWarning(std::string(texts::kRunUnderWayElsewhere) + "\r" + texts::kNothingChanged, texts::kAppTitle);
    return true;
}

// A note is this stick's only with proof: its stick's file lists the run as under way (under the id it
// bears, or under an earlier one), or, where the file was lost, this folder holds generation 1 as the run
// found it (rotated or not) and the run was started from this folder. A folder copied from the stick bears
// its id but not its later runs.
bool LaunchSequence::IsOwnRun(const RunNoteData& cut) const {
    for (const StickRun& run : stick_.underWay)
        if (Lists(stick_, run, cut)) return !stick_.id.empty();
    if (!stickLost_ || !SameFolder(cut.folder, folder_)) return false;
    bool held = false;
    for (int i = 0; i < 2; ++i) {
        if (!cut.found[i].present) continue;
        // The rotation's copy carries the stamp only to the two seconds of its DOS form: generation 2 is
        // compared by its content.
        const FileFacts second = FactsOfFile(folder_ + keys_[i].set->prefix + "2.reg");
        const bool rotated = second.present && second.size == cut.found[i].size && second.hash == cut.found[i].hash;
        if (FactsOfFile(folder_ + keys_[i].set->file) != cut.found[i] && !rotated) return false;
        held = true;
    }
    return held;
}

// A note of this stick's id that its file does not list, with nothing of its run left in the registry: a run
// of this stick cut before its line was written or after it was cleared, or a copy's run that had changed
// nothing yet. It goes, with the checked copies it names, and the start goes on.
bool LaunchSequence::ClearedQuietly(const RunNoteData& cut) const {
    if (stick_.id.empty() || cut.stick != stick_.id || IsOwnRun(cut) || !LeftNothing(cut)) return false;
    for (const std::string& copy : cut.copies)
        if (!copy.empty()) RemoveCheckedCopy(copy);
    return true;
}

// A copy of this stick's folder ran on this computer: from now on the two are told apart by a new id here.
// The runs under way keep the id they were noted under, so their notes elsewhere stay this folder's.
void LaunchSequence::TakeNewStickId() {
    StickFile renewed = stick_;
    renewed.id = NewStickId();
    for (StickRun& run : renewed.underWay)
        if (run.id.empty()) run.id = stick_.id;
    if (WriteStickFile(folder_, renewed))
        stick_ = renewed;
    else
        stick_.id.clear();  // a folder that cannot take its own id keeps no note rather than the shared one
}

LaunchSequence::CutOff LaunchSequence::FinishCutOffRun() {
    SettleNoteCopies();
    RunNoteData cut;
    NoteFound found = RunNote::Read(cut);
    if (found == NoteFound::Whole && ClearedQuietly(cut)) {
        RunNote::Remove();
        found = NoteFound::None;
    }
    switch (found) {
    case NoteFound::None:
        if (!BringBackParkedRun(cut)) return CutOff::None;
        break;
    case NoteFound::Unfinished:
        RunNote::Remove();  // cut while it was written, before the run changed anything
        if (!BringBackParkedRun(cut)) return CutOff::None;
        break;
    case NoteFound::Whole:
        break;
    }
    // This stick's own file is there but cannot be read, and the note is of a run from this very folder: the
    // note may well be this stick's, which only its file can tell.
    if (stick_.id.empty() && stickUnread_ &&
        CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, cut.folder.c_str(), -1, folder_.c_str(), -1) == CSTR_EQUAL) {
        window_.ShowWarning(Fill(texts::kOwnStickFileUnread, {kStickFileName, cut.started}) + "\r" + texts::kNothingChanged,
                            texts::kAppTitle);
        return CutOff::EndStart;
    }
    // Another stick's session holds the keys, or one this stick cannot prove its own: only its stick can save
    // it, so it is parked for that stick, unless its client still works on the keys.
    if (!IsOwnRun(cut)) {
        const bool clientRuns = cut.session && ClientStillRuns(cut.clientId, cut.clientCreated);
        // A copy of this folder bears its id: the note's id names both.
        const bool copy = !stick_.id.empty() && cut.stick == stick_.id;
        switch (clientRuns ? Parking::Refused : ParkCutOffRun(cut)) {
        case Parking::Refused:
            window_.ShowWarning(Fill(texts::kOtherStickRun, {cut.folder, cut.started}) + "\r" + texts::kNothingChanged,
                                texts::kAppTitle);
            return CutOff::EndStart;
        case Parking::Unfinished:
            window_.ShowWarning(Fill(texts::kOtherStickRun, {cut.folder, cut.started}), texts::kAppTitle);
            return CutOff::EndStart;
        case Parking::Parked:
            if (copy)
                window_.ShowWarning(Fill(texts::kParkedCopyRun, {cut.folder, cut.started}), texts::kAppTitle);
            else if (stickLost_ && SameFolder(cut.folder, folder_))
                window_.ShowWarning(Fill(texts::kParkedUnprovenRun, {kStickFileName, cut.started, kStickFileName}),
                                    texts::kAppTitle);
            else
                window_.ShowWarning(Fill(texts::kParkedOtherRun, {cut.folder, cut.started}), texts::kAppTitle);
            break;
        case Parking::Dropped:
            window_.ShowWarning(Fill(texts::kDroppedOtherRun, {cut.folder, cut.started}), texts::kAppTitle);
            break;
        case Parking::Cleared:
            break;
        }
        if (copy) TakeNewStickId();
        if (!BringBackParkedRun(cut)) return CutOff::Finished;
    }
    if (cut.session && ClientStillRuns(cut.clientId, cut.clientCreated)) {
        window_.ShowWarning(std::string(texts::kCutOffClientRuns) + "\r" + texts::kNothingChanged, texts::kAppTitle);
        return CutOff::EndStart;
    }
    window_.ShowStatus(texts::kSaveCutOffSession);
    note_.Adopt(cut);
    for (int i = 0; i < 2; ++i) {
        found_[i] = cut.found[i];
        if (!cut.copies[i].empty()) RemoveCheckedCopy(cut.copies[i]);  // its import's copy in the host's folder
    }
    for (int i = 0; i < 2; ++i) SettleParkMove(i);
    for (int i = 0; i < 2; ++i) SettleCutMove(i);
    // A parked session comes back under its carried names, both keys as one step, to be saved as any cut-off
    // session; one that cannot come back or be saved goes back to its parked names before the start ends.
    // The keys of a parked run: parked, or back under the carried name in a start cut off since (a parked run
    // keeps no other key of its own).
    const RunNoteData::Key* noted = note_.data().keys;
    const bool anyParked = noted[0].park == ParkStep::Parked || noted[1].park == ParkStep::Parked;
    bool parked[2];
    for (int i = 0; i < 2; ++i) parked[i] = noted[i].park == ParkStep::Parked || (anyParked && keys_[i].runs);
    try {
        const int inTheWay = BringBackParkedKeys();
        if (inTheWay >= 0) {
            ReturnToParked(parked);
            window_.ShowWarning(Fill(texts::kParkedNotBack, {cut.started, keys_[inTheWay].set->keyPath}) + "\r" +
                                    texts::kNothingChanged,
                                texts::kAppTitle);
            return CutOff::EndStart;
        }
        if (!SaveCutOffSession()) {
            ReturnToParked(parked);
            return CutOff::EndStart;
        }
    } catch (...) {
        ReturnToParked(parked);
        throw;
    }
    RemoveRunKeysAndRestore();
    EndNoteIfSafe();
    // A key left where the note must settle it again: the note stays for the next start, and no run begins
    // over it.
    if (note_.active()) return CutOff::EndStart;
    // The ordinary run begins as any run does.
    for (CarriedKey& key : keys_) key = CarriedKey{key.set, false, true, true, {}};
    return CutOff::Finished;
}

// A move the cut caught half-way is completed or undone, so the key is whole under one name; the key
// is then the run's (to save and remove) or the host's (left alone).
void LaunchSequence::SettleCutMove(int index) {
    CarriedKey& key = keys_[index];
    const std::string path = key.set->keyPath;
    const std::string backup = path + BackupSuffix;
    RegistryAccess registry;
    const RunNoteData::Key noted = note_.data().keys[index];
    // A key goes only beside its other copy, which the note names whole: alone, it is the only one there is.
    switch (noted.step) {
    case MoveStep::CopyingAside:
    case MoveStep::DeletingSource:
        if (registry.KeyPresent(path) && (noted.step == MoveStep::CopyingAside || !registry.KeyPresent(backup))) {
            registry.DeleteKeyTree(backup);  // a partial copy; the host's key is whole where it was
            note_.Step(index, MoveStep::HostsLive);
            key = CarriedKey{key.set, false, true, false, {}};
            return;
        }
        // What is left of the host's key goes: its whole copy is the backup, which first takes what another
        // program wrote into the key after the copy.
        if (noted.step == MoveStep::DeletingSource) registry.MergeKeyTree(path, backup, true);
        registry.DeleteKeyTree(path);
        note_.Step(index, MoveStep::Aside);
        key = CarriedKey{key.set, true, true, true, {}};
        return;
    case MoveStep::Aside:
        // Aside with no backup of the host's key that the note names: the key under its own name may be the
        // host's own, and before a client ran in it, it stays as it is.
        if (noted.hostHad && !note_.data().session && !registry.KeyPresent(backup)) {
            note_.Step(index, MoveStep::HostsLive);
            break;
        }
        key = CarriedKey{key.set, true, !note_.data().session || noted.save == SaveStep::Saved, true, {}};
        return;
    case MoveStep::LeftBeside:
        // The host's own key, live beside an older backup: the run's only once its client ran in it, and then
        // removed only once an export saved it. Before that it stays as the run found it.
        if (!note_.data().session) break;
        key = CarriedKey{key.set, false, noted.save == SaveStep::Saved, true, {}};
        return;
    case MoveStep::CopyingBack:
        if (!registry.KeyPresent(backup)) {
            note_.Step(index, MoveStep::Restored);  // the host's key, whole under its own name
            key = CarriedKey{key.set, false, true, false, {}};
            return;
        }
        [[fallthrough]];
    case MoveStep::RemovingRunKey:
        registry.DeleteKeyTree(path);  // the saved run's key, or a partial copy of the whole backup
        key = CarriedKey{key.set, false, true, true, {}};
        return;
    case MoveStep::DeletingBackup:
        if (!registry.KeyPresent(path)) {
            key = CarriedKey{key.set, false, true, true, {}};  // the backup is the host's only key: it moves back
            return;
        }
        // The host's key is whole under its own name; what another program wrote into the backup after the
        // copy joins it, never over what the key holds now.
        registry.MergeKeyTree(backup, path, false);
        registry.DeleteKeyTree(backup);
        note_.Step(index, MoveStep::Restored);
        key = CarriedKey{key.set, false, true, false, {}};
        return;
    case MoveStep::HostsLive:
    case MoveStep::Restored:
        break;
    }
    key = CarriedKey{key.set, false, true, false, {}};  // the host's own, or nothing: not the run's
}

// The cut-off session goes to the stick before its keys go: in place, as the ordinary finish saves it, or,
// when the stick ran elsewhere since, beside the newer files. False when it could not be saved: the start
// ends and leaves keys and note for a later one.
bool LaunchSequence::SaveCutOffSession() {
    bool unsaved = false;
    for (const CarriedKey& key : keys_) unsaved = unsaved || (key.runs && !key.saved);
    if (!unsaved) return true;
    const RunNoteData cut = note_.data();
    bool newer = stick_.runs > cut.run;
    for (int i = 0; i < 2; ++i)
        // While the editor wrote it, the file may be the cut-off run's own partial export.
        if (cut.keys[i].save != SaveStep::Exporting && FactsOfFile(folder_ + keys_[i].set->file) != cut.files[i])
            newer = true;

    std::string beside;
    // A rotation the cut caught part-way is completed from the step the note names, never run again; one
    // not begun is made by the export in place, one complete is left alone.
    for (int i = 0; i < 2 && !newer; ++i) {
        // Rotated without a noted rotation: a note of an earlier launcher, whose rotation was done.
        if (cut.rotated && cut.rotations[i].next < 0) note_.Rotation(i, RotationState{cut.rotations[i].present, 4});
        if (note_.data().rotations[i].next >= 0) RotateSet(i);
    }
    for (int i = 0; i < 2; ++i) {
        if (!keys_[i].runs || keys_[i].saved) continue;
        CarriedSet target = *keys_[i].set;
        const std::string name = newer ? FreeName(folder_, target.prefix) : target.file;
        target.file = name.c_str();
        if (ExportKey(i, target) != ExportOutcome::Written) {
            note_.Save(i, SaveStep::NotSaved);
            return false;
        }
        keys_[i].saved = true;
        note_.Save(i, SaveStep::Saved);
        if (newer && FileExists(folder_ + name)) beside += (beside.empty() ? "" : ", ") + name;
    }
    if (!newer) {
        SavePositions(clientExport_);
        std::string().swap(clientExport_);
        return true;
    }
    if (!beside.empty()) window_.ShowWarning(Fill(texts::kCutOffSavedBeside, {cut.started, beside}), texts::kAppTitle);
    return true;
}

// The stick's file names runs that no note on this host accounts for: they were cut off on another
// computer, whose registry still holds their settings.
void LaunchSequence::WarnOfRunCutOffElsewhere() {
    if (stick_.underWay.empty()) return;
    const StickRun& last = stick_.underWay.back();
    window_.ShowWarning(Fill(texts::kCutOffElsewhere, {last.computer, last.user, last.started}), texts::kAppTitle);
    // A run of this computer and user that left no note here never will: its line goes once it was shown.
    const std::string computer = ComputerName();
    const std::string user = UserName();
    StickFile updated = stick_;
    updated.underWay.clear();
    for (const StickRun& run : stick_.underWay)
        if (run.computer != computer || run.user != user) updated.underWay.push_back(run);
    if (updated.underWay.size() != stick_.underWay.size() && WriteStickFile(folder_, updated)) stick_ = updated;
}

}  // namespace wimzel
