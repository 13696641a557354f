// Stand-in registry editor: appends its command line and working folder to regedit-log.txt beside
// itself, then runs the system's registry editor with the same arguments and waits for it.
#include <windows.h>

#include <string>

namespace {

// The arguments part of a command line: whatever follows the (possibly quoted) program name.
std::string ArgumentsOf(const char* commandLine) {
    const char* p = commandLine;
    if (*p == '"') {
        ++p;
        while (*p && *p != '"') ++p;
        if (*p) ++p;
    } else {
        while (*p && *p != ' ') ++p;
    }
    return p;
}

// The whole entry goes in with one write at the file's end. The log is the test's only witness of a
// call, so a moment's sharing conflict is waited out rather than losing the entry.
void AppendToLog(const std::string& path, const std::string& entry) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        HANDLE log = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (log == INVALID_HANDLE_VALUE) {
            Sleep(50);
            continue;
        }
        OVERLAPPED atEnd = {};
        atEnd.Offset = atEnd.OffsetHigh = 0xFFFFFFFF;
        DWORD written = 0;
        WriteFile(log, entry.data(), static_cast<DWORD>(entry.size()), &written, &atEnd);
        CloseHandle(log);
        return;
    }
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string folder = self;
    folder = folder.substr(0, folder.find_last_of('\\') + 1);
    char cwd[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, cwd);
    const std::string commandLine = GetCommandLineA();
    AppendToLog(folder + "regedit-log.txt", "cmdline=" + commandLine + "\ncwd=" + cwd + "\n");
    char windows[MAX_PATH] = {};
    GetWindowsDirectoryA(windows, MAX_PATH);
    const std::string editor = std::string(windows) + "\\regedit.exe";
    std::string line = "\"" + editor + "\"" + ArgumentsOf(commandLine.c_str());
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessA(editor.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return 1;
    WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return 0;
}
