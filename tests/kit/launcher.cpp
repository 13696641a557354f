// The driver of launcher runs: starts the launcher, answers its boxes, reads what they show and closes the
// status window once a run has settled after an error, as the user would.
#include <algorithm>
#include <stdexcept>

#include "shell/status_window.h"
#include "support/gdi.h"
#include "tests/kit/kit.h"

#include <tlhelp32.h>

namespace kit {

namespace {

using wimzel::TfrmWimzel;

std::string ClassOf(HWND window) {
    char name[256] = {};
    if (!window) return std::string();
    GetClassNameA(window, name, sizeof name);
    return name;
}

// Size x Size pixels of From at X, Y as 32-bit colours.
std::string Pixels(HDC from, int x, int y, int size) {
    BITMAPINFO format = {};
    format.bmiHeader = {sizeof format.bmiHeader, size, -size, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    const wimzel::GdiBitmap bitmap(CreateDIBSection(nullptr, &format, DIB_RGB_COLORS, &bits, nullptr, 0));
    const wimzel::MemoryDc memory(CreateCompatibleDC(from));
    if (!bitmap || !memory) return std::string();
    const wimzel::ScopedSelectObject select(memory.get(), bitmap.get());
    BitBlt(memory.get(), 0, 0, size, size, from, x, y, SRCCOPY);
    GdiFlush();
    return std::string(static_cast<const char*>(bits), static_cast<size_t>(size) * size * 4);
}

// A standard icon as it looks drawn on Background.
std::string IconOn(LPCSTR icon, COLORREF background, int size) {
    const wimzel::WindowDc screen(nullptr);
    const wimzel::GdiBitmap bitmap(CreateCompatibleBitmap(screen.get(), size, size));
    const wimzel::MemoryDc memory(CreateCompatibleDC(screen.get()));
    const wimzel::GdiBrush brush(CreateSolidBrush(background));
    const wimzel::ScopedSelectObject select(memory.get(), bitmap.get());
    RECT all = {0, 0, size, size};
    FillRect(memory.get(), &all, brush.get());
    DrawIconEx(memory.get(), 0, 0, LoadIconA(nullptr, icon), size, size, 0, nullptr, DI_NORMAL);
    return Pixels(memory.get(), 0, 0, size);
}

// Which standard icon a control of another process shows: its handle means nothing here, so its pixels on the
// screen are compared with the warning icon drawn on the control's own background.
BOOL CALLBACK ShowsWarningIcon(HWND child, LPARAM found) {
    if (!SendMessageA(child, STM_GETICON, 0, 0)) return TRUE;
    RECT rect;
    GetWindowRect(child, &rect);
    const int size = GetSystemMetrics(SM_CXICON);
    std::string shown;
    COLORREF background;
    {
        const wimzel::WindowDc screen(nullptr);
        shown = Pixels(screen.get(), rect.left, rect.top, size);
        background = GetPixel(screen.get(), rect.left, rect.top);
    }
    if (shown == IconOn(IDI_WARNING, background, size)) *reinterpret_cast<bool*>(found) = true;
    return TRUE;
}

// A box of the launcher, read while it is open.
SeenBox LookAt(HWND window, HWND form) {
    SeenBox seen;
    seen.box = ReadBox(window);
    // The status window is disabled while the error box is up; its owner is the application window.
    seen.box.ownerEnabled = form ? IsWindowEnabled(form) != FALSE : true;
    seen.okOnly = seen.box.ok && !seen.box.cancel && !seen.box.retry;
    // In a corner, clear of the centred status window and above all, its icon can be read off the screen.
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE);
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Sleep(300);
    EnumChildWindows(window, ShowsWarningIcon, reinterpret_cast<LPARAM>(&seen.warningIcon));
    return seen;
}

RunOptions ShownAs(WORD showCommand) {
    RunOptions options;
    options.showCommand = showCommand;
    return options;
}

}  // namespace

std::vector<HWND> WindowsOf(DWORD processId, const std::string& className, bool visibleOnly) {
    struct Search {
        DWORD processId;
        const std::string& className;
        bool visibleOnly;
        std::vector<HWND> found;
    } search{processId, className, visibleOnly, {}};
    // A named callback: a lambda does not convert to the 32-bit target's stdcall function pointer.
    struct Callback {
        static BOOL CALLBACK Visit(HWND window, LPARAM context) {
            auto* s = reinterpret_cast<Search*>(context);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if ((s->processId == 0 || owner == s->processId) && (!s->visibleOnly || IsWindowVisible(window)) &&
                (s->className.empty() || ClassOf(window) == s->className))
                s->found.push_back(window);
            return TRUE;
        }
    };
    EnumWindows(Callback::Visit, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

Box ReadBox(HWND window) {
    Box box;
    char text[4096] = {};
    GetDlgItemTextA(window, 0xFFFF, text, sizeof text);
    box.text = text;
    GetWindowTextA(window, text, sizeof text);
    box.caption = text;
    box.ownerClass = ClassOf(GetWindow(window, GW_OWNER));
    box.ok = GetDlgItem(window, IDOK) != nullptr;
    box.cancel = GetDlgItem(window, IDCANCEL) != nullptr;
    box.retry = GetDlgItem(window, IDRETRY) != nullptr;
    return box;
}

Launcher::Launcher(const std::string& folder, WORD showCommand) : Launcher(folder, ShownAs(showCommand)) {}

Launcher::Launcher(const std::string& folder, const RunOptions& options) {
    // CreateProcessA may write into the command line: it gets a buffer of its own.
    std::string commandLine = "\"" + folder + options.program + "\"";
    if (!options.arguments.empty()) commandLine += " " + options.arguments;
    const std::string current = options.currentDirectory.empty() ? folder : options.currentDirectory;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = options.showCommand;
    PROCESS_INFORMATION info = {};
    started_ = CreateProcessA((folder + options.program).c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0,
                              nullptr, current.c_str(), &startup, &info) != FALSE;
    if (!started_) return;
    process_.process.reset(info.hProcess);
    process_.thread.reset(info.hThread);
    process_.processId = info.dwProcessId;
}

Launcher::~Launcher() { Kill(); }

bool Launcher::Running() const {
    return started_ && WaitForSingleObject(process_.process.get(), 0) == WAIT_TIMEOUT;
}

void Launcher::Kill() {
    if (!Running()) return;
    TerminateProcess(process_.process.get(), 99);
    WaitForSingleObject(process_.process.get(), 10000);
    killed = true;
}

DWORD Launcher::ExitCode() const {
    DWORD code = 1;
    GetExitCodeProcess(process_.process.get(), &code);
    return code;
}

HWND Launcher::Form() const {
    if (!started_) return nullptr;
    const std::vector<HWND> forms = WindowsOf(process_.processId, TfrmWimzel::kFormClass);
    return forms.empty() ? nullptr : forms[0];
}

HWND Launcher::Application() const {
    if (!started_) return nullptr;
    const std::vector<HWND> windows = WindowsOf(process_.processId, TfrmWimzel::kApplicationClass);
    return windows.empty() ? nullptr : windows[0];
}

std::string Launcher::Status() const {
    char text[256] = {};
    // GetWindowTextA reads another process's control without waiting for its busy thread.
    if (const HWND form = Form()) GetWindowTextA(GetDlgItem(form, TfrmWimzel::kStatusLabelId), text, sizeof text);
    return text;
}

void Launcher::Poll(const Answer& answer) {
    bool boxOpen = false;
    for (HWND window : WindowsOf(process_.processId, kBoxClass, true)) {
        boxOpen = true;
        if (std::find(seen_.begin(), seen_.end(), window) != seen_.end()) continue;
        seen_.push_back(window);
        const SeenBox seen = LookAt(window, Form());
        boxes.push_back(seen);
        if (seen.box.ownerClass == TfrmWimzel::kApplicationClass) errorShown_ = true;
        PostMessageA(window, WM_COMMAND, MAKEWPARAM(answer ? answer(seen) : IDOK, BN_CLICKED), 0);
    }
    const HWND form = Form();
    const bool settledNow = errorShown_ && !boxOpen && form && IsWindowVisible(form) && IsWindowEnabled(form);
    calm_ = settledNow ? calm_ + 1 : 0;
    if (calm_ == 5 && closeWhenSettled) {
        settledStatus = Status();
        PostMessageA(form, WM_CLOSE, 0, 0);
    }
}

bool Launcher::PollUntil(const std::function<bool()>& condition, DWORD timeoutMs, const Answer& answer) {
    for (DWORD waited = 0;; waited += 50) {
        if (condition()) return true;
        if (!Running() || waited >= timeoutMs) return condition();
        Poll(answer);
        Sleep(50);
    }
}

bool Launcher::WaitForEnd(DWORD timeoutMs, const Answer& answer) {
    return PollUntil([this] { return !Running(); }, timeoutMs, answer);
}

void AwaitAll(const std::vector<Launcher*>& launchers, const Answer& answer, DWORD timeoutMs) {
    for (DWORD waited = 0; waited < timeoutMs; waited += 50) {
        bool running = false;
        for (Launcher* launcher : launchers) {
            if (!launcher->Running()) continue;
            running = true;
            launcher->Poll(answer);
        }
        if (!running) return;
        Sleep(50);
    }
    for (Launcher* launcher : launchers) {
        if (launcher->Running()) launcher->timedOut = true;
        launcher->Kill();
    }
}

RunResult RunLauncher(const std::string& folder, const RunOptions& options) {
    Launcher launcher(folder, options);
    if (!launcher.started()) throw std::runtime_error("cannot start " + folder + options.program);
    AwaitAll({&launcher}, options.answer, options.timeoutMs);
    RunResult result;
    result.exitCode = launcher.ExitCode();
    result.timedOut = launcher.timedOut;
    for (const SeenBox& seen : launcher.boxes) result.boxes.push_back(seen.box);
    result.settledStatus = launcher.settledStatus;
    return result;
}

namespace {

void EndProcessesNamed(const char* name) {
    // A failed snapshot is INVALID_HANDLE_VALUE, as a failed CreateFileA is.
    const wimzel::FileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return;
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot.get(), &entry); more; more = Process32Next(snapshot.get(), &entry)) {
        if (lstrcmpiA(entry.szExeFile, name) != 0) continue;
        const wimzel::KernelHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID));
        if (process) TerminateProcess(process.get(), 1);
    }
}

}  // namespace

std::string UnixPath(const std::string& path) {
    using UnixName = char*(CDECL*)(const WCHAR*);
    const auto unixName = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (!unixName) return std::string();
    const std::wstring wide(path.begin(), path.end());
    char* name = unixName(wide.c_str());
    const std::string text = name ? name : "";
    if (name) HeapFree(GetProcessHeap(), 0, name);
    return text;
}

RunResult RunLauncherFromUnix(const std::string& folder, const std::string& assignments, DWORD timeoutMs) {
    const std::string unixFolder = UnixPath(folder), exitFile = folder + "launcher-exit.txt";
    if (unixFolder.empty()) throw std::runtime_error("no Unix path for " + folder);
    DeleteFileA(exitFile.c_str());
    // Started from its own folder, as a double-click does; the exit code lands in a file once the launcher has
    // ended, as Wine gives no handle to a Unix program's process.
    WriteFileBytes(folder + "unix-start.sh",
                   "cd '" + unixFolder + "' || exit 1\n" + assignments + " wine '" + folder +
                       "Wimzel.exe' </dev/null >/dev/null 2>&1\n"
                       "echo $? >launcher-exit.part && mv launcher-exit.part launcher-exit.txt\n");
    std::string commandLine = "Z:\\bin\\sh \"" + UnixPath(folder + "unix-start.sh") + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    // CreateProcessA may write into the command line: a writable buffer.
    if (!CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        throw std::runtime_error("cannot start a Unix shell for " + folder);
    if (info.hThread) CloseHandle(info.hThread);
    if (info.hProcess) CloseHandle(info.hProcess);
    RunResult result;
    result.timedOut = true;
    for (DWORD waited = 0; waited < timeoutMs; waited += 100, Sleep(100)) {
        if (!PathExists(exitFile)) continue;
        result.timedOut = false;
        result.exitCode = static_cast<DWORD>(std::stoul(ReadFileBytes(exitFile)));
        break;
    }
    if (result.timedOut) EndProcessesNamed("Wimzel.exe");  // the tests run one at a time: it is this run's
    return result;
}

namespace {

// Runs what it is given with the file system's WoW64 redirection off in this thread, where there is any: a
// 32-bit test then names windows\regedit.exe and syswow64\regedit.exe each as itself.
template <typename Work>
void WithoutRedirection(Work work) {
    using Disable = BOOL(WINAPI*)(PVOID*);
    using Revert = BOOL(WINAPI*)(PVOID);
    const HMODULE kernel = GetModuleHandleA("kernel32.dll");
    const auto disable = reinterpret_cast<Disable>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "Wow64DisableWow64FsRedirection")));
    const auto revert = reinterpret_cast<Revert>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "Wow64RevertWow64FsRedirection")));
    PVOID old = nullptr;
    const bool off = disable && revert && disable(&old);
    work();
    if (off) revert(old);
}

}  // namespace

EditorRemoved::EditorRemoved() {
    // Both editors: the 64-bit one in windows\ and, on a 64-bit system, the 32-bit one in syswow64\, which a
    // 32-bit launcher starts for either name.
    char folder[MAX_PATH] = {};
    GetWindowsDirectoryA(folder, MAX_PATH);
    std::vector<std::string> editors = {std::string(folder) + "\\regedit.exe"};
    using SystemWow64Directory = UINT(WINAPI*)(LPSTR, UINT);
    const auto wow64Directory = reinterpret_cast<SystemWow64Directory>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetSystemWow64DirectoryA")));
    if (wow64Directory && wow64Directory(folder, MAX_PATH) != 0)
        editors.push_back(std::string(folder) + "\\regedit.exe");
    moved_ = true;
    WithoutRedirection([&] {
        for (const std::string& editor : editors) {
            if (MoveFileA(editor.c_str(), (editor + ".wimzel-away").c_str()))
                editors_.push_back(editor);
            else
                moved_ = false;
        }
    });
}

EditorRemoved::~EditorRemoved() {
    WithoutRedirection([&] {
        for (const std::string& editor : editors_) MoveFileA((editor + ".wimzel-away").c_str(), editor.c_str());
    });
}

}  // namespace kit
