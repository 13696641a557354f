// Wimzel: runs the mail client from its portable folder and leaves the host's registry as it was.
#include <windows.h>

#include <string>

#include "shell/single_instance.h"
#include "shell/status_window.h"
#include "support/files.h"
#include "support/handle.h"
#include "support/trace.h"
#include "support/user_texts.h"

namespace {

// Two launchers at once would export and remove each other's keys: the second one leaves at once, also in another
// Windows session of the same user.
bool AnotherLauncherRuns(wimzel::KernelHandle& mutex) {
    if (wimzel::TakeLaunchGuard(wimzel::LaunchGuardNames(), mutex) != wimzel::LaunchGuard::AnotherLauncher)
        return false;
    const std::string text = std::string(wimzel::texts::kAlreadyRunning) + "\r" + wimzel::texts::kNothingChanged;
    MessageBoxA(nullptr, text.c_str(), wimzel::texts::kAppTitle, MB_ICONWARNING | MB_OK);
    return true;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
    wimzel::TraceMark("start");
    // The carried files, their generations and the snapshot lie beside the launcher, wherever it was started from.
    SetCurrentDirectoryA(wimzel::LauncherFolder().c_str());
    wimzel::KernelHandle mutex;
    if (AnotherLauncherRuns(mutex)) return 0;
    wimzel::TfrmWimzel form;
    if (form.Create(instance, showCommand)) form.Run();
    return 0;
}
