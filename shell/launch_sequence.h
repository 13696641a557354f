// The launch sequence: one fixed list of phases, each announced on the status line, and the way back to
// the host's own keys when the sequence ends early or the Windows session ends under it.
#pragma once

#include <functional>
#include <string>

#include "support/handle.h"
#include "transfer/positions.h"
#include "transfer/regfiles.h"
#include "transfer/run_note.h"
#include "transfer/stick_id.h"
#include "transfer/user_dialogs.h"

namespace wimzel {

// Whether Run is the line of Stick's file for the run Note speaks of: the same number, computer, user and
// start, under the id the run was noted with.
bool Lists(const StickFile& stick, const StickRun& run, const RunNoteData& note);

// What the sequence needs of its window besides the dialogs.
class LaunchWindow : public UserDialogs {
public:
    virtual void HideForLaunch() = 0;
    // Starts the client and waits for its end, answering messages meanwhile; false when it could not start.
    // Started is told the client's process as soon as it runs.
    virtual bool RunClient(const std::string& parameters,
                           const std::function<void(const ProcessInfo&)>& started) = 0;
    // Shows the window again where it stood and paints it; with HandleMessages, then one pass over what
    // waits in the queue.
    virtual void ShowAfterLaunch(bool handleMessages) = 0;
    // After a question nobody could answer: waits, for a bounded time, until the end of the session is decided;
    // true when the session goes on and the user can be asked again.
    virtual bool AwaitSessionGoesOn() = 0;

protected:
    ~LaunchWindow() = default;
};

class LaunchSequence {
public:
    enum class End {
        Finished,   // every phase ran: the window closes
        Terminate,  // the registry editor could not import: the program ends at once
    };

    LaunchSequence(LaunchWindow& window, std::string clientParameters);
    LaunchSequence(const LaunchSequence&) = delete;
    LaunchSequence& operator=(const LaunchSequence&) = delete;

    // Runs the phases in their fixed order. An error of a phase passes through, once the host's keys are
    // back wherever the run's settings are safe (on the stick, or given up by the user).
    End Run();

    // The Windows session ends: whatever is left of the run is finished now, asking nobody. Called from the
    // window's end-of-session handler once the client has ended or been given up on.
    void FinishForEndOfSession();

private:
    enum class Stage { Before, ClientRunning, ClientEnded, Finishing, AwaitingSession, Done };

    // A carried key as this run knows it.
    struct CarriedKey {
        const CarriedSet* set;
        bool held;   // found absent or moved aside by this run: the run's to remove
        bool saved;  // its settings are on the stick (or the user gave them up): removing loses nothing
        bool runs;   // the run has it under this name: false only for a key a cut-off run never moved
        UnansweredExport unanswered;  // its export, when nobody could be asked about it
    };

    // Before the phases (shell/cut_off_run.cpp): a run this host holds a note of is finished first.
    enum class CutOff { None, Finished, EndStart };
    CutOff FinishCutOffRun();
    bool RunUnderWayElsewhere();  // first of all: a run whose launcher lives elsewhere ends the start
    bool IsOwnRun(const RunNoteData& cut) const;
    bool ClearedQuietly(const RunNoteData& cut) const;
    void TakeNewStickId();
    void SettleCutMove(int index);
    bool SaveCutOffSession();
    void WarnOfRunCutOffElsewhere();
    // Another stick's cut-off run, parked for its own stick, and this stick's own parked run brought back
    // (shell/parked_run.cpp).
    enum class Parking {
        Refused,     // nothing changed: its parked place is taken
        Unfinished,  // a key could not be removed: the note stays for a later start
        Parked,      // its session waits under the parked names
        Dropped,     // its client never started: its keys held only its import, and went
        Cleared,     // its session was saved already: its keys went
    };
    Parking ParkCutOffRun(const RunNoteData& cut);
    bool ParkKey(int index, const std::string& stick);
    bool BringBackParkedRun(RunNoteData& cut);
    void SettleParkMove(int index);
    bool UnparkKey(int index);
    int BringBackParkedKeys();
    void ReturnToParked(const bool parked[2]) noexcept;

    void OpenStick();
    void BeginNote();
    bool MoveAside(int index);
    bool ImportIfPresent(const CarriedSet& set);
    void Launch();
    void Finish();
    // The steps of the finish, also taken when a cut-off run is finished.
    void RotateAllGenerations();
    bool RotateSet(int index);
    ExportOutcome ExportKey(int index, const CarriedSet& target);
    void SaveKeyAtFinish(int index);
    void AskAgainAboutUnansweredExports();
    void FinishAfterExports();
    void RemoveRunKeysAndRestore();
    void RemoveRunKey(int index);
    void RestoreHostKey(int index);
    bool AtRest(int index) const;
    void EndNoteIfSafe();
    void PutHostKeysBackAfterEarlyEnd() noexcept;

    LaunchWindow& window_;
    std::string clientParameters_;
    std::string exportSwitch_;
    // The client key's export as its check read it, until the snapshot is saved from it; at the finish it goes
    // to Positions, whose reading of the snapshot's lines begins at once.
    std::string clientExport_;
    ExportPositions positions_;
    Stage stage_ = Stage::Before;
    CarriedKey keys_[2];
    std::string folder_;      // the launcher folder, where the stick's files lie
    StickFile stick_;         // the stick's file as last read or written; no id: the run keeps no note
    RunNote note_;
    bool stickUnread_ = false;  // the stick's file lies there but could not be read
    bool stickLost_ = false;    // the stick's file was missing or held no id: this start gave it a new one
    FileFacts found_[2];      // tb1.reg and bf1.reg as the run found them (the cut-off run, while it is finished)
};

}  // namespace wimzel
