// The launcher as a whole program: its window, how it hands over to the client, and what it never runs.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/kit/kit.h"

namespace {

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override { kit::DeleteCarriedKeys(); }
    void TearDown() override {
        kit::DeleteCarriedKeys();
        for (const char* name : {"shell-window", "shell-dpi", "shell-args", "shell-args-cwd", "shell-exit", "shell-missing",
                                 "shell-planted", "shell-planted-cwd", "shell-minimised", "shell-box", "shell-maximised",
                                 "shell-session-goes-on"})
            kit::RemoveTree(std::string("W:\\") + name);
    }
};

TEST_F(ShellTest, StatusWindowIsBorderlessTopmostCentredAndHiddenWhileTheClientRuns) {
    const std::string folder = kit::MakeLauncherFolder("shell-window");
    const kit::RunResult run = kit::RunLauncher(folder);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_TRUE(run.boxes.empty());

    kit::Record record = kit::ReadClientRecord(folder);
    EXPECT_EQ(record["status_window"], "1");
    EXPECT_EQ(record["status_visible"], "0");
    EXPECT_EQ(record["application_visible"], "0") << "the taskbar entry goes with the window";
    EXPECT_EQ(record["status_caption"], "Tarvio Wimzel");
    EXPECT_EQ(record["application_title"], "Wimzel");
    EXPECT_EQ(record["status_text"], "TheBat starten");
    EXPECT_EQ(record["status_client"], "454x38");
    const LONG style = std::stol(record["status_style"]);
    EXPECT_EQ(style & (WS_CAPTION | WS_BORDER | WS_THICKFRAME | WS_DLGFRAME), 0);
    EXPECT_NE(style & WS_POPUP, 0);
    EXPECT_NE(std::stol(record["status_exstyle"]) & WS_EX_TOPMOST, 0);
    int left = 0, top = 0, right = 0, bottom = 0;
    ASSERT_EQ(sscanf(record["status_rect"].c_str(), "%d,%d,%d,%d", &left, &top, &right, &bottom), 4);
    EXPECT_EQ(left, (1024 - 454) / 2);
    EXPECT_EQ(top, (768 - 38) / 2);
    // Showing the window again after the client does not start a second sequence.
    EXPECT_EQ(kit::ClientRuns(folder), 1);
}

TEST_F(ShellTest, WindowScalesWithThePixelsPerInch) {
    HKEY desktop;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &desktop, nullptr),
              ERROR_SUCCESS);
    DWORD dpi = 120;
    RegSetValueExA(desktop, "LogPixels", 0, REG_DWORD, reinterpret_cast<BYTE*>(&dpi), sizeof dpi);
    const std::string folder = kit::MakeLauncherFolder("shell-dpi");
    const kit::RunResult run = kit::RunLauncher(folder);
    RegDeleteValueA(desktop, "LogPixels");
    RegCloseKey(desktop);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(kit::ReadClientRecord(folder)["status_client"], "568x48");
}

TEST_F(ShellTest, ClientGetsItsQuotedNameFollowedDirectlyByTheLaunchersCommandLine) {
    const std::string folder = kit::MakeLauncherFolder("shell-args");
    const std::string elsewhere = kit::MakeLauncherFolder("shell-args-cwd", false);
    kit::RunOptions options;
    options.arguments = "/x \"two words\" tail\\\"quote";
    options.currentDirectory = elsewhere;
    const kit::RunResult run = kit::RunLauncher(folder, options);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    kit::Record record = kit::ReadClientRecord(folder);
    EXPECT_EQ(record["cmdline"], "\"TheBat.exe\"\"" + folder + "Wimzel.exe\" " + options.arguments);
    EXPECT_EQ(record["cwd"] + "\\", folder) << "the client works in the launcher folder, not the current one";
}

TEST_F(ShellTest, ClientExitCodeAndAMissingClientLeaveTheExitCodeAtZero) {
    const std::string failing = kit::MakeLauncherFolder("shell-exit");
    kit::WriteClientActions(failing, {"exit|7"});
    EXPECT_EQ(kit::RunLauncher(failing).exitCode, 0u);
    EXPECT_EQ(kit::ClientRuns(failing), 1);

    const std::string missing = kit::MakeLauncherFolder("shell-missing", false);
    const kit::RunResult run = kit::RunLauncher(missing);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_TRUE(run.boxes.empty());
}

TEST_F(ShellTest, ProgramsPlantedInTheCurrentDirectoryAreNeverRun) {
    // The launcher folder has no client and no registry editor; the current directory has both.
    const std::string folder = kit::MakeLauncherFolder("shell-planted", false);
    const std::string current = kit::MakeLauncherFolder("shell-planted-cwd");
    ASSERT_TRUE(CopyFileA((kit::BuildFolder() + "regedit-logger.exe").c_str(), (current + "regedit.exe").c_str(), FALSE));
    kit::WriteFileBytes(current + "tb1.reg", "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\RIT\\The Bat!]\r\n\"A\"=\"1\"\r\n\r\n");
    kit::RunOptions options;
    options.currentDirectory = current;
    const kit::RunResult run = kit::RunLauncher(folder, options);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(kit::ClientRuns(current), 0) << "a client in the current directory was started";
    EXPECT_FALSE(kit::PathExists(current + "regedit-log.txt")) << "a registry editor in the current directory was started";
}

TEST_F(ShellTest, StartedMinimisedNothingRunsUntilTheWindowIsRestored) {
    const std::string folder = kit::MakeLauncherFolder("shell-minimised");
    kit::Launcher launcher(folder, SW_SHOWMINNOACTIVE);
    ASSERT_TRUE(launcher.started());
    EXPECT_FALSE(launcher.WaitForEnd(3000));
    EXPECT_EQ(kit::ClientRuns(folder), 0);
    HWND form = launcher.Form();
    ASSERT_NE(form, nullptr);
    EXPECT_FALSE(IsWindowVisible(form));
    HWND application = GetWindow(form, GW_OWNER);
    ASSERT_NE(application, nullptr);
    EXPECT_TRUE(IsIconic(application));

    ShowWindowAsync(application, SW_RESTORE);
    EXPECT_TRUE(launcher.WaitForEnd(60000));
    EXPECT_EQ(launcher.ExitCode(), 0u);
    EXPECT_EQ(kit::ClientRuns(folder), 1);
}

bool Topmost(HWND window) { return (GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }

TEST_F(ShellTest, TheStatusWindowIsNotTopmostWhileABoxIsOpen) {
    // An error before the client: the error box, centred where the status window stands.
    const std::string folder = kit::MakeLauncherFolder("shell-box");
    kit::WriteFileBytes(folder + "tb1.reg", "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\RIT\\The Bat!]\r\n"
                                            "\"EXE path\"=dword:00000001\r\n\r\n");
    kit::Launcher launcher(folder);
    launcher.closeWhenSettled = false;
    // Looked at before anything touches the box: the driver lifts boxes above all to read their icons.
    bool boxSeen = false;
    for (int waited = 0; waited < 60000 && launcher.Running() && !boxSeen; waited += 20, Sleep(20))
        boxSeen = !kit::WindowsOf(launcher.ProcessId(), "#32770", true).empty();
    ASSERT_TRUE(boxSeen);
    Sleep(300);  // as long as a glance at the box takes
    const bool topmostWhileOpen = Topmost(launcher.Form());
    // Top-level windows come in Z order: the box must come before the status window, or the status covers it.
    const std::vector<HWND> inOrder = kit::WindowsOf(launcher.ProcessId(), "", true);
    const auto box = std::find(inOrder.begin(), inOrder.end(), kit::WindowsOf(launcher.ProcessId(), "#32770", true)[0]);
    const auto form = std::find(inOrder.begin(), inOrder.end(), launcher.Form());
    EXPECT_TRUE(box < form) << "the status window lies above the box";
    ASSERT_TRUE(launcher.PollUntil([&] { return launcher.settled(); }, 60000));
    EXPECT_EQ(launcher.boxes.size(), 1u);
    EXPECT_FALSE(topmostWhileOpen) << "the status line would cover the box";
    EXPECT_TRUE(Topmost(launcher.Form())) << "always on top again once the box is gone";
    PostMessageA(launcher.Form(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(launcher.WaitForEnd(30000));
}

TEST_F(ShellTest, StartedMaximisedTheWindowComesBackMaximisedAfterTheClient) {
    // The export warning holds the run after the client, with the window shown again.
    const std::string folder = kit::MakeLauncherFolder("shell-maximised");
    kit::WriteClientActions(folder, {"set|\\Software\\RIT\\The Bat!|Session|1|" + kit::ToHex(kit::Text("x")),
                                     "mkdir|tb1.reg"});
    kit::Launcher launcher(folder, SW_SHOWMAXIMIZED);
    bool zoomedAtFirst = false;
    ASSERT_TRUE(launcher.PollUntil([&] { return launcher.Form() && IsWindowVisible(launcher.Form()); }, 30000));
    zoomedAtFirst = IsZoomed(launcher.Form()) != FALSE;
    bool zoomedAfterTheClient = false;
    const kit::Answer answer = [&](const kit::SeenBox&) {
        zoomedAfterTheClient = IsZoomed(launcher.Form()) != FALSE;
        RemoveDirectoryA((folder + "tb1.reg").c_str());
        return IDRETRY;
    };
    EXPECT_TRUE(launcher.WaitForEnd(60000, answer)) << launcher.Status();
    EXPECT_TRUE(zoomedAtFirst);
    EXPECT_TRUE(zoomedAfterTheClient);
    EXPECT_EQ(launcher.boxes.size(), 1u);
}

// The export's question is open when a shutdown begins, and another program then refuses the shutdown. The
// question closed by the shutdown comes again as an ordinary Retry/Cancel box, and the run finishes as usual.
TEST_F(ShellTest, AQuestionTheSessionsEndClosedIsAskedAgainWhenTheSessionGoesOn) {
    const std::string folder = kit::MakeLauncherFolder("shell-session-goes-on");
    const std::string client = "\\Software\\RIT\\The Bat!";
    kit::SetValue(client, "Host", REG_SZ, kit::Text("the host's own"));
    const std::string host = kit::DumpTree(HKEY_CURRENT_USER, client);
    kit::WriteFileBytes(folder + "tb1.reg", "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\RIT\\The Bat!]\r\n"
                                            "\"Carried\"=\"x\"\r\n\r\n");
    // The client's settings change, and the stick no longer takes tb1.reg.
    kit::WriteClientActions(folder, {"set|" + client + "|Session|1|" + kit::ToHex(kit::Text("asked again")),
                                     "delfile|" + folder + "tb1.reg", "mkdir|" + folder + "tb1.reg"});
    kit::Launcher launcher(folder);
    ASSERT_TRUE(launcher.started());
    int exportQuestions = 0;
    const kit::Answer answer = [&](const kit::SeenBox& seen) {
        if (seen.box.text.rfind("Die Registry f\xfcr TheBat! (tb1.reg) konnte nicht exportiert werden!", 0) != 0)
            return IDOK;
        if (++exportQuestions > 1) {
            EXPECT_TRUE(seen.box.retry && seen.box.cancel);
            RemoveDirectoryA((folder + "tb1.reg").c_str());
            return IDRETRY;
        }
        // A shutdown begins, closing the question, and another program refuses it.
        DWORD_PTR result = 0;
        SendMessageTimeoutA(launcher.Form(), WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL, 20000, &result);
        SendMessageTimeoutA(launcher.Form(), WM_ENDSESSION, FALSE, 0, SMTO_NORMAL, 20000, &result);
        return IDCANCEL;  // to a box that is gone already
    };
    ASSERT_TRUE(launcher.WaitForEnd(120000, answer));

    EXPECT_EQ(exportQuestions, 2);
    EXPECT_EQ(kit::DumpTree(HKEY_CURRENT_USER, client), host) << "the host's key is back";
    HKEY backup;
    EXPECT_NE(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\RIT\\The Bat!_Wimzel_Backup", 0, KEY_READ, &backup),
              ERROR_SUCCESS);
    EXPECT_NE(kit::ExportText(kit::ReadFileBytes(folder + "tb1.reg")).find("\"Session\"=\"asked again\""),
              std::string::npos);
}

}  // namespace
