// The launcher's own cost next to the registry editor's on large settings trees. Run by tools/bench from
// W:\bench\ in a Wine prefix of its own: it fills the carried keys of that prefix's registry.
//   wimzel_bench [--reps R] [--runs N] [--sizes 5000,50000] [--no-full-run]
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/handle.h"
#include "support/parallel.h"
#include "support/process.h"
#include "transfer/keys.h"
#include "transfer/positions.h"
#include "transfer/rebase.h"
#include "transfer/regfiles.h"
#include "transfer/run_note.h"
#include "transfer/safekeeping.h"
#include "transfer/stick_id.h"
#include "tests/cut/import_table.h"

namespace {

using namespace wimzel;

void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);  // the script shows the output while the bench still runs
}

[[noreturn]] void Die(const std::string& what) {
    Say("bench: %s\n", what.c_str());
    std::exit(1);
}

double Now() {
    LARGE_INTEGER frequency;
    LARGE_INTEGER counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

double Median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const std::size_t n = samples.size();
    return n == 0 ? 0.0 : n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
}

// ---- registry calls, counted ----

// Every registry call of this process (the launcher's code is linked in) goes through the import table: each
// is counted there, a figure that load on the machine does not move.
LONG volatile registryCalls = 0;

#define BENCH_COUNTED(name, params, args)                \
    using name##Type = LONG(WINAPI*) params;             \
    name##Type real##name = nullptr;                     \
    LONG WINAPI Counted##name params {                   \
        InterlockedIncrement(&registryCalls);            \
        return real##name args;                          \
    }
BENCH_COUNTED(RegOpenKeyExA, (HKEY k, LPCSTR n, DWORD o, REGSAM s, PHKEY r), (k, n, o, s, r))
BENCH_COUNTED(RegOpenKeyExW, (HKEY k, LPCWSTR n, DWORD o, REGSAM s, PHKEY r), (k, n, o, s, r))
BENCH_COUNTED(RegCreateKeyExA,
              (HKEY k, LPCSTR n, DWORD r, LPSTR c, DWORD o, REGSAM s, LPSECURITY_ATTRIBUTES a, PHKEY h, LPDWORD d),
              (k, n, r, c, o, s, a, h, d))
BENCH_COUNTED(RegCreateKeyExW,
              (HKEY k, LPCWSTR n, DWORD r, LPWSTR c, DWORD o, REGSAM s, LPSECURITY_ATTRIBUTES a, PHKEY h, LPDWORD d),
              (k, n, r, c, o, s, a, h, d))
BENCH_COUNTED(RegEnumKeyExA, (HKEY k, DWORD i, LPSTR n, LPDWORD l, LPDWORD r, LPSTR c, LPDWORD cl, PFILETIME t),
              (k, i, n, l, r, c, cl, t))
BENCH_COUNTED(RegEnumKeyExW, (HKEY k, DWORD i, LPWSTR n, LPDWORD l, LPDWORD r, LPWSTR c, LPDWORD cl, PFILETIME t),
              (k, i, n, l, r, c, cl, t))
BENCH_COUNTED(RegEnumValueA, (HKEY k, DWORD i, LPSTR n, LPDWORD l, LPDWORD r, LPDWORD t, LPBYTE d, LPDWORD dl),
              (k, i, n, l, r, t, d, dl))
BENCH_COUNTED(RegEnumValueW, (HKEY k, DWORD i, LPWSTR n, LPDWORD l, LPDWORD r, LPDWORD t, LPBYTE d, LPDWORD dl),
              (k, i, n, l, r, t, d, dl))
BENCH_COUNTED(RegQueryValueExA, (HKEY k, LPCSTR n, LPDWORD r, LPDWORD t, LPBYTE d, LPDWORD dl), (k, n, r, t, d, dl))
BENCH_COUNTED(RegQueryValueExW, (HKEY k, LPCWSTR n, LPDWORD r, LPDWORD t, LPBYTE d, LPDWORD dl), (k, n, r, t, d, dl))
BENCH_COUNTED(RegSetValueExA, (HKEY k, LPCSTR n, DWORD r, DWORD t, const BYTE* d, DWORD s), (k, n, r, t, d, s))
BENCH_COUNTED(RegSetValueExW, (HKEY k, LPCWSTR n, DWORD r, DWORD t, const BYTE* d, DWORD s), (k, n, r, t, d, s))
BENCH_COUNTED(RegDeleteKeyA, (HKEY k, LPCSTR n), (k, n))
BENCH_COUNTED(RegDeleteKeyW, (HKEY k, LPCWSTR n), (k, n))
BENCH_COUNTED(RegCloseKey, (HKEY k), (k))
BENCH_COUNTED(NtDeleteKey, (HANDLE k), (k))
BENCH_COUNTED(RegFlushKey, (HKEY k), (k))
BENCH_COUNTED(RegQueryInfoKeyA,
              (HKEY k, LPSTR c, LPDWORD cl, LPDWORD r, LPDWORD sk, LPDWORD msk, LPDWORD mc, LPDWORD v, LPDWORD mvn,
               LPDWORD mvd, LPDWORD sd, PFILETIME t),
              (k, c, cl, r, sk, msk, mc, v, mvn, mvd, sd, t))
BENCH_COUNTED(RegQueryInfoKeyW,
              (HKEY k, LPWSTR c, LPDWORD cl, LPDWORD r, LPDWORD sk, LPDWORD msk, LPDWORD mc, LPDWORD v, LPDWORD mvn,
               LPDWORD mvd, LPDWORD sd, PFILETIME t),
              (k, c, cl, r, sk, msk, mc, v, mvn, mvd, sd, t))

#define BENCH_ENTRY(name) {#name, reinterpret_cast<void**>(&real##name), reinterpret_cast<void*>(&Counted##name)}
const wimzel::ImportPatch kCounted[] = {
    BENCH_ENTRY(RegOpenKeyExA),    BENCH_ENTRY(RegOpenKeyExW),    BENCH_ENTRY(RegCreateKeyExA),
    BENCH_ENTRY(RegCreateKeyExW),  BENCH_ENTRY(RegEnumKeyExA),    BENCH_ENTRY(RegEnumKeyExW),
    BENCH_ENTRY(RegEnumValueA),    BENCH_ENTRY(RegEnumValueW),    BENCH_ENTRY(RegQueryValueExA),
    BENCH_ENTRY(RegQueryValueExW), BENCH_ENTRY(RegSetValueExA),   BENCH_ENTRY(RegSetValueExW),
    BENCH_ENTRY(RegDeleteKeyA),    BENCH_ENTRY(RegDeleteKeyW),    BENCH_ENTRY(RegCloseKey),
    BENCH_ENTRY(RegFlushKey),      BENCH_ENTRY(RegQueryInfoKeyA), BENCH_ENTRY(RegQueryInfoKeyW),
    BENCH_ENTRY(NtDeleteKey)};

void CountRegistryCalls() { wimzel::PatchImportTable(kCounted); }

long RegistryCalls() { return InterlockedCompareExchange(&registryCalls, 0, 0); }

// ---- generated settings trees ----

std::string Relative(const std::string& path) { return path.substr(1); }

class TreeWriter {
public:
    explicit TreeWriter(unsigned seed, char drive) : state_(seed * 2654435761u + 1), drive_(drive) {}

    void Open(const std::string& path) {
        key_.reset();
        if (RegCreateKeyExA(HKEY_CURRENT_USER, Relative(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, key_.put(), nullptr) != ERROR_SUCCESS)
            Die("cannot create " + path);
    }
    void Put(const std::string& name, DWORD type, const std::string& data) {
        if (RegSetValueExA(key_.get(), name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                           static_cast<DWORD>(data.size())) != ERROR_SUCCESS)
            Die("cannot write " + name);
        ++written_;
    }
    void PutText(const std::string& name, const std::string& text, DWORD type = REG_SZ) {
        Put(name, type, std::string(text.c_str(), text.size() + 1));
    }
    void PutInt(const std::string& name, DWORD value) {
        Put(name, REG_DWORD, std::string(reinterpret_cast<const char*>(&value), sizeof value));
    }
    std::string Path(const std::string& tail) { return std::string(1, drive_) + ":\\Mail\\" + tail; }
    std::string Bytes(std::size_t size) {
        std::string bytes(size, '\0');
        for (char& c : bytes) c = static_cast<char>(Next());
        return bytes;
    }
    unsigned Next() {
        state_ = state_ * 1103515245u + 12345u;
        return state_ >> 8;
    }
    int Written() const { return written_; }

    // One value of the usual mix, chosen by its index: integers, binaries up to a few hundred bytes,
    // texts with and without drive-letter paths, and one in five named like window geometry.
    void PutMixed(int index) {
        const std::string n = std::to_string(index);
        static const char* const geometry[] = {"Window Left", "Top", "Width", "Height", "Maximized",
                                               "Panel Layout", "Folders Panel", "Normal Width"};
        switch (index % 10) {
        case 0: case 1: case 9: PutInt("Option " + n, Next()); break;
        case 2: Put("Data " + n, REG_BINARY, Bytes(8 + Next() % 300)); break;
        case 3: case 4: PutText("Path " + n, Path("Account " + n + "\\folder.cfg")); break;
        case 5: PutText("Name " + n, "Some setting text number " + n); break;
        case 6: PutText("Relative " + n, "Mail\\Account " + n); break;
        case 7: PutInt(std::string(geometry[Next() % 8]) + " " + n, Next() % 2000); break;
        default: Put("Finder Columns " + n, REG_BINARY, Bytes(16 + Next() % 48)); break;
        }
    }

private:
    RegKey key_;
    unsigned state_;
    char drive_;
    int written_ = 0;
};

constexpr int kValuesPerKey = 40;

// Values spread over keys three levels below Root, kValuesPerKey to a key.
void FillBranches(TreeWriter& writer, const std::string& root, int values, int& index) {
    for (int key = 0; values > 0; ++key) {
        char tail[64];
        std::snprintf(tail, sizeof tail, "\\Group %02d\\Section %d\\Item %d", key / 64, key / 8 % 8, key % 8);
        writer.Open(root + tail);
        for (int i = 0; i < kValuesPerKey && values > 0; ++i, --values) writer.PutMixed(index++);
    }
}

// A client key and a plug-in key holding Values values together, with the named path values and a
// speller tree of texts, expandable texts and integers.
int MakeSettings(int values, unsigned seed, char drive) {
    TreeWriter writer(seed, drive);
    const int client = values * 9 / 10;
    const int speller = client / 20;
    int index = 0;

    writer.Open(kClientKey);
    for (const char* name : kClientPathValues) writer.PutText(name, writer.Path(name));
    const int rest = client - writer.Written() - speller;
    for (int i = 0; i < 20; ++i) writer.PutMixed(index++);
    FillBranches(writer, kClientKey, rest - 20, index);

    for (int i = 0, left = speller; left > 0; ++i) {
        writer.Open(std::string(kSpellerKey) + "\\Language " + std::to_string(i / 4) + "\\Dictionary " +
                    std::to_string(i % 4));
        for (int j = 0; j < kValuesPerKey && left > 0; ++j, --left) {
            const std::string n = std::to_string(index++);
            if (j % 5 == 4)
                writer.PutText("Expand " + n, "%APPDATA%\\Speller\\" + n, REG_EXPAND_SZ);
            else if (j % 5 == 3)
                writer.PutInt("Option " + n, writer.Next());
            else
                writer.PutText("Dictionary " + n, writer.Path("Speller\\dict" + n + ".dic"));
        }
    }

    writer.Open(kPluginKey);
    for (const char* name : kPluginPathValues) writer.PutText(name, writer.Path(name));
    FillBranches(writer, kPluginKey, values - writer.Written(), index);
    return writer.Written();
}

// Values and keys of a tree, by walking it.
void CountTree(HKEY parent, const std::string& relative, int& keys, int& values) {
    RegKey key;
    if (RegOpenKeyExA(parent, relative.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return;
    DWORD subKeys = 0;
    DWORD valueCount = 0;
    RegQueryInfoKeyA(key.get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &valueCount, nullptr,
                     nullptr, nullptr, nullptr);
    ++keys;
    values += static_cast<int>(valueCount);
    for (DWORD i = 0; i < subKeys; ++i) {
        char name[256];
        DWORD length = sizeof name;
        if (RegEnumKeyExA(key.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
            CountTree(key.get(), name, keys, values);
    }
}

int CountValues(const std::string& path) {
    int keys = 0;
    int values = 0;
    CountTree(HKEY_CURRENT_USER, Relative(path), keys, values);
    return values;
}

bool Present(const std::string& path) {
    RegKey key;
    return RegOpenKeyExA(HKEY_CURRENT_USER, Relative(path).c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

void ClearCarriedKeys() {
    for (const std::string key : {kClientKey, kPluginKey}) {
        RegDeleteTreeA(HKEY_CURRENT_USER, Relative(key).c_str());
        RegDeleteKeyA(HKEY_CURRENT_USER, Relative(key).c_str());
        RegDeleteTreeA(HKEY_CURRENT_USER, Relative(key + BackupSuffix).c_str());
        RegDeleteKeyA(HKEY_CURRENT_USER, Relative(key + BackupSuffix).c_str());
    }
}

void WriteFile(const std::string& name, const std::string& text) {
    FileHandle file(CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                nullptr));
    DWORD written = 0;
    if (!file || !::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
        Die("cannot write " + name);
}

DWORD FileSize(const std::string& name) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    return GetFileAttributesExA(name.c_str(), GetFileExInfoStandard, &data) ? data.nFileSizeLow : 0;
}

// The plug-in list of a client with twenty plug-ins on another drive.
void WritePluginList(const std::string& folder) {
    CreateDirectoryA((folder + "Mail").c_str(), nullptr);
    std::string text = "[Plugins]\r\nCount=20\r\n";
    for (int i = 1; i <= 20; ++i)
        text += "Plugin #" + std::to_string(i) + "=E:\\Plugins\\plugin" + std::to_string(i) + ".tbp\r\n";
    WriteFile(folder + "Mail\\TBPlugIn.ini", text);
}

void DeleteFiles(const std::string& folder) {
    for (const char* prefix : {"tb", "bf"})
        for (int n = 1; n <= 5; ++n) DeleteFileA((folder + prefix + std::to_string(n) + ".reg").c_str());
    DeleteFileA((folder + SnapshotFileName()).c_str());
}

// ---- the floor: the registry work a run cannot avoid ----

// A tree walked once with its handles kept: parents before children, each with its depth.
struct FloorNode {
    RegKey key;
    std::size_t parent;
    std::wstring name;  // below the parent (for the first node, below HKEY_CURRENT_USER)
    int depth;
};

using NtDeleteKeyCall = LONG(NTAPI*)(HANDLE);

// Deletes a key through its own handle: one call, no name looked up again.
NtDeleteKeyCall NtDeleteKeyFunction() {
    static const NtDeleteKeyCall call = reinterpret_cast<NtDeleteKeyCall>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtDeleteKey")));
    return call;
}

constexpr REGSAM kFloorRights = KEY_READ | KEY_WRITE | DELETE;

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Every key of Path's tree, opened for reading, writing and deletion; one enumeration call per sub-key.
std::vector<FloorNode> FloorList(const std::string& path) {
    std::vector<FloorNode> nodes;
    FloorNode first{RegKey(), 0, Wide(Relative(path)), 0};
    if (RegOpenKeyExW(HKEY_CURRENT_USER, first.name.c_str(), 0, kFloorRights, first.key.put()) != ERROR_SUCCESS)
        return nodes;
    nodes.push_back(std::move(first));
    wchar_t name[256];
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        for (DWORD index = 0;; ++index) {
            DWORD length = 256;
            if (RegEnumKeyExW(nodes[i].key.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                break;
            FloorNode child{RegKey(), i, std::wstring(name, length), nodes[i].depth + 1};
            if (RegOpenKeyExW(nodes[i].key.get(), child.name.c_str(), 0, kFloorRights, child.key.put()) !=
                ERROR_SUCCESS)
                Die("floor: cannot open a key");
            nodes.push_back(std::move(child));
        }
    }
    return nodes;
}

// Indexes of the nodes, grouped by depth.
std::vector<std::vector<std::size_t>> Levels(const std::vector<FloorNode>& nodes) {
    std::vector<std::vector<std::size_t>> levels;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (static_cast<std::size_t>(nodes[i].depth) >= levels.size()) levels.resize(nodes[i].depth + 1);
        levels[nodes[i].depth].push_back(i);
    }
    return levels;
}

// Source's tree to a new tree at TargetPath: each key created once, each value read once (by the enumeration)
// and written once; the keys of a level and the values of all keys on a few threads. The new tree's nodes,
// open as the source's are.
std::vector<FloorNode> FloorCopy(const std::vector<FloorNode>& source, const std::string& targetPath) {
    std::vector<FloorNode> target(source.size());
    for (const auto& level : Levels(source)) {
        ForEachIndex(level.size(), [&](std::size_t j) {
            const std::size_t i = level[j];
            target[i].parent = source[i].parent;
            target[i].depth = source[i].depth;
            target[i].name = i == 0 ? Wide(Relative(targetPath)) : source[i].name;
            const HKEY parent = i == 0 ? HKEY_CURRENT_USER : target[source[i].parent].key.get();
            if (RegCreateKeyExW(parent, target[i].name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, kFloorRights,
                                nullptr, target[i].key.put(), nullptr) != ERROR_SUCCESS)
                Die("floor: cannot create a key");
        });
    }
    ForEachIndex(source.size(), [&](std::size_t i) {
        std::wstring name(16384, L'\0');
        std::string data(65536, '\0');
        for (DWORD index = 0;; ++index) {
            DWORD nameLength = static_cast<DWORD>(name.size());
            DWORD dataLength = static_cast<DWORD>(data.size());
            DWORD type = REG_NONE;
            const LONG rc = RegEnumValueW(source[i].key.get(), index, &name[0], &nameLength, nullptr, &type,
                                          reinterpret_cast<BYTE*>(&data[0]), &dataLength);
            if (rc == ERROR_NO_MORE_ITEMS) break;
            if (rc != ERROR_SUCCESS) Die("floor: cannot read a value");
            if (RegSetValueExW(target[i].key.get(), name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                               dataLength) != ERROR_SUCCESS)
                Die("floor: cannot write a value");
        }
    });
    return target;
}

// One deletion per key, through its handle, the deepest level first, each level on a few threads.
void FloorDelete(std::vector<FloorNode>& nodes) {
    const auto levels = Levels(nodes);
    for (auto level = levels.rbegin(); level != levels.rend(); ++level)
        ForEachIndex(level->size(), [&](std::size_t j) {
            InterlockedIncrement(&registryCalls);
            if (NtDeleteKeyFunction()(nodes[(*level)[j]].key.get()) != 0) Die("floor: cannot delete a key");
        });
    nodes.clear();
}

// The floor's parts, in milliseconds.
struct FloorTimes {
    double aside = 0;       // the host's tree copied to another name
    double removeHost = 0;  // the host's tree removed under its own name
    double removeRun = 0;   // the run's tree removed
    double back = 0;        // the copy copied back
    double removeCopy = 0;  // the copy removed
    long calls = 0;         // registry calls of all the parts
    double Total() const { return aside + removeHost + removeRun + back + removeCopy; }
};

// The floor of a run on the host tree at both carried keys: aside and away, the run's own tree (generated
// here, untimed) away, back and the copy away. Leaves the host tree as it found it.
FloorTimes Floor() {
    FloorTimes t;
    long calls0 = 0;
    for (const std::string key : {kClientKey, kPluginKey}) {
        const std::string copyPath = key + "_Floor";
        double start = Now();
        calls0 = RegistryCalls();
        std::vector<FloorNode> host = FloorList(key);
        std::vector<FloorNode> copy = FloorCopy(host, copyPath);
        t.aside += Now() - start;
        t.calls += RegistryCalls() - calls0;
        start = Now();
        calls0 = RegistryCalls();
        FloorDelete(host);
        t.removeHost += Now() - start;
        t.calls += RegistryCalls() - calls0;
        copy.clear();  // closed: reopened by the listing of the way back, as a later step of a run would
        start = Now();
        calls0 = RegistryCalls();
        std::vector<FloorNode> back = FloorList(copyPath);
        std::vector<FloorNode> restored = FloorCopy(back, key);
        t.back += Now() - start;
        t.calls += RegistryCalls() - calls0;
        start = Now();
        calls0 = RegistryCalls();
        FloorDelete(back);
        t.removeCopy += Now() - start;
        t.calls += RegistryCalls() - calls0;
    }
    // The run's tree, as large as the host's: generated while nothing is timed, then removed.
    const std::vector<std::string> keys{kClientKey, kPluginKey};
    for (const std::string& key : keys) {
        std::vector<FloorNode> host = FloorList(key);
        FloorCopy(host, key + "_Floor");
    }
    for (const std::string& key : keys) {
        const double start = Now();
        calls0 = RegistryCalls();
        std::vector<FloorNode> run = FloorList(key + "_Floor");
        FloorDelete(run);
        t.removeRun += Now() - start;
        t.calls += RegistryCalls() - calls0;
    }
    return t;
}

// ---- the editor's jobs, as the launcher has them run ----

// Started from this console program the editor runs longer under Wine than when the launcher starts it (most
// at the smaller size): the whole runs take the editor's times from the run itself.
void Editor(const std::string& parameters) {
    if (!RunAndWait("regedit.exe", parameters, SW_SHOWDEFAULT)) Die("regedit.exe did not start");
}

std::string ExportOf(const CarriedSet& set) { return ExportParameters(set, "/e"); }

// ---- one size, one case ----

enum Phase {
    kBackup,
    kImportCheck,
    kImport,
    kRebase,
    kLoadGeometry,
    kRotate,
    kExport,
    kCheck,
    kFlush,
    kSaveGeometry,
    kCleanUp,
    kPhases
};
const char* const kPhaseNames[kPhases] = {"backup", "import-check", "import",        "rebase",
                                          "load-geometry", "rotate", "export", "export-check",
                                          "flush",         "save-geometry", "clean-up"};
bool IsEditorPhase(int phase) { return phase == kImport || phase == kExport; }

// Samples of one case, one per repetition.
struct Samples {
    std::vector<double> phase[kPhases];
    long calls[kPhases] = {};  // registry calls of each phase, the last repetition's
    long floorCalls = 0;
    std::vector<double> floorAside, floorRemoveHost, floorRemoveRun, floorBack, floorRemoveCopy, floor;
    std::vector<double> own;       // each repetition's own total
    std::vector<double> baseline;  // each repetition's editor total
};

struct Figures {
    int values = 0;
    double phase[kPhases] = {};
    long calls[kPhases] = {};
    long floorCalls = 0;
    FloorTimes floor;    // medians of the parts; measured with host keys
    double floorTotal = 0;  // median of each repetition's floor
    double own = 0;       // median of each repetition's own total
    double baseline = 0;  // median of each repetition's editor total
    double ownLow = 0, ownHigh = 0, baselineLow = 0, baselineHigh = 0;  // the spread, for judging noise
    double Ratio() const { return baseline > 0 ? own / baseline : 0; }
};

Figures Summary(const Samples& samples, int values) {
    Figures figures;
    figures.values = values;
    for (int p = 0; p < kPhases; ++p) figures.phase[p] = Median(samples.phase[p]);
    for (int p = 0; p < kPhases; ++p) figures.calls[p] = samples.calls[p];
    figures.floorCalls = samples.floorCalls;
    figures.floor.aside = Median(samples.floorAside);
    figures.floor.removeHost = Median(samples.floorRemoveHost);
    figures.floor.removeRun = Median(samples.floorRemoveRun);
    figures.floor.back = Median(samples.floorBack);
    figures.floor.removeCopy = Median(samples.floorRemoveCopy);
    figures.floorTotal = Median(samples.floor);
    figures.own = Median(samples.own);
    figures.baseline = Median(samples.baseline);
    figures.ownLow = *std::min_element(samples.own.begin(), samples.own.end());
    figures.ownHigh = *std::max_element(samples.own.begin(), samples.own.end());
    figures.baselineLow = *std::min_element(samples.baseline.begin(), samples.baseline.end());
    figures.baselineHigh = *std::max_element(samples.baseline.begin(), samples.baseline.end());
    return figures;
}

// The files one size works on: its registry files with their generations and its snapshot.
std::vector<std::string> WorkFiles() {
    std::vector<std::string> names{SnapshotFileName()};
    for (const char* prefix : {"tb", "bf"})
        for (int n = 1; n <= 5; ++n) names.push_back(prefix + std::to_string(n) + ".reg");
    return names;
}

void CopyWorkFiles(const std::string& from, const std::string& to) {
    for (const std::string& name : WorkFiles()) {
        DeleteFileA((to + name).c_str());
        CopyFileA((from + name).c_str(), (to + name).c_str(), FALSE);
    }
}

// The bench asks nobody: a key that cannot be removed would show in the figures anyway.
class Unattended final : public UserDialogs {
public:
    void ShowStatus(const std::string&) override {}
    void ShowError(const std::string&, const std::string&) override {}
    void ShowWarning(const std::string&, const std::string&) override {}
    Choice AskRetryOrCancel(const std::string&, const std::string&) override { return Choice::NoAnswer; }
};

// One launch sequence's registry and file work around the editor's import and export, phase by phase,
// with the size's files put in place first; host trees as large as the carried ones when Host is set.
void RunOnce(const std::string& folder, const std::string& stash, int values, bool host, Samples* samples) {
    CopyWorkFiles(stash, folder);
    ClearCarriedKeys();
    const int hostValues = host ? MakeSettings(values, 7, 'D') : 0;
    // The floor on the same host tree, in the same repetition, before the launcher's phases move it.
    const FloorTimes floor = host ? Floor() : FloorTimes();
    if (host && CountValues(kClientKey) + CountValues(kPluginKey) != hostValues) Die("the floor lost values");
    double t[kPhases] = {};
    long c[kPhases] = {};
    long calls0 = 0;
    const std::string drive = LauncherDrive();
    double start = Now();
    calls0 = RegistryCalls();
    BackupKey(HKEY_CURRENT_USER, kClientKey);
    BackupKey(HKEY_CURRENT_USER, kPluginKey);
    t[kBackup] = Now() - start;
    c[kBackup] = RegistryCalls() - calls0;

    // The import's own check of both files: read, completeness, sections; a clean file needs no copy.
    start = Now();
    calls0 = RegistryCalls();
    const ImportPlan client = PlanImport(kClientSet);
    const ImportPlan plugin = PlanImport(kPluginSet);
    t[kImportCheck] = Now() - start;
    c[kImportCheck] = RegistryCalls() - calls0;
    if (client.parameters != "/s tb1.reg" || plugin.parameters != "/s bf1.reg" || !client.warning.empty() ||
        !plugin.warning.empty())
        Die("the generated files did not pass the import check as they stand");

    start = Now();
    calls0 = RegistryCalls();
    Editor(client.parameters);
    Editor(plugin.parameters);
    t[kImport] = Now() - start;
    c[kImport] = RegistryCalls() - calls0;
    // The launcher's phases must meet the whole tree, or their times mean nothing.
    if (CountValues(kClientKey) + CountValues(kPluginKey) != values) Die("the import brought too few values");

    start = Now();
    calls0 = RegistryCalls();
    RebasePluginList(folder, drive);
    for (const char* name : kClientPathValues) RebaseValue(HKEY_CURRENT_USER, kClientKey, name, drive);
    RebaseKeyTree(HKEY_CURRENT_USER, kSpellerKey, drive);
    for (const char* name : kPluginPathValues) RebaseValue(HKEY_CURRENT_USER, kPluginKey, name, drive);
    t[kRebase] = Now() - start;
    c[kRebase] = RegistryCalls() - calls0;

    start = Now();
    calls0 = RegistryCalls();
    LoadPositions();
    t[kLoadGeometry] = Now() - start;
    c[kLoadGeometry] = RegistryCalls() - calls0;

    start = Now();
    calls0 = RegistryCalls();
    RotateGenerations(kClientSet.prefix);
    RotateGenerations(kPluginSet.prefix);
    t[kRotate] = Now() - start;
    c[kRotate] = RegistryCalls() - calls0;

    // The export check: the trees listed once before the editor runs, each file read and checked after it.
    start = Now();
    calls0 = RegistryCalls();
    const std::vector<std::u16string> clientKeys = ListKeyTree(kClientKey);
    const std::vector<std::u16string> pluginKeys = ListKeyTree(kPluginKey);
    t[kCheck] = Now() - start;
    c[kCheck] = RegistryCalls() - calls0;

    start = Now();
    calls0 = RegistryCalls();
    Editor(ExportOf(kClientSet));
    Editor(ExportOf(kPluginSet));
    t[kExport] = Now() - start;
    c[kExport] = RegistryCalls() - calls0;

    start = Now();
    calls0 = RegistryCalls();
    const NameRules rules = SystemNameRules();
    // The client's export, as the check read it, stays for the snapshot.
    std::string clientExport = NoteExportTarget(folder + kClientSet.file).content;
    const bool whole = IsCompleteExport(clientExport, clientKeys, rules) &&
                       IsCompleteExport(NoteExportTarget(folder + kPluginSet.file).content, pluginKeys, rules);
    t[kCheck] += Now() - start;
    c[kCheck] += RegistryCalls() - calls0;
    if (!whole) Die("the export check refused the editor's export");

    // Each verified export made durable before the run relies on it.
    start = Now();
    if (!MakeDurable(folder + kClientSet.file) || !MakeDurable(folder + kPluginSet.file)) Die("cannot flush an export");
    t[kFlush] = Now() - start;

    start = Now();
    calls0 = RegistryCalls();
    SavePositions(clientExport);
    std::string().swap(clientExport);
    t[kSaveGeometry] = Now() - start;
    c[kSaveGeometry] = RegistryCalls() - calls0;

    start = Now();
    calls0 = RegistryCalls();
    Unattended unattended;
    RemoveKey(HKEY_CURRENT_USER, kClientKey, unattended);
    RemoveKey(HKEY_CURRENT_USER, kPluginKey, unattended);
    RestoreKey(HKEY_CURRENT_USER, kClientKey);
    RestoreKey(HKEY_CURRENT_USER, kPluginKey);
    t[kCleanUp] = Now() - start;
    c[kCleanUp] = RegistryCalls() - calls0;

    const int restored = CountValues(kClientKey) + CountValues(kPluginKey);
    if (restored != hostValues || Present(std::string(kClientKey) + BackupSuffix) ||
        Present(std::string(kPluginKey) + BackupSuffix))
        Die("host keys not restored: " + std::to_string(restored) + " of " + std::to_string(hostValues) +
            " values back");
    if (FileSize(folder + SnapshotFileName()) == 0) Die("no geometry saved");
    ClearCarriedKeys();
    CopyWorkFiles(folder, stash);
    if (!samples) return;
    double ownTotal = 0;
    double editorTotal = 0;
    for (int p = 0; p < kPhases; ++p) {
        samples->calls[p] = c[p];
        samples->phase[p].push_back(t[p]);
        (IsEditorPhase(p) ? editorTotal : ownTotal) += t[p];
    }
    samples->own.push_back(ownTotal);
    samples->baseline.push_back(editorTotal);
    if (!host) return;
    samples->floorCalls = floor.calls;
    samples->floorAside.push_back(floor.aside);
    samples->floorRemoveHost.push_back(floor.removeHost);
    samples->floorRemoveRun.push_back(floor.removeRun);
    samples->floorBack.push_back(floor.back);
    samples->floorRemoveCopy.push_back(floor.removeCopy);
    samples->floor.push_back(floor.Total());
}

// The import's own check as a share of the editor's import, in per cent.
double ImportCheckShare(const Figures& f) {
    return f.phase[kImport] > 0 ? 100 * f.phase[kImportCheck] / f.phase[kImport] : 0;
}

// The two moves: the host's keys aside, and the clean-up (the run's keys removed, the host's back).
double Moves(const Figures& f) { return f.phase[kBackup] + f.phase[kCleanUp]; }
// The floor of a case: with host keys the whole floor, without them the removal of the run's tree alone
// (measured on the host tree of the same size).
double FloorOf(const Figures& withHost, bool host) {
    return host ? withHost.floorTotal : withHost.floor.removeRun;
}

void Report(const char* title, const Figures& f, const Figures& withHost, bool host) {
    Say("%d values, %s\n", f.values, title);
    Say("  editor   ");
    for (int p = 0; p < kPhases; ++p)
        if (IsEditorPhase(p)) Say(" %s %.1f", kPhaseNames[p], f.phase[p]);
    Say("  total %.1f ms (%.1f to %.1f)\n  launcher ", f.baseline, f.baselineLow, f.baselineHigh);
    for (int p = 0; p < kPhases; ++p)
        if (!IsEditorPhase(p)) Say(" %s %.1f", kPhaseNames[p], f.phase[p]);
    Say("  total %.1f ms (%.1f to %.1f)\n", f.own, f.ownLow, f.ownHigh);
    Say("  own/editor %.3f   per value: own %.2f us, editor %.2f us\n", f.Ratio(), f.own * 1000 / f.values,
        f.baseline * 1000 / f.values);
    Say("  import check %.1f ms, %.2f %% of the editor's import\n", f.phase[kImportCheck], ImportCheckShare(f));
    Say("  registry calls:");
    long calls = 0;
    for (int p = 0; p < kPhases; ++p)
        if (!IsEditorPhase(p)) {
            Say(" %s %ld", kPhaseNames[p], f.calls[p]);
            calls += f.calls[p];
        }
    Say("  total %ld; the floor's %ld\n", calls, withHost.floorCalls);
    const double floor = FloorOf(withHost, host);
    if (host)
        Say("  floor     aside %.1f remove-host %.1f remove-run %.1f back %.1f remove-copy %.1f  total %.1f ms\n",
            f.floor.aside, f.floor.removeHost, f.floor.removeRun, f.floor.back, f.floor.removeCopy, floor);
    else
        Say("  floor     remove-run %.1f ms (measured with host keys)\n", floor);
    Say("  moves (backup + clean-up) %.1f ms, %.3f x the floor; backup %.3f x its part, clean-up %.3f x its part\n",
        Moves(f), floor > 0 ? Moves(f) / floor : 0,
        host && f.floor.aside + f.floor.removeHost > 0 ? f.phase[kBackup] / (f.floor.aside + f.floor.removeHost) : 0,
        f.phase[kCleanUp] / (host ? withHost.floor.removeRun + withHost.floor.back + withHost.floor.removeCopy
                                  : withHost.floor.removeRun));
}

// Cost per value at the larger size over cost per value at the smaller.
double Growth(const Figures& small, const Figures& large) {
    return (large.own / large.values) / (small.own / small.values);
}
double PhaseGrowth(const Figures& small, const Figures& large, int p) {
    return small.phase[p] > 0 ? (large.phase[p] / large.values) / (small.phase[p] / small.values) : 0;
}

// ---- whole launcher runs ----

// One whole run's folder: the launcher and the stand-in client, the size's registry files with their
// generations and its snapshot, and the plug-in list. All of them are laid out, each flushed, before the first
// run is timed, so that no run's flushes wait for the bench's own writes; the folders stay until tools/bench
// removes the drive's bench folder.
std::string LayOutRun(const std::string& folder, const std::string& files, const std::string& name) {
    const std::string run = folder + name + "\\";
    CreateDirectoryA(run.c_str(), nullptr);
    std::vector<std::string> laid = WorkFiles();
    for (const std::string& file : laid)
        if (!CopyFileA((files + file).c_str(), (run + file).c_str(), FALSE)) Die("cannot copy " + files + file);
    for (const char* file : {"Wimzel.exe", "TheBat.exe"}) {
        if (!CopyFileA((folder + file).c_str(), (run + file).c_str(), FALSE)) Die(std::string("cannot copy ") + file);
        laid.push_back(file);
    }
    WritePluginList(run);
    laid.push_back("Mail\\TBPlugIn.ini");
    for (const std::string& file : laid)
        if (!MakeDurable(run + file)) Die("cannot flush " + run + file);
    return run;
}

// What one whole launcher run took, from outside and by the launcher's own timestamps.
struct WholeRun {
    double elapsed = 0;                // from the bench's CreateProcess to the end of the process
    double processStart = 0;           // to the launcher's first timestamp
    double afterExit = 0;              // from the launcher's last timestamp to the end seen from outside
    std::map<std::string, double> by;  // time spent on each kind of work, as the launcher marked it
    // Each run of the editor, in the order the launcher ran them: from the launcher's call that starts it to
    // the end of its wait for the editor's process, as the launcher marked them.
    std::vector<double> editorJobs;
    int importsBeforeClient = 0;       // editor runs before the client started
    double peakWorkingSet = 0, peakPrivate = 0;  // MiB
    double Of(const char* what) const {
        const auto found = by.find(what);
        return found == by.end() ? 0.0 : found->second;
    }
    double Editor() const { return Of("editor"); }
    // The run less the client and the editor's jobs of the same run.
    double Own() const { return elapsed - Of("client") - Editor(); }
    double Ratio() const { return Editor() > 0 ? Own() / Editor() : 0; }
};

// The launcher's timestamps: each line "<counter> <what>", the first "frequency <counts a second>"; each
// interval belongs to the work marked at its start.
bool ReadTrace(const std::string& path, double bench0, WholeRun& run, double endSeen) {
    std::string text;
    if (!ReadWholeFile(path, WhileReading::OthersOnlyRead, text)) return false;
    double frequency = 0;
    double previous = -1;
    std::string previousWhat;
    bool clientSeen = false;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const std::size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        const std::string first = line.substr(0, space), what = line.substr(space + 1);
        if (first == "frequency") {
            frequency = std::atof(what.c_str());
            continue;
        }
        if (frequency <= 0) return false;
        const double ms = std::atof(first.c_str()) * 1000.0 / frequency;
        if (previous < 0) {
            run.processStart = ms - bench0;
        } else {
            run.by[previousWhat] += ms - previous;
            // Nothing marks inside an editor's run: each interval marked so is one run of it.
            if (previousWhat == "editor") {
                run.editorJobs.push_back(ms - previous);
                if (!clientSeen) ++run.importsBeforeClient;
            }
        }
        clientSeen = clientSeen || what == "client";
        previous = ms;
        previousWhat = what;
    }
    if (previous < 0) return false;
    run.afterExit = endSeen - previous;
    return true;
}

double CounterMs() {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(counter.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

// One whole run of the real launcher with the stand-in client in its folder laid out beforehand, with host
// keys as large as the carried ones when Host is set. The peaks of memory are sampled while it runs: Wine has
// no figures for a process that has ended.
WholeRun RunLauncher(const std::string& run, int values, bool host) {
    ClearCarriedKeys();
    const int hostValues = host ? MakeSettings(values, 7, 'D') : 0;
    const std::string trace = run + "trace.txt";
    SetEnvironmentVariableA("WIMZEL_TRACE", trace.c_str());

    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    std::string commandLine = "\"" + run + "Wimzel.exe\"";
    WholeRun result;
    const double start = CounterMs();
    if (!CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, run.c_str(), &startup,
                        &info))
        Die("cannot start the launcher");
    SetEnvironmentVariableA("WIMZEL_TRACE", nullptr);
    KernelHandle process(info.hProcess);
    KernelHandle thread(info.hThread);
    SIZE_T peakWorkingSet = 0;
    SIZE_T peakPrivate = 0;
    for (;;) {
        const DWORD wait = WaitForSingleObject(process.get(), 5);
        PROCESS_MEMORY_COUNTERS memory = {};
        memory.cb = sizeof memory;
        if (GetProcessMemoryInfo(process.get(), &memory, sizeof memory)) {
            peakWorkingSet = std::max(peakWorkingSet, memory.PeakWorkingSetSize);
            peakPrivate = std::max(peakPrivate, memory.PeakPagefileUsage);
        }
        if (wait == WAIT_OBJECT_0) break;
        if (CounterMs() - start > 20 * 60 * 1000.0) {
            TerminateProcess(process.get(), 99);
            Die("the launcher did not end");
        }
    }
    const double end = CounterMs();
    result.elapsed = end - start;
    result.peakWorkingSet = peakWorkingSet / 1048576.0;
    result.peakPrivate = peakPrivate / 1048576.0;
    if (!ReadTrace(trace, start, result, end)) Die("the launcher left no timestamps");
    // Two imports before the client, two exports after it: anything else is not the run being measured.
    if (result.editorJobs.size() != 4 || result.importsBeforeClient != 2)
        Die("the run ran the editor " + std::to_string(result.editorJobs.size()) + " times, " +
            std::to_string(result.importsBeforeClient) + " before the client");
    if (CountValues(kClientKey) + CountValues(kPluginKey) != hostValues)
        Die("the whole run did not restore the host keys");
    ClearCarriedKeys();
    return result;
}

// A figure over a case's runs: the median with the least and the largest.
struct Spread {
    double median = 0, low = 0, high = 0;
};

Spread SpreadOf(const std::vector<double>& samples) {
    Spread s;
    if (samples.empty()) return s;
    s.median = Median(samples);
    s.low = *std::min_element(samples.begin(), samples.end());
    s.high = *std::max_element(samples.begin(), samples.end());
    return s;
}

// A case's whole runs, summed up: medians by kind of work, and the run's own cost against the editor's jobs
// of the same run, each run's ratio taken by itself.
struct WholeFigures {
    int runs = 0;
    double elapsed = 0, processStart = 0, afterExit = 0, peakWorkingSet = 0, peakPrivate = 0;
    Spread own, editor, ratio;
    std::vector<double> ratios;  // each run's, in the order run
    double job[4] = {};  // each of the editor's jobs, in the order run
    std::map<std::string, double> by;
    double Of(const char* what) const {
        const auto found = by.find(what);
        return found == by.end() ? 0.0 : found->second;
    }
};

WholeFigures WholeSummary(const std::vector<WholeRun>& runs) {
    WholeFigures f;
    f.runs = static_cast<int>(runs.size());
    std::vector<double> elapsed, processStart, afterExit, own, editor, ratio, job[4];
    std::map<std::string, std::vector<double>> by;
    for (const WholeRun& run : runs) {
        elapsed.push_back(run.elapsed);
        processStart.push_back(run.processStart);
        afterExit.push_back(run.afterExit);
        own.push_back(run.Own());
        editor.push_back(run.Editor());
        ratio.push_back(run.Ratio());
        for (int j = 0; j < 4; ++j) job[j].push_back(run.editorJobs[j]);
        for (const auto& entry : run.by) by[entry.first];
        f.peakWorkingSet = std::max(f.peakWorkingSet, run.peakWorkingSet);
        f.peakPrivate = std::max(f.peakPrivate, run.peakPrivate);
    }
    for (auto& entry : by)
        for (const WholeRun& run : runs) entry.second.push_back(run.Of(entry.first.c_str()));
    f.elapsed = Median(elapsed);
    f.processStart = Median(processStart);
    f.afterExit = Median(afterExit);
    f.own = SpreadOf(own);
    f.editor = SpreadOf(editor);
    f.ratio = SpreadOf(ratio);
    f.ratios = ratio;
    for (int j = 0; j < 4; ++j) f.job[j] = Median(job[j]);
    for (const auto& entry : by) f.by[entry.first] = Median(entry.second);
    return f;
}

// The labels the launcher marks its work with, and what each is in the account of a whole run.
const char* const kTracedPhases[] = {"backup", "import-check", "rebase", "load-geometry", "rotate", "export-check",
                                     "save-geometry", "clean-up"};

// A case's whole runs: the own cost against the editor's jobs of the same runs, and where the own cost goes.
// In parentheses, where the bench timed them, the same work run in this process.
void ReportWhole(const char* title, int values, const WholeFigures& w, const Figures* f) {
    const double client = w.Of("client");
    Say("%d values, %s, %d whole runs: run %.1f ms, client %.1f, the editor's jobs in the same run %.1f (%.1f to "
        "%.1f): import tb %.1f, import bf %.1f, export tb %.1f, export bf %.1f",
        values, title, w.runs, w.elapsed, client, w.editor.median, w.editor.low, w.editor.high, w.job[0], w.job[1],
        w.job[2], w.job[3]);
    if (f) Say(" (timed alone %.1f)", f->baseline);
    Say("\n  own cost %.1f ms (%.1f to %.1f), own/editor %.3f (%.3f to %.3f)\n", w.own.median, w.own.low,
        w.own.high, w.ratio.median, w.ratio.low, w.ratio.high);
    Say("  each run's own/editor:");
    for (const double ratio : w.ratios) Say(" %.3f", ratio);
    Say("\n");
    Say("  outside the phases: process start %.1f, start to first status %.1f (window %.1f, stick read %.1f, "
        "cut-off check %.1f), status changes %.1f, note %.1f, stick file %.1f, hashing %.1f, client start %.1f, "
        "window around the client %.1f, end after the last phase %.1f\n",
        w.processStart, w.Of("start") + w.Of("open") + w.Of("cut-off"), w.Of("start"), w.Of("open"), w.Of("cut-off"),
        w.Of("status"), w.Of("note"), w.Of("stick"), w.Of("hashing"), w.Of("client-start"), w.Of("window"),
        w.Of("end") + w.afterExit);
    Say("  phases as the run marked them%s:", f ? " (in process)" : "");
    double traced = 0;
    for (const char* phase : kTracedPhases) {
        Say(" %s %.1f", phase, w.Of(phase));
        if (f) {
            int p = 0;
            while (p < kPhases && std::string(kPhaseNames[p]) != phase) ++p;
            Say(" (%.1f)", p < kPhases ? f->phase[p] : 0.0);
        }
        traced += w.Of(phase);
    }
    Say("  total %.1f", traced);
    if (f) Say(" (%.1f)", f->own);
    Say("\n  every mark, medians:");
    for (const auto& entry : w.by) Say(" %s %.1f", entry.first.c_str(), entry.second);
    Say("\n  peak working set %.1f MiB, peak private bytes %.1f MiB\n", w.peakWorkingSet, w.peakPrivate);
}

// What the whole runs must show: own/editor at most this, at the smaller size and the larger.
double Target(bool host, bool larger) { return host ? (larger ? 0.8 : 0.95) : (larger ? 0.4 : 0.65); }

void ReportTable(const std::vector<int>& sizes, const WholeFigures (&whole)[2][2]) {
    Say("\nwhole runs of the release, medians of %d runs each, milliseconds; own = the run less the client and the "
        "editor's four jobs of the same run\n",
        whole[0][0].runs);
    Say("%-7s %-10s %8s %10s  %-24s %7s  %s\n", "values", "host keys", "own", "editor", "own/editor (min-max)",
        "target", "result");
    for (int s = 0; s < 2; ++s)
        for (int host = 1; host >= 0; --host) {
            const WholeFigures& w = whole[host][s];
            char ratio[64];
            std::snprintf(ratio, sizeof ratio, "%.3f (%.3f-%.3f)", w.ratio.median, w.ratio.low, w.ratio.high);
            const double target = Target(host != 0, s == 1);
            Say("%-7d %-10s %8.1f %10.1f  %-24s %6.2fx  %s\n", sizes[s], host ? "as large" : "none", w.own.median,
                w.editor.median, ratio, target, w.ratio.median <= target ? "pass" : "fail");
        }
}

// ---- keeping the run's note ----

// What one run spends on its note and on the stick's file, in the order a run does it: the stick's file, the
// note begun with the facts of both registry files, each step noted with its flush, the facts after the
// exports, the stick's line and the note removed. Also the note's and the file's size at their largest.
double NoteUpkeep(const std::string& files, DWORD& noteBytes, unsigned long& stickBytes) {
    const double start = Now();
    StickFile stick;
    stick.id = NewStickId();
    WriteStickFile(files, stick);
    RunNoteData data;
    data.stick = stick.id;
    data.run = 1;
    data.folder = files;
    data.computer = ComputerName();
    data.user = UserName();
    data.started = LocalTimeText();
    for (int i = 0; i < 2; ++i) data.files[i] = FactsOfFile(files + (i == 0 ? "tb1.reg" : "bf1.reg"));
    RunNote note;
    if (!note.Begin(data)) Die("cannot write the note");
    stick.runs = 1;
    stick.underWay.push_back(StickRun{1, data.computer, data.user, data.started, {}});
    WriteStickFile(files, stick);
    for (int i = 0; i < 2; ++i)
        for (MoveStep step : {MoveStep::CopyingAside, MoveStep::DeletingSource, MoveStep::Aside}) note.Step(i, step);
    note.Session();
    note.Client(1234, 5678);
    note.Rotated();
    for (int i = 0; i < 2; ++i) {
        note.Save(i, SaveStep::Exporting);
        note.Files(i, FactsOfFile(files + (i == 0 ? "tb1.reg" : "bf1.reg")));
        note.Save(i, SaveStep::Saved);
    }
    for (int i = 0; i < 2; ++i)
        for (MoveStep step : {MoveStep::RemovingRunKey, MoveStep::CopyingBack, MoveStep::DeletingBackup,
                              MoveStep::Restored})
            note.Step(i, step);
    const double elapsed = Now() - start;
    {
        HKEY key = nullptr;
        DWORD values = 0, longestName = 0, longestData = 0;
        noteBytes = 0;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, kRunNoteKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
            RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, &longestName,
                             &longestData, nullptr, nullptr);
            for (DWORD i = 0; i < values; ++i) {
                char name[256];
                DWORD nameSize = sizeof name, dataSize = 0;
                if (RegEnumValueA(key, i, name, &nameSize, nullptr, nullptr, nullptr, &dataSize) == ERROR_SUCCESS)
                    noteBytes += nameSize + dataSize;
            }
            RegCloseKey(key);
        }
    }
    stickBytes = FileSize(files + kStickFileName);
    const double endStart = Now();
    StickFile current;
    ReadStickFile(files, current);
    current.underWay.clear();
    WriteStickFile(files, current);
    note.End();
    DeleteFileA((files + kStickFileName).c_str());
    return elapsed + (Now() - endStart);
}

}  // namespace

int main(int argc, char** argv) {
    int reps = 5;
    int runs = 10;
    std::vector<int> sizes{5000, 50000};
    bool fullRun = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--reps" && i + 1 < argc) {
            reps = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--sizes" && i + 1 < argc) {
            sizes.clear();
            for (const char* p = argv[++i]; *p;) {
                sizes.push_back(std::atoi(p));
                while (*p && *p != ',') ++p;
                if (*p == ',') ++p;
            }
        } else if (arg == "--no-full-run") {
            fullRun = false;
        } else {
            Die("unknown argument " + arg);
        }
    }
    if (sizes.size() != 2 || sizes[0] <= 0 || sizes[1] <= sizes[0]) Die("--sizes takes two growing sizes");

    // Relative file names resolve against the current directory, the editor works in the module's folder.
    CountRegistryCalls();
    const std::string folder = LauncherFolder();
    SetCurrentDirectoryA(folder.c_str());
    Say("medians of %d repetitions, milliseconds; launcher phases run in this process on drive %s\n", reps,
        LauncherDrive().c_str());

    // Each size keeps its files in a folder of its own between its repetitions.
    std::string stash[2];
    for (int s = 0; s < 2; ++s) {
        stash[s] = folder + "size-" + std::to_string(sizes[s]) + "\\";
        CreateDirectoryA(stash[s].c_str(), nullptr);
        DeleteFiles(folder);
        WritePluginList(folder);
        ClearCarriedKeys();
        if (MakeSettings(sizes[s], 1, 'E') != sizes[s]) Die("the generated tree is not of the size asked for");
        Editor(ExportOf(kClientSet));
        Editor(ExportOf(kPluginSet));
        ClearCarriedKeys();
        // Every repetition rotates all five generations, the first one too.
        for (const char* prefix : {"tb", "bf"})
            for (int n = 2; n <= 5; ++n)
                CopyFileA((std::string(prefix) + "1.reg").c_str(), (prefix + std::to_string(n) + ".reg").c_str(),
                          FALSE);
        Say("%d values: tb1.reg %lu bytes, bf1.reg %lu bytes\n", sizes[s], FileSize("tb1.reg"),
            FileSize("bf1.reg"));
        CopyWorkFiles(folder, stash[s]);
    }

    // The four cases take turns, so a busy spell of the machine falls on all of them alike; the first
    // round warms up and leaves a snapshot behind.
    Samples samples[2][2];  // [host keys][size]
    for (int rep = -1; rep < reps; ++rep)
        for (int s = 0; s < 2; ++s)
            for (int host = 0; host < 2; ++host)
                RunOnce(folder, stash[s], sizes[s], host != 0, rep < 0 ? nullptr : &samples[host][s]);

    Figures figures[2][2];
    for (int s = 0; s < 2; ++s)
        for (int host = 0; host < 2; ++host) figures[host][s] = Summary(samples[host][s], sizes[s]);
    for (int s = 0; s < 2; ++s)
        for (int host = 0; host < 2; ++host)
            Report(host ? "host keys as large, moved aside and back" : "no host keys", figures[host][s],
                   figures[1][s], host != 0);
    WholeFigures whole[2][2];
    if (fullRun) {
        // What the phases above left in the bench's folders goes to the drive first, then every run's folder
        // is laid out, each file flushed; then the runs take turns as the phases did, the first round warming up.
        for (const std::string& files : {folder, stash[0], stash[1]})
            for (const std::string& name : WorkFiles()) MakeDurable(files + name);
        std::vector<std::string> laid[2][2];  // [host keys][size], in the order run
        for (int rep = -1; rep < runs; ++rep)
            for (int s = 0; s < 2; ++s)
                for (int host = 0; host < 2; ++host)
                    laid[host][s].push_back(LayOutRun(folder, stash[s],
                                                      "run-" + std::to_string(sizes[s]) + (host ? "-host-" : "-") +
                                                          std::to_string(rep + 1)));
        Say("whole runs: %d folders laid out and flushed\n", (runs + 1) * 4);
        std::vector<WholeRun> results[2][2];
        for (int rep = -1; rep < runs; ++rep)
            for (int s = 0; s < 2; ++s)
                for (int host = 0; host < 2; ++host) {
                    WholeRun run = RunLauncher(laid[host][s][rep + 1], sizes[s], host != 0);
                    if (rep >= 0) results[host][s].push_back(std::move(run));
                }
        for (int s = 0; s < 2; ++s)
            for (int host = 0; host < 2; ++host) {
                whole[host][s] = WholeSummary(results[host][s]);
                ReportWhole(host ? "host keys as large" : "no host keys", sizes[s], whole[host][s],
                            &figures[host][s]);
            }
        std::vector<double> upkeep;
        DWORD noteBytes = 0;
        unsigned long stickBytes = 0;
        for (int rep = 0; rep < reps; ++rep) upkeep.push_back(NoteUpkeep(stash[1], noteBytes, stickBytes));
        Say("the run's note and the stick's file, in process: %.1f ms a run (hashing tb1.reg and bf1.reg of %d values "
            "twice included); the note %lu bytes of names and data, Wimzel.id %lu bytes during a run\n",
            Median(upkeep), sizes[1], static_cast<unsigned long>(noteBytes), stickBytes);
    }
    DeleteFiles(folder);
    for (const std::string& name : stash) {
        DeleteFiles(name);
        RemoveDirectoryA(name.c_str());
    }

    Say("growth per phase (cost per value at %d over %d), no host keys / host keys:", sizes[1], sizes[0]);
    for (int p = 0; p < kPhases; ++p)
        Say(" %s %.2f/%.2f", kPhaseNames[p], PhaseGrowth(figures[0][0], figures[0][1], p),
            PhaseGrowth(figures[1][0], figures[1][1], p));
    Say("\n");
    const double growthPlain = Growth(figures[0][0], figures[0][1]);
    const double growthHost = Growth(figures[1][0], figures[1][1]);
    Say("own/editor without host keys %.3f at %d, %.3f at %d; with host keys %.3f at %d, %.3f at %d; "
        "growth %.2f without, %.2f with host keys; import check %.2f %% of the editor's import at %d\n",
        figures[0][0].Ratio(), sizes[0], figures[0][1].Ratio(), sizes[1], figures[1][0].Ratio(), sizes[0],
        figures[1][1].Ratio(), sizes[1], growthPlain, growthHost, ImportCheckShare(figures[0][1]), sizes[1]);
    if (fullRun) {
        // The rest: the whole run's own cost less the two moves as timed in process, over the run's editor.
        auto rest = [&](int host, int s) {
            const WholeFigures& w = whole[host][s];
            return w.editor.median > 0 ? (w.own.median - Moves(figures[host][s])) / w.editor.median : 0;
        };
        auto moves = [&](int host, int s) {
            const double floor = FloorOf(figures[1][s], host != 0);
            return floor > 0 ? Moves(figures[host][s]) / floor : 0;
        };
        Say("ratios: whole run own/editor with host keys %.3f at %d, %.3f at %d; without %.3f, %.3f; moves/floor "
            "with host keys %.3f, %.3f, without %.3f, %.3f; rest/editor with host keys %.3f, %.3f, without %.3f, "
            "%.3f\n",
            whole[1][0].ratio.median, sizes[0], whole[1][1].ratio.median, sizes[1], whole[0][0].ratio.median,
            whole[0][1].ratio.median, moves(1, 0), moves(1, 1), moves(0, 0), moves(0, 1), rest(1, 0), rest(1, 1),
            rest(0, 0), rest(0, 1));
        ReportTable(sizes, whole);
    }
    return 0;
}
