// Stand-in for the mail client. Beside itself it writes standin-record.txt (its command line, working
// folder, its __COMPAT_LAYER, the Windows version and ANSI code page of the run, the status window as it
// finds it, and the two carried keys), adds a line to standin-runs.txt, then carries out
// standin-actions.txt line by line:
//   set|<key path>|<name>|<type number>|<hex data>   delvalue|<key path>|<name>   delkey|<key path>
//   wset|<key path>|<name>|<type number>|<hex data>  the same through the wide functions, path and name in UTF-8
//   touch|<file>  delfile|<file>  mkdir|<folder>  rmdir|<folder>  waitfile|<file>  sleep|<ms>  exit|<code>
//   window|<session text>|<ms>   opens a top-level window, writes its process id to client-window.txt and
//                                answers messages; when the session ends it waits <ms>, sets "Session" to the
//                                text in both carried keys, as a mail client saves its settings, and ends
#include <windows.h>

#include <string>
#include <vector>

#include "tests/kit/kit.h"
#include "tests/kit/regtree.h"
#include "transfer/regfiles.h"

namespace {

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1)
        fields.push_back(line.substr(start, bar - start));
    fields.push_back(line.substr(start));
    return fields;
}

std::string Relative(const std::string& path) { return path.substr(path[0] == '\\' ? 1 : 0); }

std::wstring FromUtf8(const std::string& text) {
    std::wstring wide(text.size(), L'\0');
    const int length = static_cast<int>(text.size());
    wide.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, text.data(), length, &wide[0], length)));
    return wide;
}

// A value whose key path and name may hold characters of any code page, as a client keeps them.
void SetWideValue(const std::string& path, const std::string& name, DWORD type, const std::string& data) {
    HKEY key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, FromUtf8(Relative(path)).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return;
    RegSetValueExW(key, FromUtf8(name).c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                   static_cast<DWORD>(data.size()));
    RegCloseKey(key);
}

std::string sessionText;
DWORD endDelayMs = 0;

LRESULT CALLBACK ClientWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_QUERYENDSESSION) return TRUE;
    if (message == WM_ENDSESSION && wParam) {
        Sleep(endDelayMs);
        for (const char* key : {"\\Software\\RIT\\The Bat!", "\\Software\\Bayes Filter Plugin"})
            kit::SetValue(key, "Session", REG_SZ, sessionText + std::string(1, '\0'));
        ExitProcess(0);
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// A window of the client's own, alive until the session ends (or two minutes pass).
void RunWindow(const std::string& here) {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = ClientWindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "WimzelStandInClient";
    RegisterClassA(&windowClass);
    HWND window = CreateWindowExA(0, windowClass.lpszClassName, "Stand-in client", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                  0, 0, 200, 100, nullptr, nullptr, windowClass.hInstance, nullptr);
    kit::WriteFileBytes(here + "client-window.txt", std::to_string(GetCurrentProcessId()));
    const DWORD start = GetTickCount();
    while (window && GetTickCount() - start < 120000) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 500, QS_ALLINPUT);
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    }
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    const std::string here = kit::BuildFolder();
    char cwd[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, cwd);
    HWND status = FindWindowA("TfrmWimzel", nullptr);

    std::string record;
    record += "cmdline=" + std::string(GetCommandLineA()) + "\n";
    record += "cwd=" + std::string(cwd) + "\n";
    char compat[256] = {};
    const DWORD compatLength = GetEnvironmentVariableA("__COMPAT_LAYER", compat, sizeof compat);
    record += "compat=" + std::string(compat, compatLength < sizeof compat ? compatLength : 0) + "\n";
    WORD major = 0, minor = 0;
    wimzel::GetWindowsVersion(major, minor);  // as the launcher asks it, in the same run
    record += "windows=" + std::to_string(major) + "." + std::to_string(minor) + "\n";
    record += "acp=" + std::to_string(GetACP()) + "\n";
    record += "status_window=" + std::string(status ? "1" : "0") + "\n";
    record += "status_visible=" + std::string(status && IsWindowVisible(status) ? "1" : "0") + "\n";
    if (status) {
        RECT window;
        RECT client;
        GetWindowRect(status, &window);
        GetClientRect(status, &client);
        char text[512] = {};
        GetWindowTextA(status, text, sizeof text);
        record += "status_caption=" + std::string(text) + "\n";
        // The launcher's thread is blocked while the client runs: GetWindowTextA of another process's
        // window reads the stored text without sending it a message.
        GetWindowTextA(GetDlgItem(status, 1001), text, sizeof text);
        record += "status_text=" + std::string(text) + "\n";
        record += "status_rect=" + std::to_string(window.left) + "," + std::to_string(window.top) + "," +
                  std::to_string(window.right) + "," + std::to_string(window.bottom) + "\n";
        record += "status_client=" + std::to_string(client.right) + "x" + std::to_string(client.bottom) + "\n";
        record += "status_style=" + std::to_string(GetWindowLongA(status, GWL_STYLE)) + "\n";
        record += "status_exstyle=" + std::to_string(GetWindowLongA(status, GWL_EXSTYLE)) + "\n";
        HWND application = GetWindow(status, GW_OWNER);
        GetWindowTextA(application, text, sizeof text);
        record += "application_title=" + std::string(text) + "\n";
        record += "application_visible=" + std::string(IsWindowVisible(application) ? "1" : "0") + "\n";
    }
    record += "tree=client\n" + kit::DumpTree(HKEY_CURRENT_USER, "\\Software\\RIT\\The Bat!");
    record += "tree=plugin\n" + kit::DumpTree(HKEY_CURRENT_USER, "\\Software\\Bayes Filter Plugin");
    // The same trees through the wide functions: every character of names and texts as stored.
    record += "tree=client-wide\n" + regtree::WideDump("\\Software\\RIT\\The Bat!");
    record += "tree=plugin-wide\n" + regtree::WideDump("\\Software\\Bayes Filter Plugin");
    kit::WriteFileBytes(here + "standin-record.txt", record);
    kit::WriteFileBytes(here + "standin-runs.txt", kit::ReadFileBytes(here + "standin-runs.txt") + "run\n");

    int exitCode = 0;
    const std::string actions = kit::ReadFileBytes(here + "standin-actions.txt");
    size_t start = 0;
    while (start < actions.size()) {
        size_t end = actions.find_first_of("\r\n", start);
        if (end == std::string::npos) end = actions.size();
        const std::vector<std::string> f = Fields(actions.substr(start, end - start));
        start = end + 1;
        const std::string& verb = f[0];
        if (verb == "set" && f.size() >= 5) {
            kit::SetValue(f[1], f[2], static_cast<DWORD>(std::stoul(f[3])), kit::FromHex(f[4]));
        } else if (verb == "wset" && f.size() >= 5) {
            SetWideValue(f[1], f[2], static_cast<DWORD>(std::stoul(f[3])), kit::FromHex(f[4]));
        } else if (verb == "delvalue" && f.size() >= 3) {
            HKEY key;
            if (RegOpenKeyExA(HKEY_CURRENT_USER, Relative(f[1]).c_str(), 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
                RegDeleteValueA(key, f[2].c_str());
                RegCloseKey(key);
            }
        } else if (verb == "delkey" && f.size() >= 2) {
            kit::DeleteTree(f[1]);
        } else if (verb == "touch" && f.size() >= 2) {
            kit::WriteFileBytes(f[1], "x");
        } else if (verb == "delfile" && f.size() >= 2) {
            DeleteFileA(f[1].c_str());
        } else if (verb == "mkdir" && f.size() >= 2) {
            CreateDirectoryA(f[1].c_str(), nullptr);
        } else if (verb == "rmdir" && f.size() >= 2) {
            RemoveDirectoryA(f[1].c_str());
        } else if (verb == "waitfile" && f.size() >= 2) {
            for (int i = 0; i < 2400 && !kit::PathExists(f[1]); ++i) Sleep(50);
        } else if (verb == "sleep" && f.size() >= 2) {
            Sleep(static_cast<DWORD>(std::stoul(f[1])));
        } else if (verb == "window" && f.size() >= 3) {
            sessionText = f[1];
            endDelayMs = static_cast<DWORD>(std::stoul(f[2]));
            RunWindow(here);
        } else if (verb == "exit" && f.size() >= 2) {
            exitCode = std::stoi(f[1]);
        }
    }
    return exitCode;
}
