// Shared helpers of the Windows tests: scratch launcher folders, full launcher runs with answered
// message boxes, registry trees as comparable text, and the stand-in client's record.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace kit {

// The folder of the running test program, where Wimzel.exe and the stand-ins were built.
std::string BuildFolder();

// A fresh launcher folder W:\<name>\ (W: maps into the build folder) holding Wimzel.exe and the
// stand-in TheBat.exe; anything left there from an earlier run is removed first.
std::string MakeLauncherFolder(const std::string& name, bool withClient = true);
void RemoveTree(const std::string& folder);

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
bool PathExists(const std::string& path);

// A message box that appeared during a run, read off the screen and answered.
struct Box {
    std::string caption;
    std::string text;
    std::string ownerClass;  // class of the owner window, empty when it has none
    bool ownerEnabled = true;
};

// Text, caption and owner class of a message box on the screen (ownerEnabled is left as it is).
Box ReadBox(HWND box);

// Top-level windows of ClassName that belong to ProcessId (any process for 0), in Z order.
std::vector<HWND> WindowsOf(DWORD processId, const std::string& className, bool visibleOnly = false);

struct RunOptions {
    std::string arguments;         // appended to the launcher's path on its command line
    std::string currentDirectory;  // empty: the launcher folder
    WORD showCommand = SW_SHOWNORMAL;
    std::vector<int> answers;      // buttons pressed on the boxes in turn; IDOK once they run out
    DWORD timeoutMs = 120000;
    std::string program = "Wimzel.exe";
};

struct RunResult {
    DWORD exitCode = 0;
    bool timedOut = false;
    std::vector<Box> boxes;
};

// Starts the launcher in Folder, answers its message boxes and waits for it to end.
RunResult RunLauncher(const std::string& folder, const RunOptions& options = {});

// Watches for message boxes of one process from a thread of its own while it lives.
class BoxWatcher {
public:
    BoxWatcher(DWORD processId, std::vector<int> answers);
    ~BoxWatcher();
    std::vector<Box> Boxes();

private:
    static DWORD WINAPI Main(void* self);
    void Poll();
    DWORD processId_;
    std::vector<int> answers_;
    std::vector<Box> boxes_;
    std::vector<HWND> seen_;
    CRITICAL_SECTION lock_;
    HANDLE stop_;
    HANDLE thread_;
};

// Takes the prefix's registry editor away for the life of the object, and always puts it back.
class EditorRemoved {
public:
    EditorRemoved();
    ~EditorRemoved();
    EditorRemoved(const EditorRemoved&) = delete;
    EditorRemoved& operator=(const EditorRemoved&) = delete;
    bool moved() const { return moved_; }

private:
    std::string editor_;
    bool moved_ = false;
};

// Every key and value of a tree in enumeration order, one line each:
//   key|<path>            value|<path>|<name>|<type>|<hex data>
std::string DumpTree(HKEY root, const std::string& path);
// Same as DumpTree but with the root path left out of each line, so moved trees compare equal.
std::string DumpTreeRelative(HKEY root, const std::string& path);
void DeleteTree(const std::string& path);  // below HKEY_CURRENT_USER
void SetValue(const std::string& path, const std::string& name, DWORD type, const std::string& data);
std::string ToHex(const std::string& bytes);
std::string FromHex(const std::string& hex);

// What the stand-in client wrote about its run: "cmdline", "cwd", "status_visible", ... plus the
// dump lines of the two carried keys as "client" and "plugin".
using Record = std::map<std::string, std::string>;
Record ReadClientRecord(const std::string& launcherFolder);
// Lines the stand-in client carries out in order (see standin/thebat.cpp).
void WriteClientActions(const std::string& launcherFolder, const std::vector<std::string>& actions);

}  // namespace kit
