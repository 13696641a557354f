#include "support/files.h"

#include "support/handle.h"
#include "support/text.h"

#include <algorithm>

namespace wimzel {

namespace {

// Copies read and write in blocks of this size: few calls, each a round of the system's.
constexpr DWORD kCopyBlock = 65536;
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

constexpr DWORD kRefusing = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// The stamped copy itself; Durable: flushed to the drive before it is closed.
CopyOutcome Copy(const std::string& source, const std::string& target, const CopyCalls& calls, bool durable);

}  // namespace

FileState LookUpFile(const std::string& name, FoundFile& found) {
    WIN32_FIND_DATAA data;
    FindHandle find(FindFirstFileA(name.c_str(), &data));
    if (!find) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES ? FileState::Absent
                                                                             : FileState::Unknown;
    }
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileState::Absent;
    found.size = uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow;
    found.lastWrite = Ticks(data.ftLastWriteTime);
    return FileState::File;
}

bool FindFile(const std::string& name, FoundFile& found) { return LookUpFile(name, found) == FileState::File; }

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
    // Read into room for the size the file has now, in one read where the system gives it all; a file that
    // grows meanwhile is read on until a read gives nothing.
    DWORD high = 0;
    const DWORD low = GetFileSize(file.get(), &high);
    const std::size_t expected = low == INVALID_FILE_SIZE || high != 0 ? 0 : low;
    std::size_t done = 0;
    for (;;) {
        if (text.size() == done) text.resize(std::max(done, expected) + kReadBlock);
        DWORD read = 0;
        const DWORD room = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 30));
        if (!ReadFile(file.get(), &text[done], room, &read, nullptr)) {
            text.resize(done);
            return false;
        }
        done += read;
        if (read == 0) {
            text.resize(done);
            return true;
        }
    }
}

namespace {

// WriteWholeFile's write; with Durable, flushed to the drive before the handle closes.
bool WriteWhole(const std::string& name, const std::string& text, bool durable) {
    FileHandle file(CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    DWORD written = 0;
    const bool whole = text.empty() || (WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()),
                                                  &written, nullptr) &&
                                        written == text.size());
    return whole && (!durable || FlushFileBuffers(file.get()));
}

}  // namespace

bool WriteWholeFile(const std::string& name, const std::string& text) { return WriteWhole(name, text, false); }

bool WriteDurably(const std::string& name, const std::string& text) { return WriteWhole(name, text, true); }

bool ReplaceWholeFile(const std::string& name, const std::string& text) {
    const DWORD kept = GetFileAttributesA(name.c_str());
    if (kept != INVALID_FILE_ATTRIBUTES && (kept & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0)
        return false;
    const std::string fresh = name + ".new";
    SetFileAttributesA(fresh.c_str(), FILE_ATTRIBUTE_NORMAL);  // one a cut left, hidden or not, is replaced
    if (!WriteDurably(fresh, text)) {
        DeleteFileA(fresh.c_str());
        return false;
    }
    const DWORD carried = kept == INVALID_FILE_ATTRIBUTES ? 0 : kept & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    if ((carried == 0 || SetFileAttributesA(fresh.c_str(), carried | FILE_ATTRIBUTE_ARCHIVE)) && RenameOver(fresh, name))
        return true;
    SetFileAttributesA(fresh.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(fresh.c_str());
    return false;
}

CopyOutcome CopyWithStamp(const std::string& source, const std::string& target, const CopyCalls& calls) {
    return Copy(source, target, calls, false);
}

namespace {

CopyOutcome Copy(const std::string& source, const std::string& target, const CopyCalls& calls, bool durable) {
    FoundFile found;
    const FileState state = LookUpFile(source, found);
    if (state == FileState::Absent) return CopyOutcome::NoSource;
    if (state != FileState::File || source == target) return CopyOutcome::Failed;
    // No sharing: nobody changes the source while it is copied, and a target that names the same
    // file in other letters cannot be created over it.
    FileHandle in(CreateFileA(source.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr));
    if (!in) return CopyOutcome::Failed;
    DWORD high = 0;
    const DWORD low = GetFileSize(in.get(), &high);
    if ((low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) || high != 0) return CopyOutcome::Failed;
    // The whole source first: a read that fails or falls short leaves the target untouched.
    std::string bytes(low, '\0');
    for (DWORD done = 0; done < low;) {
        DWORD read = 0;
        if (!calls.readSource(in.get(), &bytes[done], std::min(kCopyBlock, low - done), &read, nullptr) || read == 0)
            return CopyOutcome::Failed;
        done += read;
    }

    // Windows refuses to replace a read-only file, and a hidden or system one unless the creation names
    // those attributes: the generation about to be replaced loses them first, and gets them back if the
    // creation fails all the same.
    const DWORD kept = GetFileAttributesA(target.c_str());
    const bool existed = kept != INVALID_FILE_ATTRIBUTES;
    if (existed && (kept & FILE_ATTRIBUTE_DIRECTORY) != 0) return CopyOutcome::Failed;
    const bool cleared = existed && (kept & kRefusing) != 0;
    if (cleared && !SetFileAttributesA(target.c_str(), kept & ~kRefusing)) return CopyOutcome::Failed;
    FileHandle out(calls.createTarget(target.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out) {
        if (cleared) SetFileAttributesA(target.c_str(), kept);
        return CopyOutcome::Failed;
    }
    for (DWORD done = 0; done < low;) {
        DWORD written = 0;
        const DWORD block = std::min(kCopyBlock, low - done);
        if (!WriteFile(out.get(), &bytes[done], block, &written, nullptr) || written != block) {
            // A full or failing drive: a target cut short must not pass for a copy. What it held before lies
            // one generation up already (or was the oldest, given up by the rotation).
            out.reset();
            DeleteFileA(target.c_str());
            return CopyOutcome::Failed;
        }
        done += written;
    }
    CarryWriteTime(in.get(), out.get());
    if (durable && !FlushFileBuffers(out.get())) {
        out.reset();
        DeleteFileA(target.c_str());
        return CopyOutcome::Failed;
    }
    out.reset();
    const DWORD attributes = GetFileAttributesA(source.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) SetFileAttributesA(target.c_str(), attributes);
    return CopyOutcome::Copied;
}

}  // namespace

CopyOutcome CopyWithStampInto(const std::string& source, const std::string& target, const CopyCalls& calls) {
    const std::string fresh = target + ".new";
    const CopyOutcome outcome = Copy(source, fresh, calls, true);
    if (outcome != CopyOutcome::Copied) return outcome;
    if (RenameOver(fresh, target)) return CopyOutcome::Copied;
    SetFileAttributesA(fresh.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(fresh.c_str());
    return CopyOutcome::Failed;
}

bool RenameOver(const std::string& source, const std::string& target) {
    const DWORD kept = GetFileAttributesA(target.c_str());
    const bool cleared = kept != INVALID_FILE_ATTRIBUTES && (kept & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                         (kept & kRefusing) != 0;
    if (cleared && !SetFileAttributesA(target.c_str(), kept & ~kRefusing)) return false;
    if (MoveFileExA(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    if (cleared) SetFileAttributesA(target.c_str(), kept);
    return false;
}

bool MakeDurable(const std::string& name) {
    // Only a handle open for writing may be flushed; others may go on reading meanwhile.
    FileHandle file(CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    return file && FlushFileBuffers(file.get()) != FALSE;
}

bool CopyFileWithStamp(const std::string& source, const std::string& target) {
    return CopyWithStamp(source, target) == CopyOutcome::Copied;
}

std::string ModulePath() {
    char path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    return std::string(path, length);
}

std::string LauncherFolder() { return FolderOfPath(ModulePath()); }

std::string LauncherDrive() { return DriveOfPath(ModulePath()); }

}  // namespace wimzel
