// Whole launcher runs under faults, with the stand-in client on Wine's real registry and files: each
// scenario ends with the host's own keys as they were and says whether the carried settings were saved.
// The suite prints one table of all scenarios it ran.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cctype>
#include <cstdio>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "shell/status_window.h"
#include "support/errors.h"
#include "support/user_texts.h"
#include "tests/kit/kit.h"
#include "tests/kit/regtree.h"

namespace {

const std::string kClient = "\\Software\\RIT\\The Bat!";
const std::string kPlugin = "\\Software\\Bayes Filter Plugin";
const std::string kBackup = "_Wimzel_Backup";
const char kSnapshot[] = "Pos_1024x768.wzl";

using kit::Answer;
using kit::AwaitAll;
using kit::ClientRuns;
using kit::Dword;
using kit::ExportText;
using kit::Launcher;
using kit::SeenBox;
using kit::Text;

// ---------------------------------------------------------------------------------------------------
// Host keys and carried files

enum class Host {
    None,
    Plain,
    EveryKind,
    LeftoverBackup,
    Unmovable,          // the host's client key holds a sub-key that can be listed but not opened
    UnmovableLeftover,  // such a key left aside by an interrupted run, nothing live
};

// Paths that qualify for rebasing: live during a run, they would be rewritten.
void WritePlainHost(const std::string& client, const std::string& plugin) {
    kit::SetValue(client, "HostSignature", REG_SZ, Text("host's own"));
    kit::SetValue(client, "EXE path", REG_SZ, Text("C:\\Program Files\\The Bat!\\TheBat.exe"));
    kit::SetValue(client + "\\Speller", "Dictionary", REG_SZ, Text("C:\\Dict\\host.dic"));
    kit::SetValue(plugin, "DatabasePath", REG_SZ, Text("C:\\Bayes\\host"));
    kit::SetValue(plugin, "HostThreshold", REG_DWORD, Dword(5));
}

void WriteHost(Host host) {
    if (host == Host::None) return;
    if (host == Host::Unmovable || host == Host::UnmovableLeftover) {
        const std::string client = host == Host::Unmovable ? kClient : kClient + kBackup;
        WritePlainHost(client, kPlugin);
        kit::SetValue(client + "\\A", "Before", REG_SZ, Text("copied first"));
        regtree::MakeDanglingLink(client, "Broken");
        return;
    }
    if (host == Host::LeftoverBackup) {
        // An interrupted run left the host's keys aside and its own settings live.
        WritePlainHost(kClient + kBackup, kPlugin + kBackup);
        kit::SetValue(kClient, "Stale", REG_SZ, Text("interrupted run"));
        kit::SetValue(kPlugin, "Stale", REG_SZ, Text("interrupted run"));
        return;
    }
    WritePlainHost(kClient, kPlugin);
    if (host != Host::EveryKind) return;
    std::string large;
    for (int i = 0; i < 5000; ++i) large += static_cast<char>(i * 31);
    kit::SetValue(kClient, "", REG_SZ, Text("default value"));
    kit::SetValue(kClient, "Empty Text", REG_SZ, "");
    kit::SetValue(kClient, "Expandable", REG_EXPAND_SZ, Text("%TEMP%\\x"));
    kit::SetValue(kClient, "Minus One", REG_DWORD, Dword(-1));
    kit::SetValue(kClient, "Quad", REG_QWORD, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
    kit::SetValue(kClient, "Empty Binary", REG_BINARY, "");
    kit::SetValue(kClient, "Large Binary", REG_BINARY, large);
    kit::SetValue(kClient, "Lines", REG_MULTI_SZ, std::string("one\0two\0\0", 9));
    kit::SetValue(kClient, "None Kind", REG_NONE, "\x07\x00");
    kit::SetValue(kClient, "Window Left", REG_DWORD, Dword(999));  // host geometry stays out of the snapshot
    kit::SetValue(kClient + "\\Windows", "Panel Layout", REG_BINARY, "\x09\x09");
    kit::SetValue(kClient + "\\Speller\\Deep\\Deeper", "Rules", REG_SZ, Text("D:\\rules"));
    regtree::SetWide(kClient, L"Gr\u00fc\u00dfe \u4e2d\u6587", REG_SZ, std::string("x\0y\0\0\0", 6));
    regtree::SetWide(kPlugin + "\\Journal", L"\u0416", REG_BINARY, "\x01");
}

const char kCarriedClient[] = "REGEDIT4\r\n\r\n"
                              "[HKEY_CURRENT_USER\\Software\\RIT\\The Bat!]\r\n"
                              "\"Carried\"=\"from the stick\"\r\n"
                              "\"EXE path\"=\"E:\\\\TheBat\\\\TheBat.exe\"\r\n\r\n"
                              "[HKEY_CURRENT_USER\\Software\\RIT\\The Bat!\\Speller]\r\n"
                              "\"Dictionary\"=\"E:\\\\Dict\\\\de.dic\"\r\n\r\n";
const char kCarriedPlugin[] = "REGEDIT4\r\n\r\n"
                              "[HKEY_CURRENT_USER\\Software\\Bayes Filter Plugin]\r\n"
                              "\"Carried\"=\"from the stick\"\r\n"
                              "\"DatabasePath\"=\"E:\\\\Bayes\\\\db\"\r\n\r\n";

void SetLastWrite(const std::string& path, WORD year) {
    SYSTEMTIME local = {};
    local.wYear = year;
    local.wMonth = 3;
    local.wDay = 4;
    FILETIME stamp;
    SystemTimeToFileTime(&local, &stamp);
    HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    SetFileTime(file, nullptr, nullptr, &stamp);
    CloseHandle(file);
}

// Moves a file's last-write time Seconds away from now: ahead of this machine's clock, or just behind it.
void StampFromNow(const std::string& path, int64_t seconds) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER ticks;
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    ticks.QuadPart += static_cast<ULONGLONG>(seconds * 10000000);
    FILETIME stamp{ticks.LowPart, ticks.HighPart};
    HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    SetFileTime(file, nullptr, nullptr, &stamp);
    CloseHandle(file);
}

// Starts ending the Windows session as a logoff does: Wine's own end-of-session tool asks every window in
// turn. The handle of that tool's process, or null.
HANDLE StartEndingTheSession() {
    char system[MAX_PATH] = {};
    GetSystemDirectoryA(system, MAX_PATH);
    const std::string program = std::string(system) + "\\wineboot.exe";
    std::string commandLine = "\"" + program + "\" --end-session";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info))
        return nullptr;
    CloseHandle(info.hThread);
    return info.hProcess;
}

// The process id the stand-in client wrote once its window was up.
DWORD ClientWindowProcess(const std::string& folder) {
    const std::string text = kit::ReadFileBytes(folder + "client-window.txt");
    return text.empty() ? 0 : static_cast<DWORD>(std::stoul(text));
}

// ---------------------------------------------------------------------------------------------------
// What the launchers showed

std::string Shortened(const std::string& text) { return text.size() > 70 ? text.substr(0, 67) + "..." : text; }

std::string BoxTag(const SeenBox& seen) {
    namespace t = wimzel::texts;
    const std::string& text = seen.box.text;
    if (text == std::string(t::kAlreadyRunning) + "\r" + t::kNothingChanged) {
        std::string wrong;
        if (seen.box.caption != t::kAppTitle) wrong += " caption " + seen.box.caption;
        if (!seen.box.ownerClass.empty()) wrong += " owner " + seen.box.ownerClass;
        if (!seen.warningIcon) wrong += " no warning icon";
        if (!seen.okOnly) wrong += " not OK alone";
        return "already-running box" + (wrong.empty() ? "" : " with" + wrong);
    }
    if (text.rfind(t::kImportFailedClient, 0) == 0 || text.rfind(t::kImportFailedPlugin, 0) == 0)
        return "import error box";
    if (text.rfind(t::kExportFailedClient, 0) == 0 || text.rfind(t::kExportFailedPlugin, 0) == 0)
        return "export warning";
    const std::string noWholeOlder = wimzel::FormatMessageText(t::kDamagedNoWholeOlder, "tb1.reg");
    if (text.rfind(noWholeOlder, 0) == 0)
        return text.size() == noWholeOlder.size() ? "damaged-file box" : "damaged-file box with entries outside";
    if (seen.box.ownerClass == wimzel::TfrmWimzel::kApplicationClass) return "error box: " + Shortened(text);
    return "box: " + Shortened(text);
}

template <typename Condition>
bool WaitUntil(Condition condition, int timeoutMs = 60000) {
    for (int waited = 0; waited < timeoutMs; waited += 50, Sleep(50))
        if (condition()) return true;
    return condition();
}

// ---------------------------------------------------------------------------------------------------
// One scenario's stage: the launcher folder, the host's keys as they were, and what each step showed

class Stage {
public:
    Stage(const std::string& folder, Host host) : folder_(folder) {
        WriteHost(host);
        for (const std::string& key : {kClient, kPlugin}) {
            const bool aside = regtree::KeyExists(key + kBackup);
            hostKeys_ += regtree::WideDump(aside ? key + kBackup : key) + "--\n";
        }
    }

    const std::string& folder() const { return folder_; }
    std::string Read(const std::string& file) const { return kit::ReadFileBytes(folder_ + file); }
    // Files come from an earlier session: aged, so only a fresh export passes for written.
    void Write(const std::string& file, const std::string& bytes) const {
        const size_t slash = file.find('\\');
        if (slash != std::string::npos) CreateDirectoryA((folder_ + file.substr(0, slash)).c_str(), nullptr);
        kit::WriteFileBytes(folder_ + file, bytes);
        SetLastWrite(folder_ + file, 2020);
    }
    void AgeFiles() const {
        for (const char* file : {"tb1.reg", "bf1.reg", kSnapshot}) SetLastWrite(folder_ + file, 2021);
    }

    // The client records itself, writes Tag as this session's setting in both keys, moves a window, then
    // carries out Extra.
    void ClientSession(const std::string& tag, std::vector<std::string> extra = {}) {
        session_ = tag;
        std::vector<std::string> actions;
        if (!tag.empty()) {
            for (const std::string& key : {kClient, kPlugin})
                actions.push_back("set|" + key + "|Session|1|" + kit::ToHex(Text(tag)));
            actions.push_back("set|" + kClient + "|Window Left|4|" + kit::ToHex(Dword(77)));
        }
        actions.insert(actions.end(), extra.begin(), extra.end());
        kit::WriteClientActions(folder_, actions);
    }
    void CarriedFiles(bool carried) { carried_ = carried; }
    // The setting the last session leaves in both keys, when the client writes it later than at its start.
    void ExpectSession(const std::string& tag) { session_ = tag; }
    void StampFromNow(const std::string& file, int64_t seconds) const { ::StampFromNow(folder_ + file, seconds); }
    // The registry editor beside the launcher logs its calls and cuts the export of File short.
    void EditorCutsShort(const std::string& file) const {
        CopyFileA((kit::BuildFolder() + "regedit-logger.exe").c_str(), (folder_ + "regedit.exe").c_str(), FALSE);
        kit::WriteFileBytes(folder_ + "regedit-truncate.txt", file);
    }

    // The client opens its window; once it is up the session ends. Unless the client ignores the end, Wine's
    // end-of-session tool must finish by itself: no end-task dialog waits for a click.
    void RunEndingTheSession(bool clientIgnoresTheEnd = false) {
        const std::string note = "session ended";
        const int before = ClientRuns(folder_);
        DeleteFileA((folder_ + "client-window.txt").c_str());
        Launcher launcher(folder_);
        const bool up = WaitUntil([&] { return ClientWindowProcess(folder_) != 0; });
        const DWORD client = ClientWindowProcess(folder_);
        const HANDLE ending = up ? StartEndingTheSession() : nullptr;
        std::printf("session end: the %s is asked first\n", launcher.ProcessId() < client ? "launcher" : "client");
        // Wine asks process after process in the order of their ids. Asked first, the launcher passes the end on
        // to the client and waits at most 30 seconds for it; asked first, a client that ignores the end holds
        // up the system's tool. Either way, a client still there after 40 seconds is ended, as the system would.
        WaitUntil([&] { return !launcher.Running(); }, 40000);
        if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, client)) {
            TerminateProcess(process, 0);
            WaitForSingleObject(process, 10000);
            CloseHandle(process);
        }
        const bool launcherEnded = WaitUntil([&] { return !launcher.Running(); }, 60000);
        // Without a click on an end-task dialog, the tool finishes by itself.
        const bool ended = ending && WaitForSingleObject(ending, 60000) == WAIT_OBJECT_0;
        if (ending) {
            TerminateProcess(ending, 1);
            CloseHandle(ending);
        }
        AwaitAll({&launcher});
        std::string after;
        if (!up) after += ", client window never came";
        // Asked before the launcher, a client that ignores the end holds up Wine's tool until the system ends the
        // client, whatever the launcher does; that tool then does not always come to its end (it crashes).
        if (!ended && !clientIgnoresTheEnd) after += ", end-task dialog waited";
        if (!launcherEnded) after += ", launcher did not end";
        Record({&launcher}, before, note, after);
    }

    // One step: the launchers it started, told as "client ran, <boxes>".
    void Record(const std::vector<Launcher*>& launchers, int runsBefore, const std::string& note = "",
                const std::string& after = "") {
        std::vector<std::string> tags;
        for (const Launcher* launcher : launchers) {
            for (const SeenBox& seen : launcher->boxes) tags.push_back(BoxTag(seen));
            if (!launcher->started()) tags.push_back("launcher not started");
            else if (launcher->timedOut) tags.push_back("launcher hung");
            else if (launcher->killed) tags.push_back("launcher killed");
            else if (launcher->ExitCode() != 0) tags.push_back("exit " + std::to_string(launcher->ExitCode()));
        }
        std::sort(tags.begin(), tags.end());
        std::string step = note.empty() ? "" : note + ", ";
        step += ClientRuns(folder_) > runsBefore ? "client ran" : "client not run";
        step += tags.empty() ? ", no box" : "";
        for (const std::string& tag : tags) step += ", " + tag;
        step += after;
        outcome_ += (outcome_.empty() ? "" : " / ") + step;
        // Whatever went wrong, the host's keys are never lost: in place, or whole under their backup names.
        EXPECT_TRUE(HostKeysKept()) << "after: " << step;
    }

    // A whole run of one launcher, answering its boxes.
    void Run(const Answer& answer = {}) {
        const int before = ClientRuns(folder_);
        Launcher launcher(folder_);
        AwaitAll({&launcher}, answer);
        Record({&launcher}, before);
    }

    bool HostKeysIdentical() const {
        std::string now;
        for (const std::string& key : {kClient, kPlugin}) now += regtree::WideDump(key) + "--\n";
        return now == hostKeys_ && !regtree::KeyExists(kClient + kBackup) && !regtree::KeyExists(kPlugin + kBackup);
    }
    bool HostKeysKept() const {
        std::string kept;
        for (const std::string& key : {kClient, kPlugin}) {
            const bool aside = regtree::KeyExists(key + kBackup);
            kept += regtree::WideDump(aside ? key + kBackup : key) + "--\n";
        }
        return kept == hostKeys_;
    }
    // The carried files hold what came from the stick, rebased to W:, and the last session's setting.
    bool CarriedSettingsSaved() const {
        const std::string client = ExportText(Read("tb1.reg"));
        const std::string plugin = ExportText(Read("bf1.reg"));
        std::vector<std::pair<const std::string*, std::string>> lines;
        if (carried_) {
            lines.push_back({&client, "\"Carried\"=\"from the stick\""});
            lines.push_back({&client, "\"EXE path\"=\"W:\\\\TheBat\\\\TheBat.exe\""});
            lines.push_back({&plugin, "\"Carried\"=\"from the stick\""});
            lines.push_back({&plugin, "\"DatabasePath\"=\"W:\\\\Bayes\\\\db\""});
        }
        if (!session_.empty()) {
            lines.push_back({&client, "\"Session\"=\"" + session_ + "\""});
            lines.push_back({&plugin, "\"Session\"=\"" + session_ + "\""});
        }
        for (const auto& line : lines)
            if (line.first->find(line.second) == std::string::npos) return false;
        return !lines.empty();
    }
    const std::string& outcome() const { return outcome_; }

private:
    std::string folder_;
    std::string hostKeys_;
    std::string session_;
    std::string outcome_;
    bool carried_ = false;
};

// Prepares the usual start: host keys, carried files from the stick, one session of the client.
void CarriedStart(Stage& stage, const std::string& session) {
    stage.Write("tb1.reg", kCarriedClient);
    stage.Write("bf1.reg", kCarriedPlugin);
    stage.CarriedFiles(true);
    stage.ClientSession(session);
}


// What a second launcher could have changed: the carried keys, their backups and the folder's files.
std::string World(const std::string& folder) {
    std::string world;
    for (const std::string& key : {kClient, kPlugin, kClient + kBackup, kPlugin + kBackup})
        world += key + "\n" + regtree::WideDump(key);
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((folder + "*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return world;
    do {
        world += std::string(data.cFileName) + "|" + std::to_string(data.ftLastWriteTime.dwLowDateTime) + "|" +
                 std::to_string(data.nFileSizeLow) + "|" + kit::ReadFileBytes(folder + data.cFileName) + "\n";
    } while (FindNextFileA(find, &data));
    FindClose(find);
    return world;
}

std::string Garbage(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes;
    while (bytes.size() < size) {
        const char c = static_cast<char>(random() % 255 + 1);  // no NUL: that would end the text early
        bytes += c;
    }
    return bytes;
}

// ---------------------------------------------------------------------------------------------------
// The scenarios

struct Scenario {
    const char* name;  // what the scenario checks
    const char* expected;
    bool hostIdentical;
    bool settingsSaved;
    Host host;
    std::function<void(Stage&)> play;
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

const Scenario kScenarios[] = {
    {"first run on a clean host: both keys exported, nothing left in the registry", "client ran, no box", true,
     true, Host::None,
     [](Stage& s) {
         s.ClientSession("first");
         s.Run();
         EXPECT_EQ(s.Read(kSnapshot), kClient + "|Window Left|77\r\n");
     }},
    {"second run carries the first run's settings, generations and geometry",
     "client ran, no box / client ran, no box", true, true, Host::Plain,
     [](Stage& s) {
         s.ClientSession("first");
         s.Run();
         const std::string firstClient = s.Read("tb1.reg"), firstPlugin = s.Read("bf1.reg");
         s.AgeFiles();
         s.ClientSession("second", {"set|" + kClient + "|Window Left|4|" + kit::ToHex(Dword(78))});
         s.Run();
         const std::string seen = kit::ReadClientRecord(s.folder())["client"] +
                                  kit::ReadClientRecord(s.folder())["plugin"];
         for (const std::string& line : {kClient + "|Session|1|" + kit::ToHex(Text("first")),
                                         kPlugin + "|Session|1|" + kit::ToHex(Text("first")),
                                         kClient + "|Window Left|4|" + kit::ToHex(Dword(77))})
             EXPECT_NE(seen.find("value|" + line + "\n"), std::string::npos) << line << " not seen in\n" << seen;
         EXPECT_EQ(s.Read("tb2.reg"), firstClient);
         EXPECT_EQ(s.Read("bf2.reg"), firstPlugin);
         EXPECT_EQ(s.Read(kSnapshot), kClient + "|Window Left|78\r\n");
     }},
    {"host keys with every value kind and deep sub-keys come back bit for bit, never seen by the client",
     "client ran, no box", true, true, Host::EveryKind,
     [](Stage& s) {
         CarriedStart(s, "every kind");
         s.Run();
         const std::string seen = kit::ReadClientRecord(s.folder())["client"];
         EXPECT_EQ(seen.find("HostSignature"), std::string::npos) << seen;
         EXPECT_EQ(s.Read(kSnapshot), kClient + "|Window Left|77\r\n");
     }},
    {"leftover backup from an interrupted run: the older backup comes back, the stale key goes",
     "client ran, no box", true, true, Host::LeftoverBackup, [](Stage& s) {
         CarriedStart(s, "after interruption");
         s.Run();
     }},
    {"launcher killed while the client runs, then run again: host keys back, second session saved",
     "client ran, launcher killed / client ran, no box", true, true, Host::Plain,
     [](Stage& s) {
         CarriedStart(s, "");
         s.ClientSession("killed", {"touch|client-waiting", "waitfile|go", "touch|client-done"});
         const int before = ClientRuns(s.folder());
         {
             Launcher launcher(s.folder());
             ASSERT_TRUE(WaitUntil([&] { return kit::PathExists(s.folder() + "client-waiting"); }));
             launcher.Kill();
             s.Record({&launcher}, before);
         }
         kit::WriteFileBytes(s.folder() + "go", "");
         ASSERT_TRUE(WaitUntil([&] { return kit::PathExists(s.folder() + "client-done"); }));
         Sleep(500);  // the client's own end
         s.ClientSession("after the kill");
         s.Run();
     }},
    {"client exits at once with an error code: the run completes", "client ran, no box", true, true, Host::Plain,
     [](Stage& s) {
         CarriedStart(s, "");
         s.ClientSession("", {"exit|3"});
         s.Run();
     }},
    {"client missing: the run goes on as if it had ended", "client not run, no box", true, true, Host::Plain,
     [](Stage& s) {
         DeleteFileA((s.folder() + "TheBat.exe").c_str());
         CarriedStart(s, "");
         s.Run();
     }},
    {"second launcher while the client runs: its box, nothing changed; the first run completes",
     "second launcher, client not run, already-running box, changed nothing / client ran, no box", true, true,
     Host::Plain,
     [](Stage& s) {
         CarriedStart(s, "");
         s.ClientSession("first of two", {"touch|client-waiting", "waitfile|go"});
         const int before = ClientRuns(s.folder());
         Launcher first(s.folder());
         ASSERT_TRUE(WaitUntil([&] { return kit::PathExists(s.folder() + "client-waiting"); }));
         const std::string world = World(s.folder());
         const int during = ClientRuns(s.folder());
         Launcher second(s.folder());
         AwaitAll({&second});
         const bool unchanged = World(s.folder()) == world;
         s.Record({&second}, during, "second launcher", unchanged ? ", changed nothing" : ", changed the world");
         kit::WriteFileBytes(s.folder() + "go", "");
         AwaitAll({&first});
         s.Record({&first}, before);
     }},
    {"two launchers started together: one runs the sequence, the other shows its box",
     "client ran, already-running box", true, true, Host::Plain,
     [](Stage& s) {
         CarriedStart(s, "together");
         const int before = ClientRuns(s.folder());
         Launcher one(s.folder()), two(s.folder());
         AwaitAll({&one, &two});
         s.Record({&one, &two}, before);
         EXPECT_EQ(ClientRuns(s.folder()) - before, 1);
         EXPECT_EQ(one.ExitCode(), 0u);
         EXPECT_EQ(two.ExitCode(), 0u);
     }},
    {"registry editor missing: import error box, host keys back before the launcher ends",
     "client not run, import error box / client ran, no box", true, true, Host::Plain,
     [](Stage& s) {
         CarriedStart(s, "after the editor came back");
         {
             kit::EditorRemoved removed;
             s.Run();
         }
         EXPECT_TRUE(s.HostKeysIdentical());
         EXPECT_EQ(s.Read("tb1.reg"), kCarriedClient);
         EXPECT_FALSE(kit::PathExists(s.folder() + "tb2.reg"));
         s.Run();
     }},
    {"export cannot be written, the user clears the drive and retries: settings saved",
     "client ran, export warning", true, true, Host::Plain,
     [](Stage& s) {
         CarriedStart(s, "");
         s.ClientSession("retried", {"delfile|tb1.reg", "mkdir|tb1.reg"});
         s.Run([&](const SeenBox&) {
             RemoveDirectoryA((s.folder() + "tb1.reg").c_str());
             return IDRETRY;
         });
     }},
    {"export cannot be written, the user cancels: warned, not saved, host keys still restored",
     "client ran, export warning", true, false, Host::Plain,
     [](Stage& s) {
         CarriedStart(s, "");
         s.ClientSession("cancelled", {"delfile|tb1.reg", "mkdir|tb1.reg"});
         s.Run([](const SeenBox&) { return IDCANCEL; });
         EXPECT_NE(ExportText(s.Read("bf1.reg")).find("\"Session\"=\"cancelled\""), std::string::npos);
     }},
    {"tb1.reg that is not a registry file: imported as far as it goes with a warning, kept as generation 2",
     "client ran, damaged-file box with entries outside", true, true, Host::Plain,
     [](Stage& s) {
         const std::string damaged = "This is no registry file.\r\n[HKEY_CURRENT_USER\r\n" + Garbage(3000, 1);
         s.Write("tb1.reg", damaged);
         s.ClientSession("after a damaged file");
         s.Run();
         EXPECT_EQ(s.Read("tb2.reg"), damaged);
     }},
    {"empty tb1.reg: imported as far as it goes with a warning, kept as generation 2", "client ran, damaged-file box",
     true, true, Host::Plain,
     [](Stage& s) {
         s.Write("tb1.reg", "");
         s.ClientSession("after an empty file");
         s.Run();
         EXPECT_TRUE(kit::PathExists(s.folder() + "tb2.reg"));
         EXPECT_EQ(s.Read("tb2.reg"), "");
     }},
    {"tb1.reg with a path value of the wrong kind: error box, host keys back at once; fixed, the next run saves",
     "client not run, error box: Ung\xfcltiger Datentyp f\xfcr 'EXE path' / client ran, no box", true, true,
     Host::Plain,
     [](Stage& s) {
         CarriedStart(s, "after the fix");
         s.Write("tb1.reg", "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\RIT\\The Bat!]\r\n"
                            "\"EXE path\"=dword:00000001\r\n\r\n");
         s.Run();
         EXPECT_TRUE(s.HostKeysIdentical());
         s.Write("tb1.reg", kCarriedClient);
         s.Run();
     }},
    {"old files stamped hours ahead of this machine's clock: the export writes them",
     "client ran, no box / client ran, no box", true, true, Host::Plain,
     [](Stage& s) {
         CarriedStart(s, "ahead of the clock");
         for (const char* file : {"tb1.reg", "bf1.reg"}) s.StampFromNow(file, 5 * 3600);
         s.Run();
         EXPECT_EQ(s.Read("tb2.reg"), kCarriedClient);
         s.ClientSession("the next session");
         s.Run();
     }},
    {"old files written just before the run: the export writes them",
     "client ran, no box / client ran, no box", true, true, Host::Plain,
     [](Stage& s) {
         CarriedStart(s, "right after the copy");
         for (const char* file : {"tb1.reg", "bf1.reg"}) s.StampFromNow(file, 0);
         s.Run();
         s.ClientSession("the next session");
         s.Run();
     }},
    {"editor cuts the export short: warned; after Cancel generation 1 is the previous whole file",
     "client ran, export warning / client ran, no box", true, true, Host::Plain,
     [](Stage& s) {
         CarriedStart(s, "cut short");
         s.EditorCutsShort("tb1.reg");
         s.Run([](const SeenBox&) { return IDCANCEL; });
         EXPECT_EQ(s.Read("tb1.reg"), kCarriedClient);
         EXPECT_EQ(s.Read("tb2.reg"), kCarriedClient);
         DeleteFileA((s.folder() + "regedit-truncate.txt").c_str());
         s.ClientSession("after the cut");
         s.Run();
     }},
    {"backing up the client key fails part-way: error box, the host key whole and no backup left",
     "client not run, error box: Konnte Daten f\xfcr '\\Software\\RIT\\The Bat!\\Broken' nicht holen. / "
     "client not run, error box: Konnte Daten f\xfcr '\\Software\\RIT\\The Bat!\\Broken' nicht holen.",
     true, false, Host::Unmovable,
     [](Stage& s) {
         CarriedStart(s, "never");
         s.Run();
         EXPECT_TRUE(s.HostKeysIdentical());
         s.Run();
     }},
    {"restoring the client key fails part-way: error box, the backup whole and no partial key",
     "client ran, error box: Konnte Daten f\xfcr '\\Software\\RIT\\The Bat!_Wimzel_Backup\\Broken' nich... / "
     "client ran, error box: Konnte Daten f\xfcr '\\Software\\RIT\\The Bat!_Wimzel_Backup\\Broken' nich...",
     false, true, Host::UnmovableLeftover,
     [](Stage& s) {
         CarriedStart(s, "restore fails");
         s.Run();
         EXPECT_FALSE(regtree::KeyExists(kClient));
         s.ClientSession("restore fails again");
         s.Run();
         EXPECT_FALSE(regtree::KeyExists(kClient));
     }},
    {"snapshot cannot be written after the exports: error box, host keys back, settings saved",
     "client ran, error box: Datei Pos_1024x768.wzl kann nicht erstellt werden. / client ran, no box", true, true,
     Host::Plain,
     [](Stage& s) {
         CarriedStart(s, "");
         s.ClientSession("before the snapshot", {std::string("mkdir|") + kSnapshot});
         s.Run();
         EXPECT_TRUE(s.HostKeysIdentical());
         RemoveDirectoryA((s.folder() + kSnapshot).c_str());
         s.ClientSession("snapshot writable again");
         s.Run();
     }},
    {"snapshot integers -5 and 70000 for binary values: written as integers, a byte value stays binary",
     "client ran, no box", true, true, Host::Plain,
     [](Stage& s) {
         CarriedStart(s, "integers");
         s.Write("tb1.reg", std::string(kCarriedClient) + "[HKEY_CURRENT_USER\\Software\\RIT\\The Bat!\\Windows]\r\n"
                            "\"Panel Layout\"=hex:01,02\r\n\"Folders Panel\"=hex:05\r\n\"Finder Columns\"=hex:01\r\n\r\n");
         const std::string key = kClient + "\\Windows|";
         s.Write(kSnapshot, key + "Panel Layout|-5\r\n" + key + "Folders Panel|70000\r\n" + key + "Finder Columns|251\r\n");
         s.Run();
         const std::string seen = kit::ReadClientRecord(s.folder())["client"];
         for (const std::string& line : {"Panel Layout|4|" + kit::ToHex(Dword(-5)), "Folders Panel|4|" + kit::ToHex(Dword(70000)),
                                         std::string("Finder Columns|3|fb")})
             EXPECT_NE(seen.find("value|" + key + line + "\n"), std::string::npos) << line << " not in\n" << seen;
     }},
    {"session ends while the client runs: the client's last settings exported, host keys back",
     "session ended, client ran, no box", true, true, Host::EveryKind,
     [](Stage& s) {
         CarriedStart(s, "");
         s.ClientSession("", {"window|saved at the end of the session|0"});
         s.ExpectSession("saved at the end of the session");
         s.RunEndingTheSession();
         EXPECT_EQ(s.Read("tb2.reg"), kCarriedClient) << "the generations moved";
         EXPECT_EQ(s.Read("bf2.reg"), kCarriedPlugin);
     }},
    {"session ends and the client ignores it past the bound: the run completes with what was saved",
     "session ended, client ran, no box", true, true, Host::Plain,
     [](Stage& s) {
         CarriedStart(s, "");
         s.ClientSession("saved before the end", {"window|too late|60000"});
         s.RunEndingTheSession(true);
     }},
    {"session ends with the export target unwritable: no box, keys kept; the next run restores and saves",
     "session ended, client ran, no box / client ran, no box", true, true, Host::Plain,
     [](Stage& s) {
         CarriedStart(s, "");
         s.ClientSession("", {"delfile|tb1.reg", "mkdir|tb1.reg", "window|kept for the next run|0"});
         s.ExpectSession("kept for the next run");
         s.RunEndingTheSession();
         EXPECT_FALSE(s.HostKeysIdentical()) << "the run's client key stays for the next run";
         EXPECT_TRUE(regtree::KeyExists(kClient + kBackup));
         RemoveDirectoryA((s.folder() + "tb1.reg").c_str());
         s.ClientSession("");
         s.Run();
     }},
    {"a broadcast while the client runs is answered at once", "broadcast answered, client ran, no box", true,
     true, Host::Plain,
     [](Stage& s) {
         CarriedStart(s, "broadcast");
         s.ClientSession("broadcast", {"touch|client-waiting", "waitfile|go"});
         const int before = ClientRuns(s.folder());
         Launcher launcher(s.folder());
         ASSERT_TRUE(WaitUntil([&] { return kit::PathExists(s.folder() + "client-waiting"); }));
         const UINT ping = RegisterWindowMessageA("WimzelTestBroadcast");
         DWORD_PTR result = 0;
         const DWORD start = GetTickCount();
         SendMessageTimeoutA(HWND_BROADCAST, ping, 0, 0, SMTO_NORMAL, 10000, &result);
         const DWORD took = GetTickCount() - start;
         kit::WriteFileBytes(s.folder() + "go", "");
         AwaitAll({&launcher});
         s.Record({&launcher}, before, took < 3000 ? "broadcast answered" : "broadcast waited " + std::to_string(took) + " ms");
     }},
    {"snapshot with binary garbage: the garbage passed over, its one good line applied", "client ran, no box",
     true, true, Host::Plain,
     [](Stage& s) {
         CarriedStart(s, "after garbage");
         std::string garbage = Garbage(20000, 2);
         for (size_t i = 0; i < garbage.size(); i += 97) garbage[i] = "|,\r\n"[i % 4];
         s.Write(kSnapshot, garbage + "\r\n" + kClient + "|Window Left|-20\r\n" + Garbage(500, 3));
         s.Run();
         const std::string seen = kit::ReadClientRecord(s.folder())["client"];
         EXPECT_NE(seen.find("|Window Left|4|" + kit::ToHex(Dword(-20))), std::string::npos) << seen;
         EXPECT_EQ(s.Read(kSnapshot), kClient + "|Window Left|77\r\n");
     }},
    {"snapshot with long lines: 100000 bytes of panel layout applied, a 1 MB line without fields passed over",
     "client ran, no box", true, true, Host::Plain,
     [](Stage& s) {
         CarriedStart(s, "after long lines");
         std::string layout;
         for (int i = 0; i < 100000; ++i) layout += (i ? "," : "") + std::to_string(i % 256);
         s.Write(kSnapshot, std::string(1 << 20, 'x') + "\r\n" + kClient + "|Panel Layout|" + layout + "\r\n");
         s.Run();
         std::string bytes;
         for (int i = 0; i < 100000; ++i) bytes += static_cast<char>(i % 256);
         const std::string seen = kit::ReadClientRecord(s.folder())["client"];
         EXPECT_NE(seen.find("|Panel Layout|3|" + kit::ToHex(bytes) + "\n"), std::string::npos);
         EXPECT_NE(s.Read(kSnapshot).find(kClient + "|Panel Layout|" + layout + "\r\n"), std::string::npos);
     }},
    {"snapshot with a NUL byte: the lines after it are not applied", "client ran, no box", true, true,
     Host::Plain,
     [](Stage& s) {
         CarriedStart(s, "after a NUL");
         s.Write(kSnapshot, kClient + "|Window Left|-20\r\n" + std::string(1, '\0') + "\r\n" + kClient +
                                "|Window Top|5\r\n");
         s.Run();
         const std::string seen = kit::ReadClientRecord(s.folder())["client"];
         EXPECT_NE(seen.find("|Window Left|4|" + kit::ToHex(Dword(-20))), std::string::npos) << seen;
         EXPECT_EQ(seen.find("|Window Top|"), std::string::npos) << seen;
     }},
    {"plug-in list with a huge count and no section: the file left as it was", "client ran, no box", true, true,
     Host::Plain,
     [](Stage& s) {
         CarriedStart(s, "plug-in list without section");
         const std::string list = "Count=2147483647\r\nPlugin #1=E:\\Plugins\\a.tbp\r\n";
         s.Write("Mail\\TBPlugIn.ini", list);
         s.Run();
         EXPECT_EQ(s.Read("Mail\\TBPlugIn.ini"), list);
     }},
    {"plug-in list with a huge count: the present entry rebased without delay", "client ran, no box", true, true,
     Host::Plain,
     [](Stage& s) {
         CarriedStart(s, "plug-in list with huge count");
         s.Write("Mail\\TBPlugIn.ini", "[Plugins]\r\nCount=2147483647\r\nPlugin #1=E:\\Plugins\\a.tbp\r\n");
         s.Run();
         EXPECT_EQ(s.Read("Mail\\TBPlugIn.ini"), "[Plugins]\r\nCount=2147483647\r\nPlugin #1=W:\\Plugins\\a.tbp\r\n");
     }},
    {"started minimised: nothing runs until the window is restored, then the whole sequence",
     "idle while minimised, client ran, no box", true, true, Host::Plain,
     [](Stage& s) {
         CarriedStart(s, "restored");
         const int before = ClientRuns(s.folder());
         Launcher launcher(s.folder(), SW_SHOWMINNOACTIVE);
         Sleep(3000);
         const bool idle = launcher.Running() && ClientRuns(s.folder()) == before &&
                           !regtree::KeyExists(kClient + kBackup) && s.HostKeysIdentical();
         const HWND form = launcher.Form();
         ASSERT_NE(form, nullptr);
         ShowWindowAsync(GetWindow(form, GW_OWNER), SW_RESTORE);
         AwaitAll({&launcher});
         s.Record({&launcher}, before, idle ? "idle while minimised" : "busy while minimised");
     }},
};

// ---------------------------------------------------------------------------------------------------
// The table

struct Row {
    std::string scenario, expected, outcome;
    bool hostIdentical, settingsSaved;
};

std::vector<Row>& Table() {
    static std::vector<Row> rows;
    return rows;
}

// Code page 1252 letters of the German texts, shown on a UTF-8 terminal.
std::string Printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x80) out += static_cast<char>(c);
        else if (c >= 0xA0) out += {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
        else out += '?';
    }
    return out;
}

void PrintTable() {
    const char* yes[] = {"no", "yes"};
    std::printf("\n%-100s | %-60s | %-60s | %-4s | %s\n", "scenario", "expected outcome", "outcome", "host",
                "saved");
    std::printf("%s\n", std::string(240, '-').c_str());
    for (const Row& row : Table())
        std::printf("%-100s | %-60s | %-60s | %-4s | %s\n", row.scenario.c_str(), Printable(row.expected).c_str(),
                    Printable(row.outcome).c_str(), yes[row.hostIdentical], yes[row.settingsSaved]);
    std::printf("(host: host keys identical after the scenario; saved: carried settings saved)\n\n");
    std::fflush(stdout);
}

class Scenarios : public ::testing::TestWithParam<Scenario> {
protected:
    static void TearDownTestSuite() { PrintTable(); }
    void SetUp() override { kit::DeleteCarriedKeys(); }
    void TearDown() override {
        kit::DeleteCarriedKeys();
        if (!folder_.empty()) kit::RemoveTree(folder_);
    }
    std::string folder_;
};

TEST_P(Scenarios, HostKeysKeptAndCarriedSettingsAccountedFor) {
    const Scenario& scenario = GetParam();
    folder_ = kit::MakeLauncherFolder("scenario");
    Stage stage(folder_, scenario.host);
    scenario.play(stage);
    const Row row{scenario.name, scenario.expected, stage.outcome(), stage.HostKeysIdentical(),
                  stage.CarriedSettingsSaved()};
    Table().push_back(row);
    EXPECT_EQ(row.outcome, row.expected);
    EXPECT_EQ(row.hostIdentical, scenario.hostIdentical);
    EXPECT_EQ(row.settingsSaved, scenario.settingsSaved);
}

std::string TestName(const ::testing::TestParamInfo<Scenario>& info) {
    std::string name;
    for (const char* c = info.param.name; *c; ++c) {
        const bool letter = std::isalnum(static_cast<unsigned char>(*c)) != 0;
        if (letter) name += *c;
        else if (!name.empty() && name.back() != '_') name += '_';
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name;
}

INSTANTIATE_TEST_SUITE_P(WholeRuns, Scenarios, ::testing::ValuesIn(kScenarios), TestName);

}  // namespace
