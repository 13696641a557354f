// Stand-in registry editor: appends its command line, working folder and the __COMPAT_LAYER it was given
// ("compat=" with nothing behind it when it has none) to regedit-log.txt beside itself, then runs the
// system's registry editor with the same arguments and waits for it. When regedit-truncate.txt beside it
// names the file of an export, that file is cut to half its size afterwards, as by a drive that filled up
// part-way.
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

// "/e tb1.reg ...": the export's file when regedit-truncate.txt names it.
void CutExportShort(const std::string& folder, const std::string& arguments) {
    char named[MAX_PATH] = {};
    HANDLE order = CreateFileA((folder + "regedit-truncate.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (order == INVALID_HANDLE_VALUE) return;
    DWORD read = 0;
    ReadFile(order, named, MAX_PATH - 1, &read, nullptr);
    CloseHandle(order);
    const std::string file = std::string(named, read);
    if (arguments.rfind("/e " + file + " ", 0) != 0) return;
    HANDLE target =
        CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (target == INVALID_HANDLE_VALUE) return;
    SetFilePointer(target, static_cast<LONG>(GetFileSize(target, nullptr) / 2), nullptr, FILE_BEGIN);
    SetEndOfFile(target);
    CloseHandle(target);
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
    char compat[256] = {};
    const DWORD compatLength = GetEnvironmentVariableA("__COMPAT_LAYER", compat, sizeof compat);
    const std::string layer(compat, compatLength < sizeof compat ? compatLength : 0);
    AppendToLog(folder + "regedit-log.txt", "cmdline=" + commandLine + "\ncwd=" + cwd + "\ncompat=" + layer + "\n");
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
    CutExportShort(folder, ArgumentsOf(commandLine.c_str()));
    return 0;
}
