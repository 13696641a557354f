// Shared helpers of the Windows tests: scratch launcher folders, one driver for launcher runs that answers
// their message boxes, registry trees as comparable text, bytes as the registry stores them, and the
// stand-in client's record. kit.cpp holds files, bytes and the record, launcher.cpp the driver, and
// regtree.cpp the registry (one tree walk for this dump and the wide one of regtree.h); runs.h has what the
// tests of whole runs share on top of these.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/handle.h"

namespace kit {

// ---------------------------------------------------------------------------------------------------
// Files

// The folder of the running test program, where Wimzel.exe and the stand-ins lie: the build folder, or the
// folder of the lane tools/test runs the test in, which holds links to them and the lane's drives.
std::string BuildFolder();

// A fresh launcher folder W:\<name>\ (W: maps into the build folder) holding Wimzel.exe and the
// stand-in TheBat.exe; anything left there from an earlier run is removed first.
std::string MakeLauncherFolder(const std::string& name, bool withClient = true);
void RemoveTree(const std::string& folder);

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
bool PathExists(const std::string& path);
// The checked copies an import writes: beside the stick's files in LauncherFolder, or in the host's
// temporary folder.
std::vector<std::string> CheckedImportCopies(const std::string& launcherFolder);

// ---------------------------------------------------------------------------------------------------
// Progress of a long test

// How far a long test has come, for the terminal of a test run, where CTest shows a test's output only once
// the test has ended: each Step writes "<what> <done> of <total>" to test-progress.txt in the build folder
// (tools/test shows it while the test is silent), and every 20 seconds also to the test's output.
class Progress {
public:
    Progress(std::string what, std::size_t total);
    void Step(std::size_t done);

private:
    std::string what_;
    std::size_t total_;
    DWORD started_;
    DWORD printed_;
};

// ---------------------------------------------------------------------------------------------------
// Bytes

std::string Text(const std::string& text);    // a registry text as stored: its characters and one NUL
std::string Dword(int32_t value);             // an integer as stored: four bytes, the lowest first
std::string Utf16(const std::wstring& text);  // the bytes of a wide text, without a NUL of its own
std::string ToHex(const std::string& bytes);
std::string FromHex(const std::string& hex);
// The readable part of the registry editor's export (UTF-16 with its byte order mark, or code page text),
// enough to look for value lines.
std::string ExportText(const std::string& bytes);

// ---------------------------------------------------------------------------------------------------
// Registry through the ANSI API (regtree.h has the wide one); paths start with a backslash

// Every key and value of a tree in enumeration order, one line each:
//   key|<path>            value|<path>|<name>|<type>|<hex data>            unopened|<path>
std::string DumpTree(HKEY root, const std::string& path);
// Same as DumpTree but with the root path left out of each line, so moved trees compare equal.
std::string DumpTreeRelative(HKEY root, const std::string& path);
void DeleteTree(const std::string& path);  // below HKEY_CURRENT_USER
void SetValue(const std::string& path, const std::string& name, DWORD type, const std::string& data);

// Kind and data of one value below HKEY_CURRENT_USER as a read by name gives them; not present, REG_NONE
// and no data when the key or the value is missing.
struct StoredValue {
    bool present = false;
    DWORD type = REG_NONE;
    std::string data;
};
StoredValue ReadStored(const std::string& path, const std::string& name);

// The keys another stick's parked session waits under: the carried keys' names followed by "_Wimzel_" and a
// stick's id, as paths.
std::vector<std::string> ParkedKeys();
// The client's and the plug-in's keys, their backups and parked keys, then \Software\RIT while nothing else
// is in it, and a run's note with the parked ones.
void DeleteCarriedKeys();

// ---------------------------------------------------------------------------------------------------
// Windows and message boxes

// The class of the system's dialogs, message boxes among them.
constexpr char kBoxClass[] = "#32770";

// A message box that appeared during a run, read off the screen and answered.
struct Box {
    std::string caption;
    std::string text;
    std::string ownerClass;  // class of the owner window, empty when it has none
    bool ownerEnabled = true;
    bool ok = false, cancel = false, retry = false;  // the buttons it offers
};

// Text, caption, owner class and buttons of a message box on the screen (ownerEnabled is left as it is).
Box ReadBox(HWND box);

// Top-level windows of ClassName (any class for an empty name) that belong to ProcessId (any process for 0),
// in Z order.
std::vector<HWND> WindowsOf(DWORD processId, const std::string& className, bool visibleOnly = false);

// A message box of a launcher run as the driver saw it before answering it.
struct SeenBox {
    Box box;
    bool warningIcon = false;  // the system's warning icon, recognised by its pixels on the screen
    bool okOnly = false;
};

// Names the button to press on a box while it is still open; may change the world first.
using Answer = std::function<int(const SeenBox&)>;

// ---------------------------------------------------------------------------------------------------
// Launcher runs

struct RunOptions {
    std::string arguments;         // appended to the launcher's path on its command line
    std::string currentDirectory;  // empty: the launcher folder
    WORD showCommand = SW_SHOWNORMAL;
    Answer answer;                 // IDOK on every box when empty
    DWORD timeoutMs = 120000;
    std::string program = "Wimzel.exe";
};

// One launcher process started by the test: answers its boxes on each Poll and, after an error box, closes
// the status window as the user would once it has settled. Killed if still running when it goes.
class Launcher {
public:
    explicit Launcher(const std::string& folder, WORD showCommand = SW_SHOWNORMAL);
    Launcher(const std::string& folder, const RunOptions& options);
    ~Launcher();
    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;

    bool Running() const;
    void Kill();
    DWORD ExitCode() const;
    HWND Form() const;         // the status window, null before it exists
    HWND Application() const;  // the hidden window of the taskbar entry
    std::string Status() const;  // the status line as the window shows it

    // One look at the screen: answers new boxes; after the error box the user closes the settled window.
    void Poll(const Answer& answer);
    // Polls every 50 ms while the launcher runs, until Condition holds or TimeoutMs has passed; whether it held.
    bool PollUntil(const std::function<bool()>& condition, DWORD timeoutMs, const Answer& answer = {});
    bool WaitForEnd(DWORD timeoutMs, const Answer& answer = {});  // polling; whether it ended in time
    // The window stands enabled after an error box, with no box open: as the last Poll saw it.
    bool settled() const { return calm_ > 0; }

    std::vector<SeenBox> boxes;
    bool killed = false;
    bool timedOut = false;
    bool closeWhenSettled = true;  // false: the test ends the settled run itself
    std::string settledStatus;     // the status line when the settled window was closed
    bool started() const { return started_; }
    DWORD ProcessId() const { return process_.processId; }

private:
    wimzel::ProcessInfo process_;
    bool started_ = false;
    std::vector<HWND> seen_;
    bool errorShown_ = false;
    int calm_ = 0;
};

// Answers the boxes of all Launchers until each has ended; a launcher that hangs is killed.
void AwaitAll(const std::vector<Launcher*>& launchers, const Answer& answer = {}, DWORD timeoutMs = 120000);

struct RunResult {
    DWORD exitCode = 0;
    bool timedOut = false;
    std::vector<Box> boxes;
    std::string settledStatus;  // where the run stood when its window was closed after an error; else empty
};

// Starts the launcher in Folder, answers its message boxes and waits for it to end.
RunResult RunLauncher(const std::string& folder, const RunOptions& options = {});

// Starts the launcher in Folder as a new start of Wine from a Unix shell, with Assignments (such as
// "LC_ALL=cs_CZ.UTF-8") before it, and waits for it to end. Wine takes a process's locale, and with it the ANSI
// code page, from the Unix environment of that start: a program a Windows program starts inherits its parent's,
// whatever its own Windows environment says. Boxes are not answered: a run that shows one times out.
RunResult RunLauncherFromUnix(const std::string& folder, const std::string& assignments, DWORD timeoutMs = 120000);
// The Unix path Wine gives a Windows path; empty when it gives none.
std::string UnixPath(const std::string& path);

// Takes the prefix's registry editors away for the life of the object (windows\regedit.exe and, in a WoW64
// prefix, syswow64\regedit.exe), and always puts them back. moved() says whether every one went.
class EditorRemoved {
public:
    EditorRemoved();
    ~EditorRemoved();
    EditorRemoved(const EditorRemoved&) = delete;
    EditorRemoved& operator=(const EditorRemoved&) = delete;
    bool moved() const { return moved_; }

private:
    std::vector<std::string> editors_;  // the ones moved away
    bool moved_ = false;
};

// ---------------------------------------------------------------------------------------------------
// The stand-in client

// What the stand-in client wrote about its run: "cmdline", "cwd", "status_visible", ... plus the
// dump lines of the two carried keys as "client" and "plugin".
using Record = std::map<std::string, std::string>;
Record ReadClientRecord(const std::string& launcherFolder);
// Lines the stand-in client carries out in order (see standin/thebat.cpp).
void WriteClientActions(const std::string& launcherFolder, const std::vector<std::string>& actions);
// How often the stand-in client was started from this launcher folder.
int ClientRuns(const std::string& launcherFolder);
// Waits up to TimeoutMs for the programs a launcher started (the client, the registry editor) to end, once the
// launcher itself was ended early; ends those still running then. How many had to be ended.
int AwaitProgramsStartedBy(DWORD launcherId, DWORD timeoutMs = 20000);

}  // namespace kit
