// Stand-in registry editor: appends its command line and working folder to regedit-log.txt beside
// itself, then runs the system's registry editor with the same arguments and waits for it.
#include <windows.h>

#include <cstdio>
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

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string folder = self;
    folder = folder.substr(0, folder.find_last_of('\\') + 1);
    char cwd[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, cwd);
    const std::string commandLine = GetCommandLineA();
    if (FILE* log = std::fopen((folder + "regedit-log.txt").c_str(), "ab")) {
        std::fprintf(log, "cmdline=%s\ncwd=%s\n", commandLine.c_str(), cwd);
        std::fclose(log);
    }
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
