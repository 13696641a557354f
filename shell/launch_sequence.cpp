// The launch sequence: one fixed list of phases, each announced on the status line.
#include "shell/status_window.h"
#include "support/files.h"
#include "support/process.h"
#include "support/texts.h"
#include "transfer/keys.h"
#include "transfer/positions.h"
#include "transfer/rebase.h"
#include "transfer/regfiles.h"
#include "transfer/safekeeping.h"

namespace wimzel {

namespace {

// Rows 3 and 4: false when the editor could not be started and the program is to end.
bool ImportIfPresent(TfrmWimzel& form, const CarriedSet& set) {
    if (!FileExists(set.file)) return true;
    form.ShowStatus(set.importStatus);
    return ImportRegistryFile(set, form.Handle());
}

}  // namespace

void TfrmWimzel::WMStartSequence() {
    const std::string exportSwitch = ExportSwitch();

    ShowStatus(texts::kBackupClient);
    BackupKey(HKEY_CURRENT_USER, kClientKey);
    ShowStatus(texts::kBackupPlugin);
    BackupKey(HKEY_CURRENT_USER, kPluginKey);

    if (!ImportIfPresent(*this, kClientSet) || !ImportIfPresent(*this, kPluginSet)) {
        PostQuitMessage(0);
        return;
    }

    const std::string drive = LauncherDrive();
    ShowStatus(texts::kRebasePluginList);
    RebasePluginList(LauncherFolder(), drive);
    ShowStatus(texts::kRebaseClient);
    for (const char* name : kClientPathValues) RebaseValue(HKEY_CURRENT_USER, kClientKey, name, drive);
    RebaseKeyTree(HKEY_CURRENT_USER, kSpellerKey, drive);
    ShowStatus(texts::kRebasePlugin);
    for (const char* name : kPluginPathValues) RebaseValue(HKEY_CURRENT_USER, kPluginKey, name, drive);

    ShowStatus(texts::kLoadPositions);
    LoadPositions();

    ShowStatus(texts::kStartClient);
    HideForm();
    RunAndWait("TheBat.exe", commandLine_, SW_SHOWDEFAULT);  // a client that cannot start counts as ended
    ShowStatus(texts::kClientEnded);
    ShowAgainAfterLaunch();
    RotateGenerations(kClientSet.prefix);
    RotateGenerations(kPluginSet.prefix);

    ShowStatus(kClientSet.exportStatus);
    ExportRegistryKey(kClientSet, exportSwitch, form_);
    ShowStatus(kPluginSet.exportStatus);
    ExportRegistryKey(kPluginSet, exportSwitch, form_);

    ShowStatus(texts::kSavePositions);
    SavePositions();

    ShowStatus(texts::kCleanUp);
    RemoveKey(HKEY_CURRENT_USER, kClientKey, form_);
    RemoveKey(HKEY_CURRENT_USER, kPluginKey, form_);
    RestoreKey(HKEY_CURRENT_USER, kClientKey);
    RestoreKey(HKEY_CURRENT_USER, kPluginKey);

    Close();
}

}  // namespace wimzel
