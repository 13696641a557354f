// The launch sequence: one fixed list of phases, each announced on the status line.
#include "shell/launch_sequence.h"

#include <windows.h>

#include "support/files.h"
#include "support/user_texts.h"
#include "transfer/keys.h"
#include "transfer/positions.h"
#include "transfer/rebase.h"
#include "transfer/safekeeping.h"

namespace wimzel {

LaunchSequence::LaunchSequence(LaunchWindow& window, std::string clientParameters)
    : window_(window),
      clientParameters_(std::move(clientParameters)),
      keys_{{&kClientSet, false, true, {}}, {&kPluginSet, false, true, {}}} {}

LaunchSequence::End LaunchSequence::Run() {
    try {
        exportSwitch_ = ExportSwitch();

        window_.ShowStatus(texts::kBackupClient);
        keys_[0].held = BackupKey(HKEY_CURRENT_USER, kClientKey);
        window_.ShowStatus(texts::kBackupPlugin);
        keys_[1].held = BackupKey(HKEY_CURRENT_USER, kPluginKey);

        if (!ImportIfPresent(kClientSet) || !ImportIfPresent(kPluginSet)) {
            PutHostKeysBackAfterEarlyEnd();
            return End::Terminate;
        }

        const std::string drive = LauncherDrive();
        window_.ShowStatus(texts::kRebasePluginList);
        RebasePluginList(LauncherFolder(), drive);
        window_.ShowStatus(texts::kRebaseClient);
        for (const char* name : kClientPathValues) RebaseValue(HKEY_CURRENT_USER, kClientKey, name, drive);
        RebaseKeyTree(HKEY_CURRENT_USER, kSpellerKey, drive);
        window_.ShowStatus(texts::kRebasePlugin);
        for (const char* name : kPluginPathValues) RebaseValue(HKEY_CURRENT_USER, kPluginKey, name, drive);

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

// False when the editor could not be started and the program is to end.
bool LaunchSequence::ImportIfPresent(const CarriedSet& set) {
    if (!FileExists(set.file)) return true;  // in the current directory
    window_.ShowStatus(set.importStatus);
    // A warning box of the import may let the session's end in, which has put the host's keys back.
    return ImportRegistryFile(set, window_) && stage_ != Stage::Done;
}

void LaunchSequence::Launch() {
    window_.ShowStatus(texts::kStartClient);
    window_.HideForLaunch();
    // From here the client changes the keys, and only a verified export saves what it changed.
    for (CarriedKey& key : keys_) key.saved = false;
    stage_ = Stage::ClientRunning;
    window_.RunClient(clientParameters_);  // a client that cannot start counts as ended
    if (stage_ != Stage::ClientRunning) return;  // the session's end finished the run meanwhile
    stage_ = Stage::ClientEnded;
    window_.ShowStatus(texts::kClientEnded);
    window_.ShowAfterLaunch(true);
    if (stage_ == Stage::ClientEnded) Finish();
}

void LaunchSequence::Finish() {
    stage_ = Stage::Finishing;
    RotateGenerations(kClientSet.prefix);  // the generations in the current directory
    RotateGenerations(kPluginSet.prefix);

    for (CarriedKey& key : keys_) {
        window_.ShowStatus(key.set->exportStatus);
        key.saved =
            ExportRegistryKey(*key.set, exportSwitch_, window_, &key.unanswered) != ExportOutcome::NotWritten;
    }
    AskAgainAboutUnansweredExports();
    if (stage_ == Stage::Done) return;  // the session's end finished the run meanwhile
    FinishAfterExports();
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
        for (CarriedKey& key : keys_) {
            if (!key.unanswered.pending) continue;
            window_.ShowStatus(key.set->exportStatus);
            key.saved = ExportRegistryKey(*key.set, exportSwitch_, window_, &key.unanswered) !=
                        ExportOutcome::NotWritten;
        }
    }
}

void LaunchSequence::FinishAfterExports() {
    stage_ = Stage::Finishing;
    window_.ShowStatus(texts::kSavePositions);
    SavePositions();

    window_.ShowStatus(texts::kCleanUp);
    RemoveRunKeysAndRestore();
    stage_ = Stage::Done;
}

// Both keys go, unless an export could not be written and nobody could be asked: such a key stays with the
// host's own under its backup name, and the next run on this machine puts the host's back.
void LaunchSequence::RemoveRunKeysAndRestore() {
    for (CarriedKey& key : keys_) {
        if (!key.saved) continue;
        RemoveKey(HKEY_CURRENT_USER, key.set->keyPath, window_);
        key.held = false;
    }
    for (const CarriedKey& key : keys_) RestoreKey(HKEY_CURRENT_USER, key.set->keyPath);
}

// Only keys this run found absent or moved aside go, and only while what they hold is safe; a host key
// that could not be moved, or one found beside an older backup, stays as it is. Errors here are passed
// over: the one that ended the sequence is what the user is told.
void LaunchSequence::PutHostKeysBackAfterEarlyEnd() noexcept {
    if (stage_ == Stage::Done) return;
    stage_ = Stage::Done;
    for (CarriedKey& key : keys_) {
        if (!key.held || !key.saved) continue;
        key.held = false;
        try {
            RemoveKey(HKEY_CURRENT_USER, key.set->keyPath, window_);
        } catch (...) {
        }
    }
    for (const CarriedKey& key : keys_) {
        try {
            RestoreKey(HKEY_CURRENT_USER, key.set->keyPath);
        } catch (...) {
        }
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
