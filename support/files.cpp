#include "support/files.h"

#include "support/handle.h"
#include "support/text.h"

namespace wimzel {

namespace {

constexpr DWORD kCopyBlock = 2048;
constexpr DWORD kReadBlock = 65536;

uint64_t Ticks(const FILETIME& time) { return (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime; }

// Last-write time of one open file onto another, through the local DOS form.
void CarryWriteTime(HANDLE source, HANDLE target) {
    FILETIME written, local;
    WORD date = 0, time = 0;
    if (GetFileTime(source, nullptr, nullptr, &written) && FileTimeToLocalFileTime(&written, &local) &&
        FileTimeToDosDateTime(&local, &date, &time) && DosDateTimeToFileTime(date, time, &local) &&
        LocalFileTimeToFileTime(&local, &written))
        SetFileTime(target, nullptr, nullptr, &written);
}

}  // namespace

bool FindFile(const std::string& name, FoundFile& found) {
    WIN32_FIND_DATAA data;
    FindHandle find(FindFirstFileA(name.c_str(), &data));
    if (!find || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
    found.size = uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow;
    found.lastWrite = Ticks(data.ftLastWriteTime);
    return true;
}

bool FileExists(const std::string& name) {
    FoundFile found;
    return FindFile(name, found);
}

bool ReadWholeFile(const std::string& name, WhileReading others, std::string& text) {
    text.clear();
    const DWORD share = others == WhileReading::OthersMayWrite ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ;
    FileHandle file(CreateFileA(name.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                nullptr));
    if (!file) return false;
    char buffer[kReadBlock];
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file.get(), buffer, kReadBlock, &read, nullptr)) return false;
        if (read == 0) return true;
        text.append(buffer, read);
    }
}

bool WriteWholeFile(const std::string& name, const std::string& text) {
    FileHandle file(CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    DWORD written = 0;
    return text.empty() ||
           (WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
            written == text.size());
}

bool CopyFileWithStamp(const std::string& source, const std::string& target) {
    if (source == target || !FileExists(source)) return false;
    // No sharing: nobody changes the source while it is copied, and a target that names the same
    // file in other letters cannot be created over it.
    FileHandle in(CreateFileA(source.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr));
    if (!in) return false;
    DWORD high = 0;
    const DWORD low = GetFileSize(in.get(), &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
    FileHandle out(CreateFileA(target.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out) return false;
    char buffer[kCopyBlock];
    for (int64_t left = static_cast<int64_t>(uint64_t{high} << 32 | low); left > 0;) {
        DWORD read = 0;
        if (!ReadFile(in.get(), buffer, kCopyBlock, &read, nullptr) || read == 0) break;
        DWORD written = 0;
        // A full or failing drive: the target is incomplete, so it gets no stamp that would pass it off
        // as a copy.
        if (!WriteFile(out.get(), buffer, read, &written, nullptr) || written != read) return false;
        left -= read;
    }
    CarryWriteTime(in.get(), out.get());
    out.reset();
    const DWORD attributes = GetFileAttributesA(source.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) SetFileAttributesA(target.c_str(), attributes);
    return true;
}

std::string ModulePath() {
    char path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    return std::string(path, length);
}

std::string LauncherFolder() { return FolderOfPath(ModulePath()); }

std::string LauncherDrive() { return DriveOfPath(ModulePath()); }

}  // namespace wimzel
