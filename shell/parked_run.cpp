// Another stick's cut-off run on this host is parked, so this start can go on: its session's keys go whole
// under names of their own, the host's keys come back, and its note waits beside the notes of the runs to
// come until that stick's next start here brings it back and saves the session. Every step is noted first.
#include <windows.h>

#include <algorithm>
#include <vector>

#include "shell/launch_sequence.h"
#include "support/errors.h"
#include "support/registry.h"
#include "support/user_texts.h"
#include "transfer/parked_note.h"
#include "transfer/safekeeping.h"

namespace wimzel {

LaunchSequence::Parking LaunchSequence::ParkCutOffRun(const RunNoteData& cut) {
    // Nothing changes where the parking could not finish: a parked run of that stick already here (its own
    // start is yet to come), or a parked name taken by something not noted.
    RunNoteData parked;
    if (RunNote::Read(parked, ParkedNoteKey(cut.stick)) != NoteFound::None) return Parking::Refused;
    {
        const RegistryAccess registry;
        for (int i = 0; i < 2; ++i)
            if (cut.keys[i].park == ParkStep::None &&
                registry.KeyPresent(ParkedKeyName(keys_[i].set->keyPath, cut.stick)))
                return Parking::Refused;
    }
    window_.ShowStatus(texts::kParkCutOffSession);
    note_.Adopt(cut);
    for (int i = 0; i < 2; ++i) SettleParkMove(i);
    for (int i = 0; i < 2; ++i) SettleCutMove(i);
    bool kept = false;
    for (int i = 0; i < 2; ++i) {
        CarriedKey& key = keys_[i];
        if (note_.data().keys[i].park == ParkStep::Parked) {
            kept = true;
        } else if (key.runs && key.saved) {
            RemoveRunKey(i);  // its import only, or its session saved: all of it is on its stick
        } else if (key.runs) {
            kept = ParkKey(i, cut.stick) || kept;
        }
    }
    for (int i = 0; i < 2; ++i)
        if (keys_[i].runs) RestoreHostKey(i);
    // A key that could not be removed keeps the host's under the backup name: the note stays where it is.
    bool restored = true;
    for (int i = 0; i < 2; ++i) {
        const MoveStep step = note_.data().keys[i].step;
        restored = restored && (!keys_[i].runs || step == MoveStep::HostsLive || step == MoveStep::Restored);
    }
    if (!restored || !CopyNoteToParked(cut.stick)) return Parking::Unfinished;
    note_.End();  // its whole copy waits parked
    for (CarriedKey& key : keys_) key = CarriedKey{key.set, false, true, true, {}};
    if (kept) return Parking::Parked;
    return cut.session ? Parking::Cleared : Parking::Dropped;
}

// The session's key goes whole under its parked name for Stick, each step noted first; false when there was no
// key to park. A parked name taken since it was asked (also one we may not open) moves nothing and raises the
// not-read error with that name.
bool LaunchSequence::ParkKey(int index, const std::string& stick) {
    const std::string path = keys_[index].set->keyPath;
    const std::string parked = ParkedKeyName(path, stick);
    note_.Park(index, ParkStep::Copying);
    RegistryAccess registry;
    if (!registry.MoveKeyTree(path, parked,
                              {[&] { note_.Park(index, ParkStep::Deleting); }, [&] { note_.Park(index, ParkStep::Copying); }})) {
        note_.Park(index, ParkStep::None);
        if (registry.KeyPresent(path)) throw ERegistryException(FormatMessageText(texts::kNotRead, parked));
        return false;
    }
    note_.Park(index, ParkStep::Parked);
    return true;
}

// This stick's parked run, when there is one, becomes the note of the run under way again: Cut then holds it.
// Parked runs wait under the id they were noted with: this stick's, an earlier one of a run still under way,
// or, where the stick's file was lost, any id, the run then proved by the files it found.
bool LaunchSequence::BringBackParkedRun(RunNoteData& cut) {
    std::vector<std::string> ids;
    if (stickLost_) {
        RegistryAccess notes;
        if (notes.OpenExistingKey(std::string("\\") + kRunNoteKey, KEY_READ)) notes.ListSubKeyNames(ids);
    } else if (!stick_.id.empty()) {
        ids.push_back(stick_.id);
        for (const StickRun& run : stick_.underWay)
            if (!run.id.empty() && std::find(ids.begin(), ids.end(), run.id) == ids.end()) ids.push_back(run.id);
    }
    for (const std::string& id : ids) {
        if (RunNote::Read(cut, ParkedNoteKey(id)) != NoteFound::Whole) continue;
        if (IsOwnRun(cut)) {
            // A parked note that cannot come back stays where it is for a later start, which ends this one.
            if (!BringBackParkedNote(id))
                throw ERegistryException(FormatMessageText(texts::kNotWritten, std::string("\\") + kRunNoteKey));
            return RunNote::Read(cut) == NoteFound::Whole;
        }
        if (ClearedQuietly(cut)) {
            if (BringBackParkedNote(id)) RunNote::Remove();
        } else if (id == stick_.id) {
            TakeNewStickId();  // a copy of this folder's run waits here under the id they share
        }
    }
    return false;
}

// A parking the cut caught half-way is completed or undone, so each session's key is whole under one name.
void LaunchSequence::SettleParkMove(int index) {
    const std::string path = keys_[index].set->keyPath;
    const std::string parked = ParkedKeyName(path, note_.data().stick);
    RegistryAccess registry;
    // A key goes only beside its other copy, which the note names whole: alone, it is the session's only one.
    switch (note_.data().keys[index].park) {
    // What is left of a source whose copy is whole goes, once the copy took what another program wrote into
    // the source after the copy: over the copy's values where the source was the carried key.
    case ParkStep::Copying:
    case ParkStep::UnparkDeleting:
        if (!registry.KeyPresent(path)) {
            note_.Park(index, registry.KeyPresent(parked) ? ParkStep::Parked : ParkStep::None);
            return;
        }
        // A partial copy, or what is left of a parked key that is whole again.
        if (note_.data().keys[index].park == ParkStep::UnparkDeleting) registry.MergeKeyTree(parked, path, false);
        registry.DeleteKeyTree(parked);
        note_.Park(index, ParkStep::None);
        return;
    case ParkStep::Deleting:
    case ParkStep::Unparking:
        if (!registry.KeyPresent(parked)) {
            note_.Park(index, ParkStep::None);
            return;
        }
        // What is left of the session's key, or a partial copy of the parked one.
        if (note_.data().keys[index].park == ParkStep::Deleting) registry.MergeKeyTree(path, parked, true);
        registry.DeleteKeyTree(path);
        note_.Park(index, ParkStep::Parked);
        return;
    case ParkStep::None:
    case ParkStep::Parked:
        return;
    }
}

// This stick's parked session comes back under the carried names as one step: both keys are asked first
// whether they can come back (the host's key free to go aside, each tree movable), and nothing moves
// otherwise. The index of a carried key whose host's key lies beside an older backup, or -1 once all came
// back; a tree that cannot be moved raises its error.
int LaunchSequence::BringBackParkedKeys() {
    bool parked[2];
    for (int i = 0; i < 2; ++i) parked[i] = note_.data().keys[i].park == ParkStep::Parked;
    {
        const RegistryAccess registry;
        for (int i = 0; i < 2; ++i) {
            const std::string path = keys_[i].set->keyPath;
            if (parked[i] && registry.KeyPresent(path) && registry.KeyPresent(path + BackupSuffix)) return i;
        }
        for (int i = 0; i < 2; ++i) {
            if (!parked[i]) continue;
            registry.CheckMovable(keys_[i].set->keyPath);
            registry.CheckMovable(ParkedKeyName(keys_[i].set->keyPath, note_.data().stick));
        }
    }
    for (int i = 0; i < 2; ++i)
        if (parked[i] && !UnparkKey(i)) return i;
    return -1;
}

// A bring-back that cannot go on is undone before the start ends: what came back returns to its parked name
// (or goes, where its session is saved on the stick already) and the host's keys to their own, each step
// noted first; then the note goes back to its parked place, or goes once nothing is left parked. A step that
// fails here leaves the note of the run under way, which names every key where it is, for the next start; its
// error is passed over, the one that ended the bring-back being what the user is told.
void LaunchSequence::ReturnToParked(const bool parked[2]) noexcept {
    if (!parked[0] && !parked[1]) return;
    try {
        for (int i = 0; i < 2; ++i) SettleParkMove(i);  // a move back that stopped half-way
        RegistryAccess registry;
        bool atRest = true, kept = false;
        for (int i = 0; i < 2; ++i) {
            const std::string path = keys_[i].set->keyPath;
            if (parked[i] && note_.data().keys[i].park == ParkStep::None) {
                if (keys_[i].runs && keys_[i].saved) {
                    RemoveRunKey(i);
                } else {
                    ParkKey(i, note_.data().stick);
                }
            }
            // A move aside that failed took back what it had copied: the host's key is whole where it was.
            const MoveStep moved = note_.data().keys[i].step;
            if ((moved == MoveStep::CopyingAside || moved == MoveStep::DeletingSource) &&
                !registry.KeyPresent(path + BackupSuffix))
                note_.Step(i, MoveStep::HostsLive);
            const MoveStep step = note_.data().keys[i].step;
            if (parked[i] && step != MoveStep::HostsLive && step != MoveStep::Restored && step != MoveStep::LeftBeside)
                RestoreHostKey(i);
            const RunNoteData::Key& now = note_.data().keys[i];
            kept = kept || now.park == ParkStep::Parked;
            atRest = atRest && (now.park == ParkStep::None || now.park == ParkStep::Parked) &&
                     (now.step == MoveStep::HostsLive || now.step == MoveStep::Restored ||
                      now.step == MoveStep::LeftBeside);
        }
        for (CarriedKey& key : keys_) key = CarriedKey{key.set, false, true, false, {}};
        if (!kept)
            EndNoteIfSafe();  // its whole session is on its stick
        else if (atRest && CopyNoteToParked(note_.data().stick))
            note_.End();
    } catch (...) {
    }
}

// The parked session comes back under the carried name, the host's key going aside first as in any run;
// false when the host's key cannot go aside (an older backup lies beside it).
bool LaunchSequence::UnparkKey(int index) {
    CarriedKey& key = keys_[index];
    const std::string path = key.set->keyPath;
    RegistryAccess registry;
    if (registry.KeyPresent(path) && registry.KeyPresent(path + BackupSuffix)) return false;
    MoveAside(index);
    if (registry.KeyPresent(path)) return false;
    const std::string parked = ParkedKeyName(path, note_.data().stick);
    note_.Park(index, ParkStep::Unparking);
    registry.MoveKeyTree(parked, path,
                         {[&] { note_.Park(index, ParkStep::UnparkDeleting); },
                          [&] { note_.Park(index, ParkStep::Unparking); }});
    // A move leaves alone a target it may not open, as one that is there: the session then waits parked still,
    // and the bring-back is undone, the note naming it parked again.
    if (registry.KeyPresent(parked)) throw ERegistryException(FormatMessageText(texts::kNotRead, path));
    note_.Park(index, ParkStep::None);
    key = CarriedKey{key.set, true, false, true, {}};
    return true;
}

}  // namespace wimzel
