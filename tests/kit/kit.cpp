#include "tests/kit/kit.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "support/text.h"

namespace kit {

namespace {

std::string FolderOf(const std::string& path) { return path.substr(0, path.find_last_of('\\') + 1); }

std::string ClassOf(HWND window) {
    char name[256] = {};
    if (!window) return std::string();
    GetClassNameA(window, name, sizeof name);
    return name;
}

void DumpKey(HKEY key, const std::string& shown, std::string& out) {
    out += "key|" + shown + "\n";
    for (DWORD index = 0;; ++index) {
        char name[16384];
        DWORD nameLength = sizeof name;
        DWORD type = 0;
        DWORD dataLength = 0;
        if (RegEnumValueA(key, index, name, &nameLength, nullptr, &type, nullptr, &dataLength) != ERROR_SUCCESS)
            break;
        std::string data(dataLength, '\0');
        nameLength = sizeof name;
        RegEnumValueA(key, index, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(&data[0]),
                      &dataLength);
        data.resize(dataLength);
        out += "value|" + shown + "|" + std::string(name, nameLength) + "|" + std::to_string(type) + "|" +
               ToHex(data) + "\n";
    }
    for (DWORD index = 0;; ++index) {
        char name[512];
        DWORD nameLength = sizeof name;
        if (RegEnumKeyExA(key, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        HKEY child;
        if (RegOpenKeyExA(key, name, 0, KEY_READ, &child) != ERROR_SUCCESS) continue;
        DumpKey(child, shown + "\\" + std::string(name, nameLength), out);
        RegCloseKey(child);
    }
}

std::string Dump(HKEY root, const std::string& path, const std::string& shown) {
    HKEY key;
    if (RegOpenKeyExA(root, path.substr(path[0] == '\\' ? 1 : 0).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::string();
    std::string out;
    DumpKey(key, shown, out);
    RegCloseKey(key);
    return out;
}

}  // namespace

std::string BuildFolder() {
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return FolderOf(path);
}

void RemoveTree(const std::string& folder) {
    std::string base = folder;
    if (!base.empty() && base.back() == '\\') base.pop_back();
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((base + "\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = data.cFileName;
            if (name == "." || name == "..") continue;
            const std::string path = base + "\\" + name;
            SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(path);
            else
                DeleteFileA(path.c_str());
        } while (FindNextFileA(find, &data));
        FindClose(find);
    }
    RemoveDirectoryA(base.c_str());
}

std::string MakeLauncherFolder(const std::string& name, bool withClient) {
    const std::string folder = "W:\\" + name + "\\";
    RemoveTree(folder);
    CreateDirectoryA(folder.c_str(), nullptr);
    const std::string build = BuildFolder();
    if (!CopyFileA((build + "Wimzel.exe").c_str(), (folder + "Wimzel.exe").c_str(), FALSE))
        throw std::runtime_error("cannot copy Wimzel.exe to " + folder);
    if (withClient) CopyFileA((build + "TheBat.exe").c_str(), (folder + "TheBat.exe").c_str(), FALSE);
    return folder;
}

std::string ReadFileBytes(const std::string& path) {
    std::string bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return bytes;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, n);
    std::fclose(file);
    return bytes;
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) throw std::runtime_error("cannot write " + path);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

bool PathExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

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
                ClassOf(window) == s->className)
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
    return box;
}

BoxWatcher::BoxWatcher(DWORD processId, std::vector<int> answers)
    : processId_(processId), answers_(std::move(answers)) {
    InitializeCriticalSection(&lock_);
    stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    thread_ = CreateThread(nullptr, 0, Main, this, 0, nullptr);
}

BoxWatcher::~BoxWatcher() {
    SetEvent(stop_);
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    CloseHandle(stop_);
    DeleteCriticalSection(&lock_);
}

std::vector<Box> BoxWatcher::Boxes() {
    EnterCriticalSection(&lock_);
    std::vector<Box> copy = boxes_;
    LeaveCriticalSection(&lock_);
    return copy;
}

DWORD WINAPI BoxWatcher::Main(void* self) {
    auto* watcher = static_cast<BoxWatcher*>(self);
    while (WaitForSingleObject(watcher->stop_, 50) == WAIT_TIMEOUT) watcher->Poll();
    return 0;
}

void BoxWatcher::Poll() {
    for (HWND window : WindowsOf(processId_, "#32770", true)) {
        if (std::find(seen_.begin(), seen_.end(), window) != seen_.end()) continue;
        Box box = ReadBox(window);
        // The status window is disabled while the error box is up; its owner is the application window.
        HWND form = FindWindowA("TfrmWimzel", nullptr);
        box.ownerEnabled = form ? IsWindowEnabled(form) != FALSE : true;
        EnterCriticalSection(&lock_);
        const int answer = boxes_.size() < answers_.size() ? answers_[boxes_.size()] : IDOK;
        boxes_.push_back(box);
        LeaveCriticalSection(&lock_);
        seen_.push_back(window);
        PostMessageA(window, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED), 0);
    }
}

RunResult RunLauncher(const std::string& folder, const RunOptions& options) {
    RunResult result;
    std::string commandLine = "\"" + folder + options.program + "\"";
    if (!options.arguments.empty()) commandLine += " " + options.arguments;
    const std::string current = options.currentDirectory.empty() ? folder : options.currentDirectory;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = options.showCommand;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessA((folder + options.program).c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                        current.c_str(), &startup, &info))
        throw std::runtime_error("cannot start " + folder + options.program);
    {
        BoxWatcher watcher(info.dwProcessId, options.answers);
        if (WaitForSingleObject(info.hProcess, options.timeoutMs) == WAIT_TIMEOUT) {
            result.timedOut = true;
            TerminateProcess(info.hProcess, 99);
            WaitForSingleObject(info.hProcess, 5000);
        }
        result.boxes = watcher.Boxes();
    }
    GetExitCodeProcess(info.hProcess, &result.exitCode);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return result;
}

EditorRemoved::EditorRemoved() {
    char windows[MAX_PATH] = {};
    GetWindowsDirectoryA(windows, MAX_PATH);
    editor_ = std::string(windows) + "\\regedit.exe";
    moved_ = MoveFileA(editor_.c_str(), (editor_ + ".wimzel-away").c_str()) != FALSE;
}

EditorRemoved::~EditorRemoved() {
    if (moved_) MoveFileA((editor_ + ".wimzel-away").c_str(), editor_.c_str());
}

std::string DumpTree(HKEY root, const std::string& path) { return Dump(root, path, path); }

std::string DumpTreeRelative(HKEY root, const std::string& path) { return Dump(root, path, ""); }

void DeleteTree(const std::string& path) {
    RegDeleteTreeA(HKEY_CURRENT_USER, path.substr(path[0] == '\\' ? 1 : 0).c_str());
    RegDeleteKeyA(HKEY_CURRENT_USER, path.substr(path[0] == '\\' ? 1 : 0).c_str());
}

void SetValue(const std::string& path, const std::string& name, DWORD type, const std::string& data) {
    HKEY key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, path.substr(path[0] == '\\' ? 1 : 0).c_str(), 0, nullptr, 0,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("cannot create key " + path);
    RegSetValueExA(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                   static_cast<DWORD>(data.size()));
    RegCloseKey(key);
}

std::string ToHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

Record ReadClientRecord(const std::string& launcherFolder) {
    Record record;
    const std::string text = ReadFileBytes(launcherFolder + "standin-record.txt");
    std::string section;
    for (const std::string& line : wimzel::SplitLines(text)) {
        if (line.rfind("tree=", 0) == 0) {
            section = line.substr(5);
            record[section];
        } else if (!section.empty()) {
            record[section] += line + "\n";
        } else {
            const size_t equals = line.find('=');
            if (equals != std::string::npos) record[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return record;
}

void WriteClientActions(const std::string& launcherFolder, const std::vector<std::string>& actions) {
    std::string text;
    for (const std::string& action : actions) text += action + "\r\n";
    WriteFileBytes(launcherFolder + "standin-actions.txt", text);
}

}  // namespace kit
