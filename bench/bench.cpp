// The launcher's own cost next to the registry editor's on large settings trees. Run by tools/bench from
// W:\bench\ in a Wine prefix of its own: it fills the carried keys of that prefix's registry.
//   wimzel_bench [--reps R] [--sizes 5000,50000] [--no-full-run]
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/handle.h"
#include "support/process.h"
#include "transfer/keys.h"
#include "transfer/positions.h"
#include "transfer/rebase.h"
#include "transfer/regfiles.h"
#include "transfer/run_note.h"
#include "transfer/safekeeping.h"
#include "transfer/stick_id.h"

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

// ---- the editor's jobs, as the launcher has them run ----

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
    std::vector<double> own;       // each repetition's own total
    std::vector<double> baseline;  // each repetition's editor total
};

struct Figures {
    int values = 0;
    double phase[kPhases] = {};
    double own = 0;       // median of each repetition's own total
    double baseline = 0;  // median of each repetition's editor total
    double ownLow = 0, ownHigh = 0, baselineLow = 0, baselineHigh = 0;  // the spread, for judging noise
    double Ratio() const { return baseline > 0 ? own / baseline : 0; }
};

Figures Summary(const Samples& samples, int values) {
    Figures figures;
    figures.values = values;
    for (int p = 0; p < kPhases; ++p) figures.phase[p] = Median(samples.phase[p]);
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
    double t[kPhases] = {};
    const std::string drive = LauncherDrive();
    double start = Now();
    BackupKey(HKEY_CURRENT_USER, kClientKey);
    BackupKey(HKEY_CURRENT_USER, kPluginKey);
    t[kBackup] = Now() - start;

    // The import's own check of both files: read, completeness, sections; a clean file needs no copy.
    start = Now();
    const ImportPlan client = PlanImport(kClientSet);
    const ImportPlan plugin = PlanImport(kPluginSet);
    t[kImportCheck] = Now() - start;
    if (client.parameters != "/s tb1.reg" || plugin.parameters != "/s bf1.reg" || !client.warning.empty() ||
        !plugin.warning.empty())
        Die("the generated files did not pass the import check as they stand");

    start = Now();
    Editor(client.parameters);
    Editor(plugin.parameters);
    t[kImport] = Now() - start;
    // The launcher's phases must meet the whole tree, or their times mean nothing.
    if (CountValues(kClientKey) + CountValues(kPluginKey) != values) Die("the import brought too few values");

    start = Now();
    RebasePluginList(folder, drive);
    for (const char* name : kClientPathValues) RebaseValue(HKEY_CURRENT_USER, kClientKey, name, drive);
    RebaseKeyTree(HKEY_CURRENT_USER, kSpellerKey, drive);
    for (const char* name : kPluginPathValues) RebaseValue(HKEY_CURRENT_USER, kPluginKey, name, drive);
    t[kRebase] = Now() - start;

    start = Now();
    LoadPositions();
    t[kLoadGeometry] = Now() - start;

    start = Now();
    RotateGenerations(kClientSet.prefix);
    RotateGenerations(kPluginSet.prefix);
    t[kRotate] = Now() - start;

    // The export check: the trees listed once before the editor runs, each file read and checked after it.
    start = Now();
    const std::vector<std::u16string> clientKeys = ListKeyTree(kClientKey);
    const std::vector<std::u16string> pluginKeys = ListKeyTree(kPluginKey);
    t[kCheck] = Now() - start;

    start = Now();
    Editor(ExportOf(kClientSet));
    Editor(ExportOf(kPluginSet));
    t[kExport] = Now() - start;

    start = Now();
    const NameRules rules = SystemNameRules();
    const bool whole = IsCompleteExport(NoteExportTarget(folder + kClientSet.file).content, clientKeys, rules) &&
                       IsCompleteExport(NoteExportTarget(folder + kPluginSet.file).content, pluginKeys, rules);
    t[kCheck] += Now() - start;
    if (!whole) Die("the export check refused the editor's export");

    // Each verified export made durable before the run relies on it.
    start = Now();
    if (!MakeDurable(folder + kClientSet.file) || !MakeDurable(folder + kPluginSet.file)) Die("cannot flush an export");
    t[kFlush] = Now() - start;

    start = Now();
    SavePositions();
    t[kSaveGeometry] = Now() - start;

    start = Now();
    Unattended unattended;
    RemoveKey(HKEY_CURRENT_USER, kClientKey, unattended);
    RemoveKey(HKEY_CURRENT_USER, kPluginKey, unattended);
    RestoreKey(HKEY_CURRENT_USER, kClientKey);
    RestoreKey(HKEY_CURRENT_USER, kPluginKey);
    t[kCleanUp] = Now() - start;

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
        samples->phase[p].push_back(t[p]);
        (IsEditorPhase(p) ? editorTotal : ownTotal) += t[p];
    }
    samples->own.push_back(ownTotal);
    samples->baseline.push_back(editorTotal);
}

// The import's own check as a share of the editor's import, in per cent.
double ImportCheckShare(const Figures& f) {
    return f.phase[kImport] > 0 ? 100 * f.phase[kImportCheck] / f.phase[kImport] : 0;
}

void Report(const char* title, const Figures& f) {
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
}

// Cost per value at the larger size over cost per value at the smaller.
double Growth(const Figures& small, const Figures& large) {
    return (large.own / large.values) / (small.own / small.values);
}

// ---- peak memory of a whole launcher run ----

bool CopyBeside(const std::string& from, const std::string& to, const char* name) {
    return CopyFileA((from + name).c_str(), (to + name).c_str(), FALSE) != 0;
}

double FullRun(const std::string& folder, const std::string& files, int values) {
    const std::string run = folder + "full\\";
    CreateDirectoryA(run.c_str(), nullptr);
    DeleteFiles(run);
    for (const char* name : {"Wimzel.exe", "TheBat.exe"})
        if (!CopyBeside(folder, run, name)) Die(std::string("cannot copy ") + name);
    for (const char* name : {"tb1.reg", "bf1.reg"})
        if (!CopyBeside(files, run, name)) Die(std::string("cannot copy ") + name);
    WritePluginList(run);
    ClearCarriedKeys();
    const int hostValues = MakeSettings(values, 7, 'D');

    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    std::string commandLine = "\"" + run + "Wimzel.exe\"";
    const double start = Now();
    if (!CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, run.c_str(), &startup,
                        &info))
        Die("cannot start the launcher");
    KernelHandle process(info.hProcess);
    KernelHandle thread(info.hThread);
    // Wine has no memory figures for a process that has ended: the peaks are sampled while it runs.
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
        if (Now() - start > 20 * 60 * 1000.0) {
            TerminateProcess(process.get(), 99);
            Die("the launcher did not end");
        }
    }
    const double elapsed = Now() - start;
    const int restored = CountValues(kClientKey) + CountValues(kPluginKey);
    Say("full launcher run, %d values and host keys of the same size: %.0f ms with the stand-in client, "
        "peak working set %.1f MiB, peak private bytes %.1f MiB%s\n",
        values, elapsed, peakWorkingSet / 1048576.0, peakPrivate / 1048576.0,
        restored == hostValues ? "" : "  (host keys NOT restored)");
    ClearCarriedKeys();
    return elapsed;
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
    stick.underWay.push_back(StickRun{1, data.computer, data.user, data.started});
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
    std::vector<int> sizes{5000, 50000};
    bool fullRun = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--reps" && i + 1 < argc) {
            reps = std::max(1, std::atoi(argv[++i]));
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
        for (int host = 0; host < 2; ++host) {
            figures[host][s] = Summary(samples[host][s], sizes[s]);
            Report(host ? "host keys as large, moved aside and back" : "no host keys", figures[host][s]);
        }
    if (fullRun) {
        const double run = FullRun(folder, stash[1], sizes[1]);
        std::vector<double> upkeep;
        DWORD noteBytes = 0;
        unsigned long stickBytes = 0;
        for (int rep = 0; rep < reps; ++rep) upkeep.push_back(NoteUpkeep(stash[1], noteBytes, stickBytes));
        Say("the run's note and the stick's file: %.1f ms a run (hashing tb1.reg and bf1.reg of %d values twice "
            "included), %.2f%% of the full run; the note %lu bytes of names and data, Wimzel.id %lu bytes during a "
            "run\n",
            Median(upkeep), sizes[1], 100.0 * Median(upkeep) / run, static_cast<unsigned long>(noteBytes), stickBytes);
    }
    DeleteFiles(folder);
    for (const std::string& name : stash) {
        DeleteFiles(name);
        RemoveDirectoryA(name.c_str());
    }

    const double growthPlain = Growth(figures[0][0], figures[0][1]);
    const double growthHost = Growth(figures[1][0], figures[1][1]);
    Say("own/editor without host keys %.3f at %d, %.3f at %d; with host keys %.3f at %d, %.3f at %d; "
        "growth %.2f without, %.2f with host keys; import check %.2f %% of the editor's import at %d\n",
        figures[0][0].Ratio(), sizes[0], figures[0][1].Ratio(), sizes[1], figures[1][0].Ratio(), sizes[0],
        figures[1][1].Ratio(), sizes[1], growthPlain, growthHost, ImportCheckShare(figures[0][1]), sizes[1]);
    return 0;
}
