// Another stick's cut-off run on this host is parked, so this start can go on: its session's keys go whole
// under names of their own, the host's keys come back, and its note waits beside the notes of the runs to
// come until that stick's next start here brings it back and saves the session. Every step is noted first.
#include <windows.h>

#include <algorithm>
#include <vector>

#include "shell/launch_sequence.h"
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
            const std::string path = key.set->keyPath;
            note_.Park(i, ParkStep::Copying);
            RegistryAccess().MoveKeyTree(path, ParkedKeyName(path, cut.stick),
                                         [&] { note_.Park(i, ParkStep::Deleting); });
            note_.Park(i, ParkStep::Parked);
            kept = true;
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
        if (IsOwnRun(cut)) return BringBackParkedNote(id) && RunNote::Read(cut) == NoteFound::Whole;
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
    switch (note_.data().keys[index].park) {
    case ParkStep::Copying:
    case ParkStep::UnparkDeleting:
        registry.DeleteKeyTree(parked);  // a partial copy, or what is left of a parked key that is whole again
        note_.Park(index, ParkStep::None);
        return;
    case ParkStep::Deleting:
    case ParkStep::Unparking:
        registry.DeleteKeyTree(path);  // what is left of the session's key, or a partial copy of the parked one
        note_.Park(index, ParkStep::Parked);
        return;
    case ParkStep::None:
    case ParkStep::Parked:
        return;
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
    note_.Park(index, ParkStep::Unparking);
    registry.MoveKeyTree(ParkedKeyName(path, note_.data().stick), path,
                         [&] { note_.Park(index, ParkStep::UnparkDeleting); });
    note_.Park(index, ParkStep::None);
    key = CarriedKey{key.set, true, false, true, {}};
    return true;
}

}  // namespace wimzel
