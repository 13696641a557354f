#include "transfer/stick_id.h"

#include <windows.h>

#include <wincrypt.h>

#include <cstdio>

#include "support/files.h"
#include "support/handle.h"
#include "support/trace.h"

namespace wimzel {

namespace {

constexpr char kHeader[] = "Wimzel";
constexpr char kNewSuffix[] = ".new";

bool IsHexId(const std::string& id) {
    if (id.size() != 32) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Run fields must not break the line or its bars.
std::string Field(const std::string& text) {
    std::string clean = text;
    for (char& c : clean)
        if (c == '|' || c == '\r' || c == '\n') c = ' ';
    return clean;
}

bool ParseNumber(const std::string& text, unsigned long& number) {
    if (text.empty() || text.size() > 9) return false;
    number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + static_cast<unsigned long>(c - '0');
    }
    return true;
}

std::string Hex(const unsigned char* bytes, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

}  // namespace

std::string FormatStickFile(const StickFile& file) {
    std::string text = std::string(kHeader) + "\r\nid=" + file.id + "\r\nruns=" + std::to_string(file.runs) + "\r\n";
    for (const StickRun& run : file.underWay)
        text += "run=" + std::to_string(run.number) + "|" + Field(run.computer) + "|" + Field(run.user) + "|" +
                Field(run.started) + (IsHexId(run.id) && run.id != file.id ? "|" + run.id : std::string()) + "\r\n";
    return text;
}

bool ParseStickFile(const std::string& text, StickFile& file) {
    file = StickFile{};
    StickFile read;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.compare(0, 3, "id=") == 0) {
            read.id = line.substr(3);
        } else if (line.compare(0, 5, "runs=") == 0) {
            ParseNumber(line.substr(5), read.runs);
        } else if (line.compare(0, 4, "run=") == 0) {
            StickRun run;
            std::string rest = line.substr(4);
            std::string fields[4];
            for (int i = 0; i < 4; ++i) {
                const std::size_t bar = i < 3 ? rest.find('|') : std::string::npos;
                fields[i] = rest.substr(0, bar);
                rest = bar == std::string::npos ? std::string() : rest.substr(bar + 1);
            }
            if (!ParseNumber(fields[0], run.number)) continue;
            run.computer = fields[1];
            run.user = fields[2];
            run.started = fields[3];
            // The earlier id of a run, behind a last bar; a start time never holds one.
            const std::size_t bar = run.started.rfind('|');
            if (bar != std::string::npos && IsHexId(run.started.substr(bar + 1))) {
                run.id = run.started.substr(bar + 1);
                run.started.erase(bar);
            }
            read.underWay.push_back(run);
        }
    }
    if (!IsHexId(read.id)) return false;
    file = read;
    return true;
}

StickFileRead ReadStickFile(const std::string& folder, StickFile& file) {
    const TraceScope trace("stick");
    file = StickFile{};
    std::string path = folder + kStickFileName;
    // Cut between writing the new file and putting it in place: the new one is whole (it was flushed first).
    if (!FileExists(path)) path += kNewSuffix;
    std::string text;
    if (ReadWholeFile(path, WhileReading::OthersOnlyRead, text))
        return ParseStickFile(text, file) ? StickFileRead::Whole : StickFileRead::Absent;
    return FileExists(path) ? StickFileRead::NotRead : StickFileRead::Absent;
}

bool WriteStickFile(const std::string& folder, const StickFile& file) {
    const TraceScope trace("stick");
    const std::string path = folder + kStickFileName;
    const std::string fresh = path + kNewSuffix;
    // The new file is whole on the stick before it takes the old one's place.
    if (!WriteDurably(fresh, FormatStickFile(file))) {
        DeleteFileA(fresh.c_str());
        return false;
    }
    if (MoveFileExA(fresh.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    DeleteFileA(fresh.c_str());
    return false;
}

namespace {

using RandomFill = BOOLEAN(WINAPI*)(PVOID, ULONG);

// The system's random source itself, without a cryptographic provider to load: advapi32 exports it (as
// SystemFunction036, RtlGenRandom) from Windows XP on, so it is looked up, not imported.
bool FillFromSystem(unsigned char* bytes, ULONG size) {
    const HMODULE advapi = GetModuleHandleA("advapi32.dll");
    const auto fill = advapi ? reinterpret_cast<RandomFill>(
                                   reinterpret_cast<void*>(GetProcAddress(advapi, "SystemFunction036")))
                             : nullptr;
    return fill && fill(bytes, size);
}

// The same bytes from the default provider, which Windows 2000 has; loading it is the dearer way.
bool FillFromProvider(unsigned char* bytes, DWORD size) {
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) return false;
    const bool random = CryptGenRandom(provider, size, bytes) != FALSE;
    CryptReleaseContext(provider, 0);
    return random;
}

std::string StickIdFrom(bool system) {
    unsigned char bytes[16] = {};
    const bool random = (system && FillFromSystem(bytes, sizeof bytes)) || FillFromProvider(bytes, sizeof bytes);
    if (!random) {
        // Without the random source, time, process and tick count still keep two sticks apart.
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        const DWORD parts[4] = {now.dwLowDateTime, now.dwHighDateTime, GetCurrentProcessId(), GetTickCount()};
        for (std::size_t i = 0; i < sizeof bytes; ++i)
            bytes[i] = static_cast<unsigned char>(parts[i / 4] >> (8 * (i % 4)));
    }
    return Hex(bytes, sizeof bytes);
}

}  // namespace

std::string NewStickId() { return StickIdFrom(true); }

std::string NewStickIdFromProvider() { return StickIdFrom(false); }

std::string ComputerName() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    return GetComputerNameA(name, &size) ? std::string(name, size) : std::string();
}

std::string UserName() {
    char name[257] = {};
    DWORD size = sizeof name;
    return GetUserNameA(name, &size) ? std::string(name) : std::string();
}

std::string LocalTimeText() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    char text[32];
    std::snprintf(text, sizeof text, "%02u.%02u.%04u %02u:%02u", now.wDay, now.wMonth, now.wYear, now.wHour,
                  now.wMinute);
    return text;
}

}  // namespace wimzel
