// A run cut at every step: Wimzel-cut.exe ends itself right after its k-th registry or file write, for each k
// in turn (with a stride inside the bulk of a host key's move), and seeded random delays end Wimzel.exe at the
// moments between, the client's own time included. One host with a key of thousands of values and two
// sticks; after each cut the other stick starts (parking the cut run), then the cut stick's next start: no
// session a client made is missing from its stick, no stick holds the other's or the host's settings, and the
// host is as it was. Each stick carries all five generations of both files: after the next start every
// generation is whole, and they are what one uncut run and the next start leave. Each start finds the client's
// plug-in list on another drive and rebases it: a cut leaves it whole, as it was or rebased. A second test cuts
// the other stick's start while it parks a cut-off run, at each write, and a third the start of a copy of the
// cut stick's folder, which parks that run and takes an id of its own.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <random>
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
constexpr int kHostValues = 3000;
constexpr std::size_t kStride = 500;  // inside a bulk of like writes, every this many
constexpr int kDelays = 24;           // cuts at seeded random moments

using kit::BeginsWithEither;
using kit::HostKeys;
using kit::IsExportQuestion;
using kit::NothingLeft;

// The host's own keys, one with a sub-key of kHostValues values, and nothing else carried.
void SetHostKeys() {
    kit::DeleteCarriedKeys();
    kit::SetValue(kClient, "HostSignature", REG_SZ, kit::Text("host's own"));
    kit::SetValue(kPlugin, "HostSignature", REG_SZ, kit::Text("host's own"));
    for (int i = 0; i < kHostValues; ++i)
        kit::SetValue(kClient + "\\Big", "Host Value " + std::to_string(i), REG_SZ, kit::Text(std::to_string(i)));
}

// A value of 6,000 characters in every generation: a file cut short lacks its end.
const std::string kFiller = "\"Filler\"=\"" + std::string(6000, 'f') + "\"";

struct Stick : kit::GenerationStick {
    Stick(const std::string& name, const std::string& mark)
        : kit::GenerationStick(name, mark, "Wimzel-cut.exe", kFiller) {}
    // The plug-in list as every start finds it, and as the start leaves it, rebased to the stick's drive.
    std::string PluginList(const std::string& drive = "E:") const {
        return "[Plugins]\r\nCount=2\r\nPlugin #1=" + drive + "\\Plugins\\one.tbp\r\nPlugin #2=" + drive +
               "\\Plugins\\two.tbp\r\n";
    }
    void PutBackPluginList() const {
        CreateDirectoryA((folder + "Mail").c_str(), nullptr);
        kit::WriteFileBytes(folder + "Mail\\TBPlugIn.ini", PluginList());
    }
    bool PluginListWhole() const {
        const std::string list = kit::ReadFileBytes(folder + "Mail\\TBPlugIn.ini");
        return list == PluginList() || list == PluginList(folder.substr(0, 2));
    }
    std::string Files() const {
        return kit::ExportText(kit::ReadFileBytes(folder + "tb1.reg")) + "\n--\n" +
               kit::ExportText(kit::ReadFileBytes(folder + "bf1.reg"));
    }
    std::map<std::string, std::string> origins;  // which start ran each session
};

struct Outcome {
    bool cut = false;
    bool clientRan = false;
    bool sessionMade = false;
    DWORD exitCode = 0;
    std::vector<std::string> boxes;      // all but the export questions
    std::vector<std::string> questions;  // an export's Retry/Cancel question, answered Retry
    int launchesRefused = 0;             // the test's own start of the launcher, refused by the system
    std::string cutAfter;  // the write the cut build ended after, as it saw it
    std::string state;     // right after a cut: the note on the host and the stick's files
    long writesMade = -1;  // a cut build's run that ended before its cut: the writes it made
    std::string writes;    // and their list
    bool pluginListWhole = true;
};

// The note on the host and the stick's registry files, as a cut left them.
std::string StateAfterCut(const Stick& stick) {
    std::string state = "note:\n" + regtree::WideDump(kNote) + "stick files:\n";
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA((stick.folder + "*.reg").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::string text = kit::ExportText(kit::ReadFileBytes(stick.folder + found.cFileName));
            std::string tags;
            for (std::size_t at = 0; (at = text.find("\"" + stick.label + "-", at)) != std::string::npos; ++at)
                tags += " " + text.substr(at + 1, text.find('"', at + 1) - at - 1);
            state += std::string("  ") + found.cFileName + " (" + std::to_string(found.nFileSizeLow) + " bytes):" +
                     tags + "\n";
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    return state;
}

// One start of Program in Stick: cut at write CutAt (0: never), or killed after DelayMs (negative: never).
// Under load Wine now and then refuses to start a process ("Internal error"): the test's own start of the
// launcher is tried again, and the launcher's start of the editor gets the export's question, which is
// answered Retry, as a user who keeps their settings answers it.
int orphansEnded = 0;

Outcome Start(Stick& stick, const std::string& role, const std::string& program, long cutAt, int delayMs) {
    const std::string tag = stick.NextSession();
    stick.PutBackPluginList();
    const int before = kit::ClientRuns(stick.folder);
    const std::string seenPath = kit::BuildFolder() + "cut-seen.txt";
    DeleteFileA(seenPath.c_str());
    SetEnvironmentVariableA("WIMZEL_CUT_AT", cutAt > 0 ? std::to_string(cutAt).c_str() : nullptr);
    SetEnvironmentVariableA("WIMZEL_CUT_SEEN", cutAt > 0 ? seenPath.c_str() : nullptr);
    // A run to be cut lists its writes too, for when it ends before its cut.
    const std::string runLog = kit::BuildFolder() + "cut-run.log";
    DeleteFileA(runLog.c_str());
    if (cutAt > 0) SetEnvironmentVariableA("WIMZEL_CUT_LOG", runLog.c_str());
    kit::RunOptions options;
    options.program = program;
    Outcome outcome;
    {
        const std::unique_ptr<kit::Launcher> started =
            kit::StartLauncher(stick.folder, options, &outcome.launchesRefused);
        kit::Launcher& launcher = *started;
        SetEnvironmentVariableA("WIMZEL_CUT_AT", nullptr);
        SetEnvironmentVariableA("WIMZEL_CUT_SEEN", nullptr);
        if (cutAt > 0) SetEnvironmentVariableA("WIMZEL_CUT_LOG", nullptr);
        if (delayMs >= 0) {
            Sleep(static_cast<DWORD>(delayMs));
            launcher.Kill();
        }
        int retries = 0;
        kit::AwaitAll({&launcher}, [&retries](const kit::SeenBox& seen) {
            return IsExportQuestion(seen) && ++retries <= 3 ? IDRETRY : IDOK;
        });
        outcome.exitCode = launcher.ExitCode();
        outcome.cut = launcher.killed || outcome.exitCode == 77;
        for (const kit::SeenBox& seen : launcher.boxes)
            (IsExportQuestion(seen) ? outcome.questions : outcome.boxes).push_back(seen.box.text);
        // A cut launcher leaves its client, or the registry editor, running.
        if (outcome.cut) orphansEnded += kit::AwaitProgramsStartedBy(launcher.ProcessId());
    }
    outcome.clientRan = kit::ClientRuns(stick.folder) > before;
    outcome.pluginListWhole = stick.PluginListWhole();
    outcome.sessionMade = kit::PathExists(stick.Made());
    if (outcome.sessionMade) stick.sessions.push_back(tag);
    stick.origins[tag] = role;
    if (outcome.cut) {
        outcome.cutAfter = kit::ReadFileBytes(seenPath);
        outcome.state = StateAfterCut(stick);
    } else if (cutAt > 0) {
        outcome.writes = kit::ReadFileBytes(runLog);
        outcome.writesMade = static_cast<long>(std::count(outcome.writes.begin(), outcome.writes.end(), '\n'));
    }
    return outcome;
}

// Over all starts: the export questions by their text, and the test's own refused starts.
std::map<std::string, int> questions;
int launchesRefused = 0;

void Tally(const Outcome& outcome) {
    for (std::string text : outcome.questions) {
        std::replace(text.begin(), text.end(), '\r', '|');
        ++questions[text];
    }
    launchesRefused += outcome.launchesRefused;
}

// An ordinary start whose editor the system refused for an import ends with the import's error box and
// the host's keys back, having changed nothing: the user starts it again.
int importsRefused = 0;

Outcome OrdinaryStart(Stick& stick, const std::string& role) {
    for (int attempt = 1;; ++attempt) {
        Outcome outcome = Start(stick, role, "Wimzel.exe", 0, -1);
        Tally(outcome);
        const bool refused = outcome.boxes.size() == 1 &&
                             BeginsWithEither(outcome.boxes[0], wimzel::texts::kImportFailedClient,
                                              wimzel::texts::kImportFailedPlugin);
        if (!refused || outcome.sessionMade || attempt == 3) return outcome;
        ++importsRefused;
    }
}

// One line for the summary at the end of a test run: how often the test stood in for a user under load.
void PrintRetries() {
    int retried = 0, editorRefused = 0;
    for (const auto& [text, count] : questions) {
        retried += count;
        if (text.find(wimzel::texts::kExportEditorNotStarted) != std::string::npos) editorRefused += count;
    }
    std::printf("cut test retries: %d export questions answered Retry, %d of them with the editor not started, %d "
                "launcher starts made again, %d starts made again after a refused import\n",
                retried, editorRefused, launchesRefused, importsRefused);
}

// The box of a start that parked another stick's cut-off run, or cleared one whose client never started.
bool IsParkingBox(const std::string& text) {
    for (const std::string pattern :
         {wimzel::texts::kParkedOtherRun, wimzel::texts::kDroppedOtherRun, wimzel::texts::kParkedCopyRun}) {
        const std::string tail = pattern.substr(pattern.rfind("%s") + 2);
        if (text.compare(0, pattern.find("%s"), pattern, 0, pattern.find("%s")) == 0 && text.size() >= tail.size() &&
            text.compare(text.size() - tail.size(), tail.size(), tail) == 0)
            return true;
    }
    return false;
}

// What is wrong with Stick's files: a session of its own missing, or a setting of Other's or of the host.
std::string Faults(const Stick& stick, const Stick& other) {
    const std::string files = stick.Files();
    std::string faults;
    for (std::size_t i = 0; i < stick.sessions.size(); ++i)
        if (files.find("\"" + stick.sessions[i] + "\"=") == std::string::npos ||
            files.find("\"" + stick.sessions[i] + "\"=", files.find("\n--\n")) == std::string::npos)
            faults += " missing " + stick.sessions[i] + ";";
    if (files.find("\"" + other.label + "-") != std::string::npos) faults += " holds " + other.label + "'s;";
    if (files.find("Host Value") != std::string::npos || files.find("HostSignature") != std::string::npos)
        faults += " holds the host's;";
    return faults;
}

// WIMZEL_CUT_PART=<i>/<n> takes the i-th of n like slices of the cut starts (the cuts by count, then the random
// moments): each part is a test of its own, so that a long run shows its progress part by part.
using CutPart = kit::Part;

CutPart CutPartOf(std::size_t samples) {
    const CutPart slice = kit::PartOf("WIMZEL_CUT_PART", samples);
    if (slice.parts > 1)
        std::printf("part %u of %u: cut starts %zu to %zu of %zu\n", slice.number, slice.parts, slice.begin + 1,
                    slice.end, samples);
    return slice;
}

// What is wrong with Stick's generations after a cut start and the next one, against Before, as they lay
// before the cut start: each must be a whole file, and they must be what one uncut run and the next start
// leave, [next, cut session, 1, 2, 3] of Before, or, where the cut run's client never ran and no session was
// begun, [next, 1, 2, 3, 4].
std::string GenerationFaults(const Stick& stick, const std::vector<std::string> (&before)[2], bool clientRan) {
    std::string faults;
    for (int set = 0; set < 2; ++set) {
        const std::vector<std::string> now = stick.Generations(set);
        const std::string name = set == 0 ? "tb" : "bf";
        std::string shown;
        for (int n = 0; n < 5; ++n) {
            const std::string text = kit::ExportText(now[n]);
            const bool whole = text.find(kFiller) != std::string::npos && text.size() > 4 &&
                               text.compare(text.size() - 4, 4, "\r\n\r\n") == 0;
            if (!whole) faults += " " + name + std::to_string(n + 1) + ".reg not whole;";
            int was = 0;
            for (int m = 0; m < 5; ++m)
                if (now[n] == before[set][m]) was = m + 1;
            shown += (n > 0 ? ", " : "") + (was > 0 ? "was " + std::to_string(was) : whole ? "new" : "cut");
        }
        const bool rotatedTwice = now[2] == before[set][0] && now[3] == before[set][1] && now[4] == before[set][2] &&
                                  now[1] != "absent";
        const bool rotatedOnce = now[1] == before[set][0] && now[2] == before[set][1] && now[3] == before[set][2] &&
                                 now[4] == before[set][3];
        if (!rotatedTwice && !(rotatedOnce && !clientRan))
            faults += " " + name + " generations [" + shown + "];";
    }
    return faults;
}

// The writes to cut after, counted from 1: every write, but inside a bulk of like writes (a key's values
// copied) the ends and every kStride-th.
std::vector<long> CutPoints(const std::vector<std::string>& writes) {
    std::vector<long> cuts;
    for (std::size_t i = 0; i < writes.size();) {
        std::size_t end = i;
        while (end < writes.size() && writes[end] == writes[i]) ++end;
        for (std::size_t k = i; k < end; ++k)
            if (end - i < 20 || k < i + 3 || k + 3 >= end || (k - i) % kStride == 0) cuts.push_back(static_cast<long>(k + 1));
        i = end;
    }
    return cuts;
}

TEST(Cuts, ARunCutAtAnyStepLosesNothingAndLeaksNothing) {
    SetHostKeys();
    const std::string host = HostKeys();
    Stick a("cuts-a", "A"), b("cuts-b", "B");

    // The writes of one whole run, counted, and its length.
    const std::string logPath = kit::BuildFolder() + "cut-writes.log";
    DeleteFileA(logPath.c_str());
    SetEnvironmentVariableA("WIMZEL_CUT_LOG", logPath.c_str());
    const DWORD started = GetTickCount();
    Start(a, "the counted run", "Wimzel-cut.exe", 0, -1);
    const DWORD runMs = GetTickCount() - started;
    SetEnvironmentVariableA("WIMZEL_CUT_LOG", nullptr);
    std::vector<std::string> writes;
    {
        const std::string log = kit::ReadFileBytes(logPath);
        for (std::size_t start = 0, end; (end = log.find('\n', start)) != std::string::npos; start = end + 1)
            writes.push_back(log.substr(start, end - start));
    }
    ASSERT_GT(writes.size(), static_cast<std::size_t>(2 * kHostValues)) << "the host key's moves are counted";
    ASSERT_TRUE(HostKeys() == host && NothingLeft());

    std::vector<long> cuts = CutPoints(writes);
    // WIMZEL_CUT_RANGE=<first>-<last> cuts only after those writes, as often as WIMZEL_CUT_ROUNDS says, in
    // place of all: for going over one stretch of a run again and again.
    if (const char* range = std::getenv("WIMZEL_CUT_RANGE")) {
        long first = 0, last = 0;
        std::sscanf(range, "%ld-%ld", &first, &last);
        const char* rounds = std::getenv("WIMZEL_CUT_ROUNDS");
        cuts.clear();
        for (int round = rounds ? std::atoi(rounds) : 1; round > 0; --round)
            for (long k = first; k <= last && k <= static_cast<long>(writes.size()); ++k) cuts.push_back(k);
    }
    std::printf("a whole run makes %zu writes of its own in %lu ms; cutting after %zu of them, then at %d random "
                "moments\n",
                writes.size(), static_cast<unsigned long>(runMs), cuts.size(), kDelays);
    const CutPart part = CutPartOf(cuts.size() + kDelays);

    std::mt19937 random(20261215);
    std::map<std::string, int> cutsByWrite;
    std::map<std::string, int> cutRunBoxes;  // the boxes the cut starts showed, their lines parted by '|'
    int cutRuns = 0, clientsInCutRuns = 0, otherBoxes = 0, failures = 0, unreached = 0;
    long fewestWrites = -1;
    const std::size_t samples = part.end - part.begin;
    kit::Progress progress("cut starts done:", samples);
    for (std::size_t n = part.begin; n < part.end; ++n) {
        progress.Step(n - part.begin);
        Stick& stick = n % 2 == 0 ? a : b;
        Stick& other = n % 2 == 0 ? b : a;
        const bool byCount = n < cuts.size();
        const int delay = byCount ? -1 : static_cast<int>(random() % (runMs + 1));
        const std::string where = byCount ? "write " + std::to_string(cuts[n]) + " (" + writes[cuts[n] - 1] + ")"
                                          : "after " + std::to_string(delay) + " ms";
        const std::vector<std::string> generations[2] = {stick.Generations(0), stick.Generations(1)};
        const Outcome cut =
            Start(stick, "cut at " + where, byCount ? "Wimzel-cut.exe" : "Wimzel.exe", byCount ? cuts[n] : 0, delay);
        if (cut.cut) {
            ++cutRuns;
            if (byCount) ++cutsByWrite[writes[cuts[n] - 1].substr(0, writes[cuts[n] - 1].find(' '))];
        }
        if (cut.clientRan) ++clientsInCutRuns;
        for (std::string box : cut.boxes) {
            std::replace(box.begin(), box.end(), '\r', '|');
            ++cutRunBoxes[box];
        }
        Tally(cut);
        // A run that made fewer writes than the counted one went another way: its list is kept to compare.
        if (byCount && cut.writesMade >= 0) {
            if (++unreached <= 3)
                kit::WriteFileBytes(kit::BuildFolder() + "cut-unreached-" + std::to_string(unreached) + ".log",
                                    cut.writes);
            if (fewestWrites < 0 || cut.writesMade < fewestWrites) fewestWrites = cut.writesMade;
        }
        // The other stick meanwhile: an ordinary run, which first parks the cut stick's run where its note
        // was left, and says so in one box.
        const Outcome between =
            OrdinaryStart(other, "between, after " + stick.label + "'s cut at " + where);
        const bool betweenOk =
            between.sessionMade && (between.boxes.empty() || (between.boxes.size() == 1 && IsParkingBox(between.boxes[0])));
        if (!between.boxes.empty()) ++otherBoxes;
        const std::string otherFaults = Faults(other, stick);
        // The cut stick's next start finishes the cut-off run and runs as ever.
        const Outcome next = OrdinaryStart(stick, "next start after the cut at " + where);
        const std::string faults = Faults(stick, other) + GenerationFaults(stick, generations, cut.clientRan);
        const bool hostBack = HostKeys() == host && NothingLeft();
        const bool listRebased =
            kit::ReadFileBytes(stick.folder + "Mail\\TBPlugIn.ini") == stick.PluginList(stick.folder.substr(0, 2));
        const bool ok = betweenOk && otherFaults.empty() && next.boxes.empty() &&
                        next.sessionMade && faults.empty() && hostBack && cut.pluginListWhole && listRebased;
        if (!ok) {
            ++failures;
            ADD_FAILURE() << "cut " << stick.label << " at " << where << (cut.cut ? "" : " (ended before the cut)")
                          << ": other stick " << (betweenOk ? "ok" : "wrong boxes or run") << otherFaults
                          << "; next start "
                          << (next.boxes.empty() ? "" : "with a box, ") << (next.sessionMade ? "" : "no session made, ")
                          << faults << (hostBack ? "" : " host keys not back")
                          << (cut.pluginListWhole ? "" : " the plug-in list not whole after the cut")
                          << (listRebased ? "" : " the plug-in list not rebased by the next start");
            // A box of the cut run (another launcher, a refused export) tells where a session went missing.
            for (const std::string& box : cut.boxes) ADD_FAILURE() << "  the cut run showed: " << box;
            if (!betweenOk)
                ADD_FAILURE() << "  the other stick's start "
                              << (between.clientRan ? "ran its client" : "ran no client")
                              << (between.sessionMade ? ", made its session" : ", made no session") << ", exit "
                              << between.exitCode << (between.boxes.empty() ? ", no box" : ", boxes:");
            if (!betweenOk)
                for (const std::string& box : between.boxes) ADD_FAILURE() << "    " << box;
            for (const std::string& box : next.boxes) ADD_FAILURE() << "  the next start showed: " << box;
            if (!cut.cutAfter.empty()) ADD_FAILURE() << "  the cut build ended after its write " << cut.cutAfter;
            if (!cut.state.empty()) ADD_FAILURE() << "  left by the cut:\n" << cut.state;
            for (const std::string& session : stick.sessions)
                if (faults.find(" missing " + session + ";") != std::string::npos)
                    ADD_FAILURE() << "  " << session << " was run by the " << stick.origins[session];
            if (failures >= 5) break;
        }
    }
    std::printf("\n%-22s | %s\n", "cut after a write of", "cuts");
    for (const auto& [name, count] : cutsByWrite) std::printf("%-22s | %d\n", name.c_str(), count);
    for (const auto& [text, count] : cutRunBoxes) std::printf("a cut start showed %d times: %s\n", count, text.c_str());
    for (const auto& [text, count] : questions)
        std::printf("an export's question, answered Retry, came %d times: %s\n", count, text.c_str());
    if (launchesRefused > 0) std::printf("the system refused %d of the test's launcher starts\n", launchesRefused);
    if (importsRefused > 0)
        std::printf("the system refused the editor to %d imports: each such start was made again\n", importsRefused);
    std::printf("%zu cut starts, %d of them ended before their own end (a delay may outlast the run), %d with "
                "the client started; the other stick parked the cut stick's run %d times; %d programs left by a cut "
                "launcher had to be ended; %d failures\n\n",
                samples, cutRuns, clientsInCutRuns, otherBoxes, orphansEnded, failures);
    PrintRetries();
    if (unreached > 0)
        std::printf("%d cuts by count were not reached: those runs made as few as %ld writes (lists in "
                    "cut-unreached-*.log)\n\n",
                    unreached, fewestWrites);
    std::fflush(stdout);
    EXPECT_TRUE(HostKeys() == host && NothingLeft());
    kit::DeleteCarriedKeys();
}

}  // namespace

namespace {

// Stick's start of Wimzel.exe, ended once its client has made its session whole; the client ends after it.
// The note it leaves holds a session for the other stick's start to park. Tried again when Wine refused a start.
bool CutWhileTheClientRuns(Stick& stick) {
    return stick.CutWhileTheClientRuns([&](const std::string& tag) { stick.origins[tag] = "run cut while its client ran"; });
}

// The boxes of a start that may meet another stick's run: none, or the one saying it parked that run.
bool AtMostAParkingBox(const Outcome& outcome) {
    return outcome.boxes.empty() || (outcome.boxes.size() == 1 && IsParkingBox(outcome.boxes[0]));
}

}  // namespace

// Stick A's run is cut while its client runs; B's start, which parks A's run before its own, is cut after each
// of its writes up to its own note; then both sticks start again, B first and A first in turn.
// Nothing either client made is missing from its stick, neither holds the other's or the host's settings, and
// the host is as it was, with no parked key left. With Copy, B bears A's id, as a copy of A's folder made just
// before A's cut run does: B's start then also takes an id of its own, after its parking and before its note.
void CutWhileItParks(bool copy) {
    SetHostKeys();
    const std::string host = HostKeys();
    Stick a("parking-a", "A"), b("parking-b", "B");
    OrdinaryStart(a, "first run");  // each stick gets its id: B's counted start and its cut ones write alike
    OrdinaryStart(b, "first run");

    // The writes of B's start over A's cut-off run, up to its own note: the last key it creates before its
    // line on its stick.
    // A copy of A's folder as it was before A's cut run: its id, not the run; B keeps its own files.
    auto copyA = [&](const std::string& aFile) {
        if (copy) kit::WriteFileBytes(b.folder + "Wimzel.id", aFile);
    };
    std::string aFile = kit::ReadFileBytes(a.folder + "Wimzel.id");
    ASSERT_TRUE(CutWhileTheClientRuns(a));
    copyA(aFile);
    const std::string logPath = kit::BuildFolder() + "parking-writes.log";
    DeleteFileA(logPath.c_str());
    SetEnvironmentVariableA("WIMZEL_CUT_LOG", logPath.c_str());
    const Outcome counted = Start(b, "the counted start", "Wimzel-cut.exe", 0, -1);
    SetEnvironmentVariableA("WIMZEL_CUT_LOG", nullptr);
    OrdinaryStart(a, "start after the counted one");
    if (copy) {
        ASSERT_NE(kit::ReadFileBytes(b.folder + "Wimzel.id").substr(0, 43), aFile.substr(0, 43)) << "B took its own id";
    }
    std::vector<std::string> writes;
    {
        // The stick's file is written once before the note's line when B takes an id of its own.
        int stickFiles = copy ? 2 : 1;
        const std::string log = kit::ReadFileBytes(logPath);
        for (std::size_t start = 0, end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
            if (log.compare(start, end - start, "CreateFileA Wimzel.id.new") == 0 && --stickFiles == 0) break;
            writes.push_back(log.substr(start, end - start));
        }
        const auto note = std::find(writes.rbegin(), writes.rend(), "RegCreateKeyExA");
        if (note != writes.rend()) writes.erase(std::prev(note.base()), writes.end());
    }
    ASSERT_TRUE(counted.boxes.size() == 1 && IsParkingBox(counted.boxes[0])) << "the counted start parked A's run";
    ASSERT_GT(writes.size(), static_cast<std::size_t>(kHostValues)) << "the host key's move back is counted";
    ASSERT_TRUE(HostKeys() == host && NothingLeft()) << Faults(a, b) << Faults(b, a);

    std::vector<long> cuts = CutPoints(writes);
    // WIMZEL_PARKING_CUT_RANGE=<first>-<last> cuts only after those writes: for going over one stretch again.
    if (const char* range = std::getenv("WIMZEL_PARKING_CUT_RANGE")) {
        long first = 0, last = 0;
        std::sscanf(range, "%ld-%ld", &first, &last);
        cuts.erase(std::remove_if(cuts.begin(), cuts.end(), [&](long k) { return k < first || k > last; }), cuts.end());
    }
    std::printf("a start parking another stick's run makes %zu writes before its own note; cutting "
                "after %zu of them\n",
                writes.size(), cuts.size());

    int failures = 0, parkingBoxes = 0, cutBeforeTheirCut = 0;
    kit::Progress progress("parking starts cut:", cuts.size());
    for (std::size_t n = 0; n < cuts.size(); ++n) {
        progress.Step(n);
        const std::string where = "write " + std::to_string(cuts[n]) + " (" + writes[cuts[n] - 1] + ")";
        aFile = kit::ReadFileBytes(a.folder + "Wimzel.id");
        const bool aCut = CutWhileTheClientRuns(a);
        copyA(aFile);
        const Outcome cut = Start(b, "parking start cut at " + where, "Wimzel-cut.exe", cuts[n], -1);
        Tally(cut);
        if (!cut.cut) ++cutBeforeTheirCut;
        // Either stick may come first: each finishes what the cut left of the parking.
        const bool bFirst = n % 2 == 0;
        Stick& first = bFirst ? b : a;
        Stick& second = bFirst ? a : b;
        const Outcome firstNext = OrdinaryStart(first, "first start after B's cut at " + where);
        const Outcome secondNext = OrdinaryStart(second, "second start after B's cut at " + where);
        parkingBoxes += static_cast<int>(firstNext.boxes.size() + secondNext.boxes.size());
        const std::string faults = Faults(a, b) + Faults(b, a);
        const bool hostBack = HostKeys() == host && NothingLeft();
        const bool ok = aCut && AtMostAParkingBox(cut) && AtMostAParkingBox(firstNext) &&
                        AtMostAParkingBox(secondNext) && firstNext.sessionMade && secondNext.sessionMade &&
                        faults.empty() && hostBack;
        if (ok) continue;
        ++failures;
        ADD_FAILURE() << "B cut at " << where << (cut.cut ? "" : " (ended before the cut)") << ", then "
                      << first.label << " and " << second.label << ":" << (aCut ? "" : " A's run not cut as meant;")
                      << faults << (hostBack ? "" : " host keys not back or something left;")
                      << (firstNext.sessionMade ? "" : " first start made no session;")
                      << (secondNext.sessionMade ? "" : " second start made no session;");
        for (const std::string& box : cut.boxes) ADD_FAILURE() << "  the cut start showed: " << box;
        for (const std::string& box : firstNext.boxes) ADD_FAILURE() << "  the first start showed: " << box;
        for (const std::string& box : secondNext.boxes) ADD_FAILURE() << "  the second start showed: " << box;
        if (!cut.cutAfter.empty()) ADD_FAILURE() << "  the cut build ended after its write " << cut.cutAfter;
        if (!cut.state.empty()) ADD_FAILURE() << "  left by the cut:\n" << cut.state;
        for (const Stick* stick : {&a, &b})
            for (const std::string& session : stick->sessions)
                if (faults.find(" missing " + session + ";") != std::string::npos)
                    ADD_FAILURE() << "  " << session << " was run by the " << stick->origins.at(session);
        if (failures >= 5) break;
    }
    std::printf("%zu parking starts cut, %d of them ended before their cut; the starts after them showed %d "
                "parking boxes; %d failures\n\n",
                cuts.size(), cutBeforeTheirCut, parkingBoxes, failures);
    PrintRetries();
    std::fflush(stdout);
    EXPECT_TRUE(HostKeys() == host && NothingLeft());
    kit::DeleteCarriedKeys();
}

TEST(Cuts, AStartCutWhileItParksAnotherSticksRunLosesNothing) { CutWhileItParks(false); }

TEST(Cuts, AStartCutWhileItParksTheRunOfACopyOfItsFolderLosesNothing) { CutWhileItParks(true); }
