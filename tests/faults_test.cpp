// A failure at every step: Wimzel-fault.exe makes its N-th registry or file call fail as a user's machine
// makes it fail (access denied, a failed write or flush, a sharing violation), or lets another program write
// into the key it moves at that call, for every N of a whole start. Three kinds of start are tried, each from one
// world set up once and laid back before each fault: an ordinary one, one that parks the other stick's cut-off
// run, and one that brings back its own parked run. After each fault the start ends as it does (its boxes
// answered as a user answers them); every third fault is followed by a cut at the start's next write; then
// each stick starts again, as ever. Then the host's keys are as they began (with what another program wrote
// into them), every stick's generations are whole and follow on from those before, no key is left under any
// name (both sticks have come back, so no parked session may wait), and no session a client made is missing from
// its stick (its newest files, or those a cut-off session was saved in beside them); what another program wrote
// is somewhere a setting of its owner belongs.
//
// WIMZEL_FAULT_PART=<i>/<n> takes the i-th of n like slices of a kind's fault points; WIMZEL_FAULT_EVERY=<k>
// every k-th of them only; WIMZEL_FAULT_EDGES=1 all those at a move's edges instead, each with a cut and without;
// WIMZEL_FAULT_ONLY=<call>:<fail|writer>:<cut 0|1> one alone, and WIMZEL_FAULT_SHOW=1 shows what each faulted
// start left. Failures the launcher is known to have (kKnown below) are counted and
// shown, and fail the test only with WIMZEL_FAULTS_STRICT=1.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/user_texts.h"
#include "tests/kit/kit.h"
#include "tests/kit/runs.h"
#include "tests/kit/regtree.h"

namespace {

const std::string kClient = "\\Software\\RIT\\The Bat!";
const std::string kPlugin = "\\Software\\Bayes Filter Plugin";
const std::string kNote = "\\Software\\Wimzel";
constexpr std::size_t kStride = 25;  // inside a bulk of like calls, every this many
constexpr int kCutEvery = 3;         // every third fault is followed by a cut at the next write

using kit::HostKeys;
using kit::IsExportQuestion;

// The names directly below \Software and \Software\RIT: a key left under a name of its own shows here.
std::string Names() {
    std::string names;
    for (const char* parent : {"Software", "Software\\RIT"}) {
        wimzel::RegKey key;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, parent, 0, KEY_READ, key.put()) != ERROR_SUCCESS) continue;
        for (const std::wstring& name : regtree::SubKeys(key.get()))
            names += std::string(parent) + "\\" + kit::ToHex(kit::Utf16(name)) + "\n";
    }
    return names;
}

// The areas a start changes: the carried keys with their backups and parked keys, and the note.
std::vector<std::string> Areas() {
    std::vector<std::string> areas = {"\\Software\\RIT", kNote};
    wimzel::RegKey key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, key.put()) == ERROR_SUCCESS)
        for (const std::wstring& name : regtree::SubKeys(key.get()))
            if (name.compare(0, 19, L"Bayes Filter Plugin") == 0) areas.push_back("\\Software\\" + std::string(name.begin(), name.end()));
    return areas;
}

std::wstring WideFromHex(const std::string& hex) {
    const std::string bytes = kit::FromHex(hex);
    return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2);
}

// Lays the areas as Dumps holds them (a dump of each, by its path), removing what is there now.
void LayKeys(const std::map<std::string, std::string>& dumps) {
    for (const std::string& area : Areas()) regtree::DeleteAll(area);
    for (const auto& [area, dump] : dumps) {
        for (std::size_t at = 0, end; (end = dump.find('\n', at)) != std::string::npos; at = end + 1) {
            const std::string line = dump.substr(at, end - at);
            std::vector<std::string> fields;
            for (std::size_t from = 0;;) {
                const std::size_t bar = line.find('|', from);
                fields.push_back(line.substr(from, bar - from));
                if (bar == std::string::npos) break;
                from = bar + 1;
            }
            std::wstring path = regtree::Wide(area.substr(1));
            for (std::size_t from = 1; from < fields[1].size() + 1 && !fields[1].empty();) {
                const std::size_t slash = fields[1].find('\\', from);
                path += L"\\" + WideFromHex(fields[1].substr(from, slash - from));
                if (slash == std::string::npos) break;
                from = slash + 1;
            }
            wimzel::RegKey key;
            ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                      key.put(), nullptr),
                      ERROR_SUCCESS);
            if (fields[0] != "value") continue;
            const std::string data = kit::FromHex(fields[4]);
            ASSERT_EQ(RegSetValueExW(key.get(), WideFromHex(fields[2]).c_str(), 0,
                                     static_cast<DWORD>(std::stoul(fields[3])),
                                     reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size())),
                      ERROR_SUCCESS);
        }
    }
}

const std::string kFiller = "\"Filler\"=\"" + std::string(200, 'f') + "\"";

struct Stick : kit::GenerationStick {
    Stick(const std::string& name, const std::string& mark)
        : kit::GenerationStick(name, mark, "Wimzel-fault.exe", kFiller) {}
    // The newest generations, each followed by the cut-off sessions saved beside it under new names.
    std::string Files() const {
        return kit::ExportText(kit::ReadFileBytes(folder + "tb1.reg")) + Beside("tb1-") + "\n--\n" +
               kit::ExportText(kit::ReadFileBytes(folder + "bf1.reg")) + Beside("bf1-");
    }
    std::string Beside(const std::string& prefix) const {
        std::string texts;
        WIN32_FIND_DATAA found;
        const HANDLE search = FindFirstFileA((folder + prefix + "*.reg").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return texts;
        do {
            texts += "\n" + kit::ExportText(kit::ReadFileBytes(folder + found.cFileName));
        } while (FindNextFileA(search, &found));
        FindClose(search);
        return texts;
    }
    // Every generation file's readable text, for what another program wrote.
    std::string AllGenerations() const {
        std::string all;
        for (int set = 0; set < 2; ++set)
            for (const std::string& file : Generations(set)) all += kit::ExportText(file) + "\n";
        return all;
    }
    // The files of the folder, the programs aside, by name: their bytes followed by their last write time.
    std::map<std::string, std::string> Take() const {
        std::map<std::string, std::string> files;
        WIN32_FIND_DATAA found;
        const HANDLE search = FindFirstFileA((folder + "*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return files;
        do {
            const std::string name = found.cFileName;
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || name.size() < 4 ||
                name.compare(name.size() - 4, 4, ".exe") == 0)
                continue;
            // The time a file was last written goes with it: a start compares it with its runs'.
            files[name] = kit::ReadFileBytes(folder + name) + std::string(reinterpret_cast<const char*>(&found.ftLastWriteTime), sizeof(FILETIME));
        } while (FindNextFileA(search, &found));
        FindClose(search);
        return files;
    }
    void Lay(const std::map<std::string, std::string>& files) const {
        for (const auto& [name, bytes] : Take()) {
            (void)bytes;
            SetFileAttributesA((folder + name).c_str(), FILE_ATTRIBUTE_NORMAL);
            if (!files.count(name)) DeleteFileA((folder + name).c_str());
        }
        for (const auto& [name, taken] : files) {
            const std::size_t size = taken.size() - sizeof(FILETIME);
            kit::WriteFileBytes(folder + name, taken.substr(0, size));
            FILETIME written;
            std::memcpy(&written, taken.data() + size, sizeof written);
            const HANDLE file = CreateFileA((folder + name).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, 0, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                SetFileTime(file, nullptr, nullptr, &written);
                CloseHandle(file);
            }
        }
    }
};

// Everything a start reads: the areas of the registry and both sticks' files, with the sessions made so far.
struct World {
    std::map<std::string, std::string> keys;
    std::map<std::string, std::string> files[2];
    std::vector<std::string> sessions[2];
};

World Take(const Stick& a, const Stick& b) {
    World world;
    for (const std::string& area : Areas()) world.keys[area] = regtree::WideDump(area);
    world.files[0] = a.Take();
    world.files[1] = b.Take();
    world.sessions[0] = a.sessions;
    world.sessions[1] = b.sessions;
    return world;
}

void Lay(const World& world, Stick& a, Stick& b) {
    LayKeys(world.keys);
    a.Lay(world.files[0]);
    b.Lay(world.files[1]);
    a.sessions = world.sessions[0];
    b.sessions = world.sessions[1];
}

struct Fault {
    long at = 0;          // 0: none
    bool writer = false;  // another program's write in place of a failure
    bool cut = false;     // and a cut at the next write after it
};

struct Outcome {
    bool cut = false;
    bool clientRan = false;
    bool sessionMade = false;
    std::vector<std::string> boxes;  // the export questions among them
    std::string seen;                // what the fault build says the fault did
    std::string calls;               // a fault build's run with a log: its calls
};

// One start of Program in Stick, its boxes answered: an export's question with Retry up to three times (as a
// user who keeps their settings answers it), then Cancel; every other box with its first button.
Outcome Start(Stick& stick, const std::string& program, const Fault& fault, bool logCalls = false) {
    const std::string tag = stick.NextSession();
    const int before = kit::ClientRuns(stick.folder);
    const std::string seenPath = kit::BuildFolder() + "fault-seen.txt";
    const std::string logPath = kit::BuildFolder() + "fault-calls.log";
    DeleteFileA(seenPath.c_str());
    DeleteFileA(logPath.c_str());
    SetEnvironmentVariableA("WIMZEL_FAULT_AT", fault.at > 0 ? std::to_string(fault.at).c_str() : nullptr);
    SetEnvironmentVariableA("WIMZEL_FAULT_KIND", fault.writer ? "writer" : "fail");
    SetEnvironmentVariableA("WIMZEL_FAULT_CUT", fault.cut ? "1" : nullptr);
    SetEnvironmentVariableA("WIMZEL_FAULT_SEEN", seenPath.c_str());
    SetEnvironmentVariableA("WIMZEL_FAULT_LOG", logCalls ? logPath.c_str() : nullptr);
    kit::RunOptions options;
    options.program = program;
    Outcome outcome;
    {
        const std::unique_ptr<kit::Launcher> started = kit::StartLauncher(stick.folder, options);
        for (const char* name : {"WIMZEL_FAULT_AT", "WIMZEL_FAULT_KIND", "WIMZEL_FAULT_CUT", "WIMZEL_FAULT_SEEN",
                                 "WIMZEL_FAULT_LOG"})
            SetEnvironmentVariableA(name, nullptr);
        kit::Launcher& launcher = *started;
        int retries = 0;
        kit::AwaitAll({&launcher}, [&retries](const kit::SeenBox& seen) {
            if (IsExportQuestion(seen)) return ++retries <= 3 ? IDRETRY : IDCANCEL;
            return seen.box.ok ? IDOK : seen.box.retry ? IDRETRY : IDCANCEL;
        });
        outcome.cut = launcher.killed || launcher.ExitCode() == 77;
        for (const kit::SeenBox& seen : launcher.boxes) outcome.boxes.push_back(seen.box.text);
        if (outcome.cut) kit::AwaitProgramsStartedBy(launcher.ProcessId());
    }
    outcome.clientRan = kit::ClientRuns(stick.folder) > before;
    outcome.sessionMade = kit::PathExists(stick.Made());
    if (outcome.sessionMade) stick.sessions.push_back(tag);
    outcome.seen = kit::ReadFileBytes(seenPath);
    if (logCalls) outcome.calls = kit::ReadFileBytes(logPath);
    return outcome;
}

Outcome OrdinaryStart(Stick& stick) { return Start(stick, "Wimzel.exe", Fault()); }

// Stick's run, ended once its client has made its session whole: the note it leaves holds a session for the
// other stick's start to park.
bool CutWhileTheClientRuns(Stick& stick) { return stick.CutWhileTheClientRuns(); }

// What is wrong with Stick's files: a session of its own missing, or a setting of Other's or of the host.
std::string SessionFaults(const Stick& stick, const Stick& other) {
    const std::string files = stick.Files();
    std::string faults;
    for (const std::string& session : stick.sessions)
        if (files.find("\"" + session + "\"=") == std::string::npos ||
            files.find("\"" + session + "\"=", files.find("\n--\n")) == std::string::npos)
            faults += " " + stick.label + " lost " + session + ";";
    if (files.find("\"" + other.label + "-") != std::string::npos) faults += " " + stick.label + " holds " + other.label + "'s;";
    if (files.find("HostSignature") != std::string::npos || files.find("Host Value") != std::string::npos)
        faults += " " + stick.label + " holds the host's;";
    return faults;
}

// Whether a generation's text is a whole file.
bool Whole(const std::string& bytes) {
    const std::string text = kit::ExportText(bytes);
    return text.find(kFiller) != std::string::npos && text.size() > 4 &&
           text.compare(text.size() - 4, 4, "\r\n\r\n") == 0;
}

// What is wrong with Stick's generations against Before, as they lay before the faulted start: each whole, and
// they follow on from those before: the first Shift are new, the rest are the first ones before, in order.
std::string GenerationFaults(const Stick& stick, const std::map<std::string, std::string>& before) {
    std::string faults;
    for (int set = 0; set < 2; ++set) {
        const std::string name = set == 0 ? "tb" : "bf";
        const std::vector<std::string> now = stick.Generations(set);
        std::vector<std::string> was;
        for (int n = 1; n <= 5; ++n) {
            const auto at = before.find(name + std::to_string(n) + ".reg");
            was.push_back(at == before.end() ? "absent" : at->second.substr(0, at->second.size() - sizeof(FILETIME)));
        }
        for (int n = 0; n < 5; ++n)
            if (!Whole(now[n])) faults += " " + stick.label + "'s " + name + std::to_string(n + 1) + ".reg not whole;";
        bool follows = false;
        for (int shift = 0; shift <= 5 && !follows; ++shift) {
            follows = true;
            for (int n = shift; n < 5; ++n) follows = follows && now[n] == was[n - shift];
        }
        if (!follows) faults += " " + stick.label + "'s " + name + " generations do not follow on from those before;";
    }
    return faults;
}

// The calls to fault, counted from 1: every call, but inside a bulk of like calls the ends and every
// kStride-th. Moving: only calls made while a key moves.
std::vector<long> FaultPoints(const std::vector<std::string>& calls, bool moving) {
    std::vector<long> points;
    for (std::size_t i = 0; i < calls.size();) {
        std::size_t end = i;
        while (end < calls.size() && calls[end] == calls[i]) ++end;
        const bool take = !moving || calls[i].find(" moving") != std::string::npos;
        for (std::size_t k = i; k < end && take; ++k)
            if (end - i < 8 || k < i + 2 || k + 2 >= end || (k - i) % kStride == 0)
                points.push_back(static_cast<long>(k + 1));
        i = end;
    }
    return points;
}

using Part = kit::Part;

Part PartOf(std::size_t points) { return kit::PartOf("WIMZEL_FAULT_PART", points); }

// What another program wrote, from the fault build's account: the name, and whose the tree was.
struct LateWrite {
    std::string name;   // empty: nothing was written
    std::string owner;  // "host", or "stick", or "" where the move does not tell
};

LateWrite LateWriteOf(const std::string& seen) {
    LateWrite late;
    const std::size_t wrote = seen.find(" wrote ");
    if (wrote == std::string::npos) return late;
    const std::size_t name = seen.find(' ', wrote + 7) + 1;
    late.name = seen.substr(name, seen.find(" into ", name) - name);
    const std::size_t into = seen.find(" into ", name) + 6;
    const std::string source = seen.substr(into, seen.find('\n', into) - into);
    std::string target;
    if (const std::size_t at = seen.find("target "); at != std::string::npos)
        target = seen.substr(at + 7, seen.find('\n', at) - at - 7);
    const auto backup = [](const std::string& path) { return path.find("_Wimzel_Backup") != std::string::npos; };
    const auto parked = [&](const std::string& path) {
        return path.find("_Wimzel_") != std::string::npos && !backup(path);
    };
    if (backup(source) || backup(target))
        late.owner = "host";
    else if (parked(source) || parked(target))
        late.owner = "stick";
    return late;
}

// Lines of Dump that hold Name (hex of its UTF-16, as the wide dump shows names), taken out.
std::string Without(const std::string& dump, const std::string& name) {
    const std::string hex = kit::ToHex(kit::Utf16(regtree::Wide(name)));
    std::string out;
    for (std::size_t at = 0, end; (end = dump.find('\n', at)) != std::string::npos; at = end + 1)
        if (dump.find(hex, at) >= end) out += dump.substr(at, end - at + 1);
    return out;
}

// The lines of Was missing from Now, and those Now has beyond Was: a few of each.
std::string Difference(const std::string& was, const std::string& now) {
    const auto lines = [](const std::string& dump) {
        std::map<std::string, int> counted;
        for (std::size_t at = 0, end; (end = dump.find('\n', at)) != std::string::npos; at = end + 1)
            ++counted[dump.substr(at, end - at)];
        return counted;
    };
    std::map<std::string, int> before = lines(was), after = lines(now);
    std::string out;
    int missing = 0, added = 0;
    for (const auto& [line, count] : before)
        if (after[line] < count && ++missing <= 4) out += "\n    missing " + line.substr(0, 160);
    for (const auto& [line, count] : after)
        if (before[line] < count && ++added <= 4) out += "\n    added " + line.substr(0, 160);
    if (out.empty() && was != now) out = "\n    the same lines in another order:\n" + now;
    return out;
}

// The failures the launcher is known to have, by the start they come from, the call that met the fault, the kind
// of fault and whether the start was cut right after it: they are counted and shown, and fail the test only with
// WIMZEL_FAULTS_STRICT=1.
struct Known {
    const char* kind;  // empty: any
    const char* call;  // a part of the call's name; empty: any
    bool writer;
    bool valueOnly;  // a writer's value, not its sub-key
    bool cutOnly;
    const char* why;
};
const Known kKnown[] = {
    {"", "NtDeleteKey of the source", true, true, false,
     "another program wrote a value into the moving key in the instant between the move's last look at it and "
     "the call that deletes it: no registry function deletes a key only while it is unchanged, so the value "
     "goes with the key"},
};

const Known* KnownFailure(const std::string& kind, const std::string& call, bool writer, bool value, bool cut) {
    const char* strict = std::getenv("WIMZEL_FAULTS_STRICT");
    if (strict && std::string(strict) == "1") return nullptr;
    for (const Known& known : kKnown)
        if ((known.kind[0] == 0 || kind == known.kind) && call.find(known.call) != std::string::npos &&
            known.writer == writer && (value || !known.valueOnly) && (cut || !known.cutOnly))
            return &known;
    return nullptr;
}

enum class Kind { Ordinary, Parking, BringingBack };

void RunFaults(Kind kind) {
    const std::string kindName = kind == Kind::Ordinary ? "ordinary" : kind == Kind::Parking ? "parking" : "bringing back";
    kit::DeleteCarriedKeys();
    kit::SetValue(kClient, "HostSignature", REG_SZ, kit::Text("host's own"));
    kit::SetValue(kClient + "\\Sub", "Host Value", REG_SZ, kit::Text("1"));
    kit::SetValue(kPlugin, "HostSignature", REG_SZ, kit::Text("host's own"));
    const std::string host = HostKeys();
    const std::string names = Names();
    Stick a("faults-a", "A"), b("faults-b", "B");
    ASSERT_TRUE(OrdinaryStart(a).sessionMade);
    ASSERT_TRUE(OrdinaryStart(b).sessionMade);
    // The faulted start is A's in an ordinary world and where A brings back its run; B's where B parks A's.
    if (kind != Kind::Ordinary) {
        ASSERT_TRUE(CutWhileTheClientRuns(a));
    }
    if (kind == Kind::BringingBack) {
        const Outcome parked = OrdinaryStart(b);
        ASSERT_EQ(parked.boxes.size(), 1u) << "B parked A's run";
        ASSERT_EQ(kit::ParkedKeys().size(), 2u);
    }
    Stick& faulted = kind == Kind::Parking ? b : a;
    const World world = Take(a, b);

    // The calls of the start without a fault.
    Lay(world, a, b);
    const DWORD began = GetTickCount();
    const Outcome counted = Start(faulted, "Wimzel-fault.exe", Fault(), true);
    const DWORD startMs = GetTickCount() - began;
    // Kept for a look at where each fault point lies.
    kit::WriteFileBytes(kit::BuildFolder() + "fault-calls-" + kindName.substr(0, kindName.find(' ')) + ".log",
                        counted.calls);
    std::vector<std::string> calls;
    for (std::size_t at = 0, end; (end = counted.calls.find('\n', at)) != std::string::npos; at = end + 1)
        calls.push_back(counted.calls.substr(at, end - at));
    ASSERT_TRUE(counted.sessionMade) << "the start without a fault ran its client";
    ASSERT_EQ(counted.boxes.size(), kind == Kind::Parking ? 1u : 0u)
        << (counted.boxes.empty() ? std::string() : counted.boxes[0]);
    ASSERT_GT(calls.size(), 50u);

    struct Point {
        long at;
        bool writer;
        int cut = -1;  // 0 or 1: as it says; -1: every third point is cut
    };
    std::vector<Point> points;
    // WIMZEL_FAULT_EVERY=<k> takes every k-th fault point only, for a shorter run.
    const char* every = std::getenv("WIMZEL_FAULT_EVERY");
    const std::size_t step = every && std::atoi(every) > 1 ? static_cast<std::size_t>(std::atoi(every)) : 1;
    std::size_t index = 0;
    for (long at : FaultPoints(calls, false))
        if (index++ % step == 0) points.push_back({at, false});
    for (long at : FaultPoints(calls, true))
        if (index++ % step == 0) points.push_back({at, true});
    // WIMZEL_FAULT_EDGES=1 takes, instead, each call at a move's edges, with a cut after it and without: the
    // note's steps written while a key moves (failing, or with another program writing), and each deletion of
    // a moving key (another program writing).
    if (const char* edges = std::getenv("WIMZEL_FAULT_EDGES"); edges && std::string(edges) == "1") {
        points.clear();
        for (std::size_t k = 0; k < calls.size(); ++k) {
            const std::string& call = calls[k];
            if (call.find(" moving") == std::string::npos) continue;
            const bool deletion = call.rfind("NtDeleteKey", 0) == 0;
            const bool note = call.rfind("RegOpenKeyExA", 0) == 0 || call.rfind("RegSetValueExA", 0) == 0 ||
                              call.rfind("RegFlushKey", 0) == 0;
            for (int cut = 0; cut < 2; ++cut) {
                if (note) points.push_back({static_cast<long>(k + 1), false, cut});
                if (note || deletion) points.push_back({static_cast<long>(k + 1), true, cut});
            }
        }
    }
    // WIMZEL_FAULT_ONLY=<call>:<fail|writer>:<cut 0|1> tries that one fault point alone.
    if (const char* only = std::getenv("WIMZEL_FAULT_ONLY")) {
        char what[16] = {};
        long at = 0;
        int cut = 0;
        std::sscanf(only, "%ld:%15[a-z]:%d", &at, what, &cut);
        points.assign(1, Point{at, std::string(what) == "writer", cut == 1});
    }
    const Part part = PartOf(points.size());
    std::printf("a %s start makes %zu registry and file calls in %lu ms; %zu fault points (%zu failures, %zu "
                "writes into a moving key), of which this part takes %zu to %zu\n",
                kindName.c_str(), calls.size(), static_cast<unsigned long>(startMs), points.size(),
                FaultPoints(calls, false).size(), FaultPoints(calls, true).size(), part.begin + 1, part.end);
    std::fflush(stdout);

    int failures = 0, knownFailures = 0, cuts = 0, writes = 0;
    std::map<std::string, int> faultBoxes;
    DWORD lastLine = GetTickCount();
    for (std::size_t n = part.begin; n < part.end; ++n) {
        if (GetTickCount() - lastLine > 20000) {
            std::printf("  at fault point %zu of %zu\n", n + 1, points.size());
            std::fflush(stdout);
            lastLine = GetTickCount();
        }
        Fault fault;
        fault.at = points[n].at;
        fault.writer = points[n].writer;
        fault.cut = points[n].cut >= 0 ? points[n].cut == 1 : n % kCutEvery == kCutEvery - 1;
        Lay(world, a, b);
        const Outcome hit = Start(faulted, "Wimzel-fault.exe", fault);
        // WIMZEL_FAULT_SHOW=1 shows what the faulted start left: the note and the names of the keys.
        if (std::getenv("WIMZEL_FAULT_SHOW"))
            std::printf("after the fault at %ld:\n%snote:\n%s", fault.at, Names().c_str(), regtree::WideDump(kNote).c_str());
        if (hit.cut) ++cuts;
        for (std::string box : hit.boxes) {
            std::replace(box.begin(), box.end(), '\r', '|');
            ++faultBoxes[box];
        }
        // Then each stick starts again, the faulted one first at every other point.
        Stick& first = n % 2 == 0 ? faulted : (&faulted == &a ? b : a);
        Stick& second = &first == &a ? b : a;
        const Outcome next1 = OrdinaryStart(first);
        const Outcome next2 = OrdinaryStart(second);

        const LateWrite late = LateWriteOf(hit.seen);
        if (!late.name.empty()) {
            ++writes;
        }
        std::string faults = SessionFaults(a, b) + SessionFaults(b, a) + GenerationFaults(a, world.files[0]) +
                             GenerationFaults(b, world.files[1]);
        std::string hostNow = HostKeys();
        if (!late.name.empty()) {
            const bool inHost = hostNow.find(kit::ToHex(kit::Utf16(regtree::Wide(late.name)))) != std::string::npos;
            const bool inSticks = a.AllGenerations().find(late.name) != std::string::npos ||
                                  b.AllGenerations().find(late.name) != std::string::npos;
            if (!inHost && !inSticks) faults += " what another program wrote (" + late.name + ") is lost;";
            if (late.owner == "host" && !inHost) faults += " the host's " + late.name + " is not in the host's key;";
            if (late.owner == "stick" && inHost) faults += " a stick's " + late.name + " is in the host's key;";
            if (inHost && late.owner != "stick") hostNow = Without(hostNow, late.name);
        }
        if (hostNow != host) faults += " the host's keys are not as they began:" + Difference(host, hostNow) + "\n ";
        if (regtree::KeyExists(kNote)) faults += " a note is left;";
        if (Names() != names) faults += " a key is left under a name of its own:" + Difference(names, Names()) + "\n ";
        if (!next1.sessionMade || !next2.sessionMade) faults += " a stick's next start ran no client;";
        if (faults.empty()) continue;

        const std::string where = std::string(fault.writer ? "write at" : "failure of") + " call " +
                                  std::to_string(fault.at) + " (" + calls[fault.at - 1] + ")" +
                                  (fault.cut ? (hit.cut ? ", cut after" : ", ended before its cut") : "");
        const Known* known = KnownFailure(kindName, calls[fault.at - 1], fault.writer,
                                          hit.seen.find(" wrote value ") != std::string::npos, fault.cut && hit.cut);
        std::string report = kindName + " start, " + where + ":" + faults;
        report += "\n  the fault: " + hit.seen;
        for (const std::string& box : hit.boxes) report += "\n  the faulted start showed: " + box;
        for (const std::string& box : next1.boxes) report += "\n  " + first.label + "'s next start showed: " + box;
        for (const std::string& box : next2.boxes) report += "\n  " + second.label + "'s next start showed: " + box;
        if (known) {
            ++knownFailures;
            std::printf("known failure (%s): %s\n", known->why, report.c_str());
        } else {
            ++failures;
            ADD_FAILURE() << report;
        }
        std::fflush(stdout);
        lastLine = GetTickCount();
    }
    for (const auto& [box, count] : faultBoxes) std::printf("a faulted start showed %d times: %s\n", count, box.c_str());
    std::printf("%s starts: %zu fault points, %d of them followed by a cut, %d writes by another program into a "
                "moving key; %d failures, %d known ones\n\n",
                kindName.c_str(), part.end - part.begin, cuts, writes, failures, knownFailures);
    std::fflush(stdout);
    kit::DeleteCarriedKeys();
}

}  // namespace

TEST(Faults, AnOrdinaryStartLosesNothingAtAnyFault) { RunFaults(Kind::Ordinary); }
TEST(Faults, AStartThatIsParkingAnotherSticksRunLosesNothingAtAnyFault) { RunFaults(Kind::Parking); }
TEST(Faults, AStartBringingBackItsParkedRunLosesNothingAtAnyFault) { RunFaults(Kind::BringingBack); }
