#include "tests/kit/kit.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "support/text.h"

namespace kit {

namespace {

// Keeps the final backslash: "W:\a\b.exe" gives "W:\a\". Without a backslash, npos + 1 wraps to 0
// and the result is empty.
std::string FolderOf(const std::string& path) { return path.substr(0, path.find_last_of('\\') + 1); }

}  // namespace

std::string BuildFolder() {
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return FolderOf(path);
}

// Works depth first and takes the folder with or without its final backslash. A missing folder
// passes quietly, since the search finds nothing.
void RemoveTree(const std::string& folder) {
    std::string base = folder;
    if (!base.empty() && base.back() == '\\') base.pop_back();
    {
        WIN32_FIND_DATAA data;
        wimzel::FindHandle find(FindFirstFileA((base + "\\*").c_str(), &data));
        if (find) {
            do {
                const std::string name = data.cFileName;
                if (name == "." || name == "..") continue;
                const std::string path = base + "\\" + name;
                // DeleteFileA refuses read-only files, so the attributes are reset first. The
                // directory test below still uses those the search reported.
                SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    RemoveTree(path);
                else
                    DeleteFileA(path.c_str());
            } while (FindNextFileA(find.get(), &data));
        }
    }  // the search is closed before its folder goes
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

// A file that cannot be opened reads as empty, so ClientRuns gives 0 and ReadClientRecord an empty
// record.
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

Progress::Progress(std::string what, std::size_t total)
    : what_(std::move(what)), total_(total), started_(GetTickCount()), printed_(started_) {}

void Progress::Step(std::size_t done) {
    const std::string line = what_ + " " + std::to_string(done) + " of " + std::to_string(total_);
    // Written beside and renamed into place, so a reader never meets half a line; a file that cannot be
    // written costs the terminal its line, not the test its run.
    const std::string path = BuildFolder() + "test-progress.txt";
    if (FILE* file = std::fopen((path + ".new").c_str(), "wb")) {
        const bool written = std::fputs((line + "\n").c_str(), file) >= 0;
        if (std::fclose(file) == 0 && written)
            MoveFileExA((path + ".new").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
    }
    const DWORD now = GetTickCount();
    if (now - printed_ < 20000) return;
    printed_ = now;
    const unsigned long seconds = (now - started_) / 1000;
    std::printf("progress: %s after %lu min %02lu s\n", line.c_str(), seconds / 60, seconds % 60);
    std::fflush(stdout);
}

bool PathExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::vector<std::string> CheckedImportCopies(const std::string& launcherFolder) {
    char temp[MAX_PATH + 1] = {};
    GetTempPathA(MAX_PATH + 1, temp);
    std::vector<std::string> found;
    for (const std::string& place : {launcherFolder, std::string(temp)}) {
        WIN32_FIND_DATAA data;
        HANDLE find = FindFirstFileA((place + "Wimzel-*.reg").c_str(), &data);
        if (find == INVALID_HANDLE_VALUE) continue;
        // FindFirstFileA has already filled in the first match, so it is stored before asking for
        // the next.
        do found.push_back(place + data.cFileName);
        while (FindNextFileA(find, &data));
        FindClose(find);
    }
    return found;
}

// The NUL is built by count, because appending the literal "\0" would add nothing. "ab" becomes
// three bytes.
std::string Text(const std::string& text) { return text + std::string(1, '\0'); }

std::string Dword(int32_t value) { return std::string(reinterpret_cast<const char*>(&value), sizeof value); }

std::string Utf16(const std::wstring& text) {
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

std::string ToHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    // Unsigned, since a negative char would index before the digits. Byte 0xAF gives 10 and 15,
    // hence "af".
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

std::string FromHex(const std::string& hex) {
    std::string bytes;
    // An unpaired last digit is dropped: "0aff1" gives the bytes 0a and ff.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

std::string ExportText(const std::string& bytes) {
    std::string text;
    const bool wide = bytes.size() >= 2 && bytes[0] == '\xff' && bytes[1] == '\xfe';
    // In wide text only the low byte of each unit is kept: 41 00 becomes "A", while U+010D shrinks
    // to 0D.
    for (size_t i = wide ? 2 : 0; i < bytes.size(); i += wide ? 2 : 1) text += bytes[i];
    return text;
}

Record ReadClientRecord(const std::string& launcherFolder) {
    Record record;
    const std::string text = ReadFileBytes(launcherFolder + "standin-record.txt");
    std::string section;
    for (const std::string& line : wimzel::SplitLines(text)) {
        if (line.rfind("tree=", 0) == 0) {
            section = line.substr(5);
            // Creates the entry at once, so a tree without lines is present but empty rather than
            // absent.
            record[section];
        } else if (!section.empty()) {
            // Once a tree has begun, lines are kept whole, even those containing an equals sign,
            // until the next "tree=".
            record[section] += line + "\n";
        } else {
            // Splits at the first equals sign only: "a=b=c" stores "b=c" under "a".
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

int ClientRuns(const std::string& launcherFolder) {
    const std::string log = ReadFileBytes(launcherFolder + "standin-runs.txt");
    return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
}

namespace {

// The client and registry editor processes whose parent is ParentId (Wine's console hosts are left alone).
std::vector<DWORD> ChildrenOf(DWORD parentId) {
    std::vector<DWORD> children;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return children;
    PROCESSENTRY32 entry = {};
    // Process32First fails unless the size is set beforehand.
    entry.dwSize = sizeof entry;
    // An entry keeps its parent's id after that parent has ended, so children of a finished
    // launcher are still found.
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
        if (entry.th32ParentProcessID == parentId && entry.th32ProcessID != parentId &&
            (_stricmp(entry.szExeFile, "TheBat.exe") == 0 || _stricmp(entry.szExeFile, "regedit.exe") == 0))
            children.push_back(entry.th32ProcessID);
    CloseHandle(snapshot);
    return children;
}

}  // namespace

int AwaitProgramsStartedBy(DWORD launcherId, DWORD timeoutMs) {
    int ended = 0;
    // All children share one time limit, counted from here.
    const DWORD start = GetTickCount();
    for (DWORD child : ChildrenOf(launcherId)) {
        const HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, child);
        if (!process) continue;
        const DWORD spent = GetTickCount() - start;
        // With 20000 ms allowed and 5000 spent, 15000 remain. Past the limit the wait is 0, as the
        // unsigned subtraction would otherwise wrap to a huge value.
        if (WaitForSingleObject(process, spent >= timeoutMs ? 0 : timeoutMs - spent) == WAIT_TIMEOUT) {
            // Under Wine an orphaned editor or client may never end by itself.
            TerminateProcess(process, 98);
            // TerminateProcess returns before the process is gone, so its end is awaited for up to
            // ten seconds.
            WaitForSingleObject(process, 10000);
            ++ended;
        }
        CloseHandle(process);
    }
    return ended;
}

}  // namespace kit
