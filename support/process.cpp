#include "support/process.h"

#include "support/files.h"
#include "support/handle.h"
#include "support/text.h"
#include "support/trace.h"
#include "support/user_texts.h"

#include <cstring>
#include <vector>

namespace wimzel {

namespace {

std::string WithBackslash(std::string folder) {
    if (!folder.empty() && folder.back() != '\\') folder += '\\';
    return folder;
}

std::vector<std::string> SearchFolders() {
    std::vector<std::string> folders{LauncherFolder()};
    char buffer[MAX_PATH + 1];
    UINT length = GetSystemDirectoryA(buffer, MAX_PATH);
    if (length > 0 && length <= MAX_PATH) folders.push_back(WithBackslash(std::string(buffer, length)));
    length = GetWindowsDirectoryA(buffer, MAX_PATH);
    if (length > 0 && length <= MAX_PATH) folders.push_back(WithBackslash(std::string(buffer, length)));
    const DWORD pathSize = GetEnvironmentVariableA("PATH", nullptr, 0);
    if (pathSize > 0) {
        std::string path(pathSize, '\0');
        path.resize(GetEnvironmentVariableA("PATH", &path[0], pathSize));
        std::size_t start = 0;
        while (start <= path.size()) {
            std::size_t end = path.find(';', start);
            if (end == std::string::npos) end = path.size();
            std::string folder = path.substr(start, end - start);
            // A relative PATH entry would resolve against the current directory again.
            if (folder.size() >= 3 && (folder[1] == ':' || (folder[0] == '\\' && folder[1] == '\\')))
                folders.push_back(WithBackslash(folder));
            start = end + 1;
        }
    }
    return folders;
}

}  // namespace

std::string FindProgram(const std::string& program) {
    if (program.find('\\') != std::string::npos) return program;
    for (const std::string& folder : SearchFolders()) {
        if (FileExists(folder + program)) return folder + program;
    }
    return std::string();
}

bool StartProgram(const std::string& program, const std::string& parameters, WORD showMode, ProcessInfo& started,
                  const std::string* environment) {
    const std::string workingFolder =
        program.find('\\') != std::string::npos ? FolderOfPath(program) : LauncherFolder();
    const std::string application = FindProgram(program);
    if (application.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }

    // CreateProcessA may write into the command line: it gets a writable copy.
    std::string commandLine = "\"" + program + "\"" + parameters;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = showMode;
    PROCESS_INFORMATION created = {};
    // The found path goes in as the application name, so the system never searches the current
    // directory; the command line stays the quoted name followed by the parameters.
    if (!CreateProcessA(application.c_str(), &commandLine[0], nullptr, nullptr, FALSE,
                        CREATE_NEW_CONSOLE | NORMAL_PRIORITY_CLASS,
                        environment ? const_cast<char*>(environment->c_str()) : nullptr,
                        workingFolder.empty() ? nullptr : workingFolder.c_str(), &startup, &created))
        return false;
    started = ProcessInfo{KernelHandle(created.hProcess), KernelHandle(created.hThread), created.dwProcessId};
    return true;
}

bool RunAndWait(const std::string& program, const std::string& parameters, WORD showMode,
                const std::string* environment) {
    ProcessInfo started;
    if (!StartProgram(program, parameters, showMode, started, environment)) return false;
    WaitForSingleObject(started.process.get(), INFINITE);
    return true;
}

std::string EnvironmentBlockWith(const char* current, const std::string& name, const std::string& value) {
    std::string block;
    for (const char* entry = current; entry && *entry; entry += std::strlen(entry) + 1) {
        const std::string text = entry;
        // Entries such as "=C:=C:\\" name hidden variables that begin with "=": their name runs to the next one.
        const std::size_t equals = text.find('=', 1);
        if (equals == name.size() && CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, text.data(),
                                                    static_cast<int>(equals), name.data(),
                                                    static_cast<int>(name.size())) == CSTR_EQUAL)
            continue;
        block += text;
        block += '\0';
    }
    block += name + "=" + value;
    block += '\0';
    block += '\0';
    return block;
}

std::string EnvironmentWith(const std::string& name, const std::string& value) {
    char* current = GetEnvironmentStringsA();
    std::string block = EnvironmentBlockWith(current, name, value);
    if (current) FreeEnvironmentStringsA(current);
    return block;
}

bool RunRegistryEditor(const std::string& parameters, DWORD& error) {
    const TraceScope trace("editor");
    const std::string environment = EnvironmentWith("__COMPAT_LAYER", "RunAsInvoker");
    if (RunAndWait("regedit.exe", parameters, SW_SHOWDEFAULT, &environment)) {
        error = ERROR_SUCCESS;
        return true;
    }
    error = GetLastError();
    return false;
}

std::string SystemErrorText(DWORD error) {
    char* buffer = nullptr;
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
    std::string text = buffer ? std::string(buffer, length) : std::string();
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (text.empty()) text = texts::kErrorCode + std::to_string(error);
    return text;
}

uint64_t CreationTime(HANDLE process) {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return (uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}

DWORD ThisProcessId() { return GetCurrentProcessId(); }

uint64_t ThisProcessCreated() { return CreationTime(GetCurrentProcess()); }

bool ProcessStillRuns(DWORD processId, uint64_t created) {
    if (processId == 0) return false;
    // The limited right, from Windows Vista on, is granted on an elevated process too, where the full one is
    // refused; older systems know no such right and refuse an open that asks for it.
    constexpr DWORD kQueryLimitedInformation = 0x1000;  // PROCESS_QUERY_LIMITED_INFORMATION
    OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = sizeof version;
    const bool limited = GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT &&
                         version.dwMajorVersion >= 6;
    const KernelHandle process(
        OpenProcess((limited ? kQueryLimitedInformation : PROCESS_QUERY_INFORMATION) | SYNCHRONIZE, FALSE, processId));
    if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
    if (WaitForSingleObject(process.get(), 0) != WAIT_TIMEOUT) return false;
    const uint64_t found = CreationTime(process.get());
    // Times that cannot be read leave the process as it looks: running.
    return found == 0 || found == created;
}

}  // namespace wimzel
