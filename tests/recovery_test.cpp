// Runs cut off while the client runs (the launcher ended as a crash or the task manager ends it), and the
// starts after them, under Wine with the stand-in client: the next start of the same stick finishes the cut-off
// run, another stick parks it and runs (changing nothing while the cut-off run's client still runs), and the
// stick names a run cut off on another computer. The suite prints one table of all cases.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/single_instance.h"
#include "support/errors.h"
#include "support/handle.h"
#include "support/process.h"
#include "support/user_texts.h"
#include "tests/kit/kit.h"
#include "tests/kit/runs.h"
#include "tests/kit/regtree.h"

namespace {

namespace t = wimzel::texts;

const std::string kClient = "\\Software\\RIT\\The Bat!";
const std::string kPlugin = "\\Software\\Bayes Filter Plugin";
const std::string kBackup = "_Wimzel_Backup";
const std::string kNote = "\\Software\\Wimzel";

const char kCarriedClient[] = "REGEDIT4\r\n\r\n"
                              "[HKEY_CURRENT_USER\\Software\\RIT\\The Bat!]\r\n"
                              "\"Kept\"=\"from the stick\"\r\n"
                              "\"Changed\"=\"before the session\"\r\n"
                              "\"Deleted\"=\"before the session\"\r\n\r\n";
const char kCarriedPlugin[] = "REGEDIT4\r\n\r\n"
                              "[HKEY_CURRENT_USER\\Software\\Bayes Filter Plugin]\r\n"
                              "\"Kept\"=\"from the stick\"\r\n\r\n";

template <typename Condition>
bool WaitUntil(Condition condition, int timeoutMs = 60000) {
    for (int waited = 0; waited < timeoutMs; waited += 50, Sleep(50))
        if (condition()) return true;
    return condition();
}

using kit::HostKeys;
using kit::NothingLeft;
using kit::Printable;
using kit::WriteLines;

void SetHostKeys() {
    kit::SetValue(kClient, "HostSignature", REG_SZ, kit::Text("host's own"));
    kit::SetValue(kClient + "\\Speller", "Dictionary", REG_SZ, kit::Text("C:\\Dict\\host.dic"));
    kit::SetValue(kPlugin, "HostThreshold", REG_DWORD, kit::Dword(5));
}

// Everything a run may leave below Software: the carried keys, their backups, parked keys and the notes.
std::string RunsTrace() {
    std::string trace = HostKeys() + regtree::WideDump(kClient + kBackup) + regtree::WideDump(kPlugin + kBackup) +
                        regtree::WideDump(kNote);
    for (const std::string& parked : kit::ParkedKeys()) trace += parked + "\n" + regtree::WideDump(parked);
    return trace;
}

std::string BoxTag(const kit::SeenBox& seen) {
    const std::string& text = seen.box.text;
    const std::string nothing = std::string("\r") + t::kNothingChanged;
    auto starts = [&](const char* pattern) {
        const std::string head = std::string(pattern).substr(0, std::string(pattern).find("%s"));
        return text.compare(0, head.size(), head) == 0;
    };
    auto ends = [&](const char* pattern) {
        const std::string tail = std::string(pattern).substr(std::string(pattern).rfind("%s") + 2);
        return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
    };
    std::string tag;
    if (starts(t::kOtherStickRun) && text.size() > nothing.size() &&
        text.compare(text.size() - nothing.size(), nothing.size(), nothing) == 0)
        tag = "other-stick box";
    else if (text == std::string(t::kCutOffClientRuns) + nothing)
        tag = "client-still-runs box";
    else if (starts(t::kCutOffElsewhere))
        tag = "cut-off-elsewhere box";
    else if (starts(t::kCutOffSavedBeside))
        tag = "saved-beside box";
    else if (starts(t::kParkedOtherRun) && ends(t::kParkedOtherRun))
        tag = "parked box";
    else if (starts(t::kParkedCopyRun) && ends(t::kParkedCopyRun))
        tag = "copy-parked box";
    else if (starts(t::kParkedUnprovenRun) && ends(t::kParkedUnprovenRun))
        tag = "unproven-parked box";
    else if (text == std::string(t::kRunUnderWayElsewhere) + nothing)
        tag = "under-way-elsewhere box";
    else if (starts(t::kDroppedOtherRun) && ends(t::kDroppedOtherRun))
        tag = "dropped box";
    else if (starts(t::kOwnStickFileUnread) && text.size() > nothing.size() &&
             text.compare(text.size() - nothing.size(), nothing.size(), nothing) == 0)
        tag = "own-file-unread box";
    else
        tag = "box: " + Printable(text);
    if (!seen.warningIcon || !seen.okOnly) tag += " (not a warning with OK)";
    return tag;
}

// One stick: a launcher folder with the carried files.
struct Stick {
    explicit Stick(const std::string& name) : folder(kit::MakeLauncherFolder(name)) {}
    ~Stick() { kit::RemoveTree(folder); }
    void Carry() const {
        kit::WriteFileBytes(folder + "tb1.reg", kCarriedClient);
        kit::WriteFileBytes(folder + "bf1.reg", kCarriedPlugin);
    }
    std::string Read(const std::string& file) const { return kit::ReadFileBytes(folder + file); }
    std::string Exported(const std::string& file) const { return kit::ExportText(Read(file)); }
    std::string folder;
};

// The cut-off session's changes: one value changed, one added and one deleted in the client's key, one added
// in the plug-in's.
std::vector<std::string> SessionChanges(const std::string& tag) {
    return {"set|" + kClient + "|Changed|1|" + kit::ToHex(kit::Text(tag)),
            "set|" + kClient + "|Added|1|" + kit::ToHex(kit::Text(tag)), "delvalue|" + kClient + "|Deleted",
            "set|" + kPlugin + "|Added|1|" + kit::ToHex(kit::Text(tag))};
}

// The process id the run noted for its client, or 0.
DWORD NotedClient() {
    const kit::StoredValue id = kit::ReadStored(kNote, "Client Id");
    DWORD value = 0;
    if (id.present && id.data.size() == 4) std::memcpy(&value, id.data.data(), 4);
    return value;
}

class CutOff {
public:
    // Starts the launcher in Stick, lets the client make Changes, then ends the launcher with TerminateProcess.
    // The client then waits for "go" in its folder, and ends unless KeepClient.
    CutOff(const Stick& stick, const std::vector<std::string>& changes, bool keepClient = false) : stick_(stick) {
        std::vector<std::string> actions = changes;
        for (const char* action : {"touch|client-changed", "waitfile|go", "touch|client-done"}) actions.push_back(action);
        kit::WriteClientActions(stick.folder, actions);
        for (const char* marker : {"client-changed", "go", "client-done"}) DeleteFileA((stick.folder + marker).c_str());
        kit::Launcher launcher(stick.folder);
        // A box before the client (another stick's run parked) is answered meanwhile.
        changed_ = launcher.PollUntil([&] { return kit::PathExists(stick.folder + "client-changed"); }, 60000);
        for (const kit::SeenBox& seen : launcher.boxes) boxes.push_back(BoxTag(seen));
        client_ = NotedClient();
        launcherId_ = launcher.ProcessId();
        launcher.Kill();
        killed_ = launcher.killed;
        if (!keepClient) EndClient();
    }
    ~CutOff() { EndClient(); }
    void EndClient() {
        kit::WriteFileBytes(stick_.folder + "go", "");
        kit::AwaitProgramsStartedBy(launcherId_);
    }
    // Cut while the client ran; NotedClient says whether the run noted it.
    bool ok() const { return changed_ && killed_; }
    DWORD noted() const { return client_; }
    std::vector<std::string> boxes;  // the cut start's, before its cut

private:
    const Stick& stick_;
    bool changed_ = false;
    bool killed_ = false;
    DWORD client_ = 0;
    DWORD launcherId_ = 0;
};

// One uninterrupted start: its boxes and whether its client ran.
struct Start {
    std::vector<std::string> boxes;
    bool clientRan = false;
    DWORD exitCode = 1;
};

Start RunStart(const Stick& stick, const std::vector<std::string>& changes = {}) {
    kit::WriteClientActions(stick.folder, changes);
    const int before = kit::ClientRuns(stick.folder);
    kit::Launcher launcher(stick.folder);
    kit::AwaitAll({&launcher});
    Start start;
    for (const kit::SeenBox& seen : launcher.boxes) start.boxes.push_back(BoxTag(seen));
    start.clientRan = kit::ClientRuns(stick.folder) > before;
    start.exitCode = launcher.ExitCode();
    return start;
}

std::string Boxes(const Start& start) {
    std::string text;
    for (const std::string& box : start.boxes) text += (text.empty() ? "" : ", ") + box;
    if (text.empty()) text = "none";
    if (start.exitCode != 0) text += ", exit " + std::to_string(start.exitCode);
    return text;
}

// What the client saw of the cut-off session: "changed, added, deleted" when it saw all three.
std::string ClientSaw(const Stick& stick, const std::string& tag) {
    const std::string seen = kit::ReadClientRecord(stick.folder)["client"];
    const std::string plugin = kit::ReadClientRecord(stick.folder)["plugin"];
    const std::string hex = kit::ToHex(kit::Text(tag));
    std::vector<std::string> parts;
    if (seen.find("value|" + kClient + "|Changed|1|" + hex + "\n") != std::string::npos) parts.push_back("changed");
    if (seen.find("value|" + kClient + "|Added|1|" + hex + "\n") != std::string::npos &&
        plugin.find("value|" + kPlugin + "|Added|1|" + hex + "\n") != std::string::npos)
        parts.push_back("added");
    if (seen.find("|Deleted|") == std::string::npos) parts.push_back("deleted");
    if (seen.find("HostSignature") != std::string::npos || plugin.find("HostThreshold") != std::string::npos)
        parts.push_back("HOST'S SETTINGS");
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text.empty() ? "none of the session" : text;
}

// What the stick's tb1.reg and bf1.reg hold of the session Tag: the same words as ClientSaw.
std::string StickHolds(const Stick& stick, const std::string& tag) {
    const std::string client = stick.Exported("tb1.reg");
    const std::string plugin = stick.Exported("bf1.reg");
    std::vector<std::string> parts;
    if (client.find("\"Changed\"=\"" + tag + "\"") != std::string::npos) parts.push_back("changed");
    if (client.find("\"Added\"=\"" + tag + "\"") != std::string::npos &&
        plugin.find("\"Added\"=\"" + tag + "\"") != std::string::npos)
        parts.push_back("added");
    if (!client.empty() && client.find("\"Deleted\"") == std::string::npos) parts.push_back("deleted");
    if (client.find("HostSignature") != std::string::npos || plugin.find("HostThreshold") != std::string::npos)
        parts.push_back("HOST'S SETTINGS");
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text.empty() ? "none of the session" : text;
}

struct Row {
    std::string name, clientSaw, stickHolds, hostIdentical, boxes;
};

std::vector<Row>& Table() {
    static std::vector<Row> rows;
    return rows;
}

class Recovery : public ::testing::Test {
protected:
    static void TearDownTestSuite() {
        std::printf("\n%-58s | %-28s | %-28s | %-5s | %s\n", "case", "next start's client saw", "stick holds afterwards",
                    "host", "boxes");
        std::printf("%s\n", std::string(170, '-').c_str());
        for (const Row& row : Table())
            std::printf("%-58s | %-28s | %-28s | %-5s | %s\n", row.name.c_str(), row.clientSaw.c_str(),
                        row.stickHolds.c_str(), row.hostIdentical.c_str(), row.boxes.c_str());
        std::printf("(host: the host's keys identical to before the cut, nothing of a run left under Software)\n\n");
        std::fflush(stdout);
    }
    void SetUp() override { kit::DeleteCarriedKeys(); }
    void TearDown() override { kit::DeleteCarriedKeys(); }
    void Add(const Row& row) { Table().push_back(row); }
    // The next start of Stick after its cut-off session Tag, as the row Name: its client saw the whole session
    // and the stick holds it, the host's keys are Host again with nothing of a run left, and it shows no box.
    void ExpectTheNextStartSavesTheSession(const std::string& name, const Stick& stick, const std::string& tag,
                                           const std::string& host) {
        const Start next = RunStart(stick);
        const bool identical = HostKeys() == host && NothingLeft();
        Add({name, ClientSaw(stick, tag), StickHolds(stick, tag), identical ? "yes" : "NO", Boxes(next)});
        EXPECT_EQ(ClientSaw(stick, tag), "changed, added, deleted");
        EXPECT_EQ(StickHolds(stick, tag), "changed, added, deleted");
        EXPECT_TRUE(identical);
        EXPECT_TRUE(next.boxes.empty());
    }
};

const char kTag[] = "in the cut-off session";

TEST_F(Recovery, HostWithKeysGetsItsKeysBackAndTheStickTheCutOffSession) {
    Stick stick("recovery-a");
    stick.Carry();
    SetHostKeys();
    const std::string host = HostKeys();
    {
        CutOff cut(stick, SessionChanges(kTag));
        ASSERT_TRUE(cut.ok());
        EXPECT_NE(cut.noted(), 0u) << "the run notes its client";
    }
    const Start next = RunStart(stick);
    const bool identical = HostKeys() == host && NothingLeft();
    Add({"host with keys", ClientSaw(stick, kTag), StickHolds(stick, kTag), identical ? "yes" : "NO", Boxes(next)});
    EXPECT_TRUE(next.clientRan);
    EXPECT_EQ(ClientSaw(stick, kTag), "changed, added, deleted");
    EXPECT_EQ(StickHolds(stick, kTag), "changed, added, deleted");
    EXPECT_TRUE(identical);
    EXPECT_TRUE(next.boxes.empty());
    // The cut-off session was exported before the next run's: the generations hold the stick's own file too.
    EXPECT_EQ(stick.Read("tb3.reg"), kCarriedClient);
}

TEST_F(Recovery, HostWithoutKeysKeepsNoCarriedKey) {
    Stick stick("recovery-a");
    stick.Carry();
    {
        CutOff cut(stick, SessionChanges(kTag));
        ASSERT_TRUE(cut.ok());
        EXPECT_NE(cut.noted(), 0u) << "the run notes its client";
    }
    const Start next = RunStart(stick);
    const bool clean = !regtree::KeyExists(kClient) && !regtree::KeyExists(kPlugin) && NothingLeft();
    Add({"host without keys", ClientSaw(stick, kTag), StickHolds(stick, kTag), clean ? "yes" : "NO", Boxes(next)});
    EXPECT_EQ(ClientSaw(stick, kTag), "changed, added, deleted");
    EXPECT_EQ(StickHolds(stick, kTag), "changed, added, deleted");
    EXPECT_TRUE(clean);
    EXPECT_TRUE(next.boxes.empty());
}

// The second stick's carried settings, and a change its session makes.
const char kSecondClient[] = "REGEDIT4\r\n\r\n"
                             "[HKEY_CURRENT_USER\\Software\\RIT\\The Bat!]\r\n"
                             "\"Second\"=\"the second stick's\"\r\n\r\n";
const char kSecondPlugin[] = "REGEDIT4\r\n\r\n"
                             "[HKEY_CURRENT_USER\\Software\\Bayes Filter Plugin]\r\n"
                             "\"Second\"=\"the second stick's\"\r\n\r\n";
const char kSecondTag[] = "in the second stick's session";

std::vector<std::string> SecondSession() {
    return {"set|" + kClient + "|SecondSession|1|" + kit::ToHex(kit::Text(kSecondTag)),
            "set|" + kPlugin + "|SecondSession|1|" + kit::ToHex(kit::Text(kSecondTag))};
}

// The first stick carries the usual settings, the second its own; the host has keys of its own.
void CarryBothOnAHostWithKeys(Stick& first, const Stick& second) {
    first.Carry();
    kit::WriteFileBytes(second.folder + "tb1.reg", kSecondClient);
    kit::WriteFileBytes(second.folder + "bf1.reg", kSecondPlugin);
    SetHostKeys();
}

// The value names of a section of the client's record ("client", "plugin"), in order, parted by blanks.
std::string SeenNames(const Stick& stick, const std::string& section) {
    const std::string lines = kit::ReadClientRecord(stick.folder)[section];
    std::string names;
    for (std::size_t at = 0; (at = lines.find("value|", at)) != std::string::npos; ++at) {
        const std::size_t name = lines.find('|', at + 6) + 1;
        names += (names.empty() ? "" : " ") + lines.substr(name, lines.find('|', name) - name);
    }
    return names;
}

// The value names in the second stick's tb1.reg and bf1.reg, parted by " | ".
std::string SecondStickHolds(const Stick& stick) {
    std::string text;
    for (const char* file : {"tb1.reg", "bf1.reg"}) {
        const std::string exported = stick.Exported(file);
        std::string names;
        for (std::size_t at = 0; (at = exported.find("\n\"", at)) != std::string::npos; ++at)
            names += (names.empty() ? "" : " ") + exported.substr(at + 2, exported.find('"', at + 2) - at - 2);
        text += (text.empty() ? "" : " | ") + names;
    }
    return text;
}

// How the second stick's start over the first's parked run went: what its client saw and its files hold.
std::string SecondStickRun(const Stick& second) {
    return "saw " + SeenNames(second, "client") + " | " + SeenNames(second, "plugin");
}

TEST_F(Recovery, AnotherSticksCutOffRunIsParkedAndItsOwnStickSavesItLater) {
    Stick first("recovery-a");
    Stick second("recovery-b");
    CarryBothOnAHostWithKeys(first, second);
    const std::string host = HostKeys();
    CutOff cut(first, SessionChanges(kTag), true);
    ASSERT_TRUE(cut.ok());

    // While the cut-off run's client still works on the keys, the second stick changes nothing.
    const std::string traceBefore = RunsTrace();
    const std::string secondFiles = second.Read("tb1.reg") + "|" + second.Read("bf1.reg");
    const Start refused = RunStart(second);
    const bool unchanged =
        traceBefore == RunsTrace() && secondFiles == second.Read("tb1.reg") + "|" + second.Read("bf1.reg");
    Add({"a second stick while the cut-off client runs", refused.clientRan ? "CLIENT RAN" : "not started",
         unchanged ? "its files unchanged" : "FILES CHANGED", unchanged ? "kept" : "CHANGED", Boxes(refused)});
    EXPECT_FALSE(refused.clientRan);
    EXPECT_TRUE(unchanged);
    EXPECT_EQ(refused.boxes, std::vector<std::string>{"other-stick box"});

    // Once it has ended, the second stick parks the cut-off run and runs on its own settings alone.
    cut.EndClient();
    const Start parking = RunStart(second, SecondSession());
    const bool hostBack = HostKeys() == host && kit::ParkedKeys().size() == 2;
    Add({"  then, the client ended, the second stick", SecondStickRun(second), SecondStickHolds(second),
         hostBack ? "yes, parked" : "NO", Boxes(parking)});
    EXPECT_TRUE(parking.clientRan);
    EXPECT_EQ(parking.boxes, std::vector<std::string>{"parked box"});
    EXPECT_EQ(SecondStickRun(second), "saw Second | Second");
    EXPECT_EQ(SecondStickHolds(second), "Second SecondSession | Second SecondSession");
    EXPECT_TRUE(hostBack) << "the host's own keys under their names, the first stick's session parked";

    ExpectTheNextStartSavesTheSession("  then the first stick again", first, kTag, host);
    EXPECT_EQ(first.Read("tb3.reg"), kCarriedClient) << "the cut-off session saved in place, as one generation";
}

// The write a run makes just before it notes that its session begins: the last one with its keys imported
// and no client started. Counted from a whole run's list of writes: a path rewritten after the import (the
// last write through the wide functions) comes before the notes of the session and the client, which precede
// the first write of a registry file.
long LastWriteBeforeTheSession(const std::string& writes) {
    long number = 0, lastWide = 0;
    for (std::size_t start = 0, end; (end = writes.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = writes.substr(start, end - start);
        ++number;
        if (line.compare(0, 14, "RegSetValueExW") == 0) lastWide = number;
        if (line.find(".reg") != std::string::npos && line.compare(0, 3, "Reg") != 0) return lastWide;
    }
    return 0;
}

// One start of the test build in Stick's folder that ends itself after its write numbered CutAt (0: never); Log
// names a file for the list of its writes.
DWORD RunCutBuild(const Stick& stick, long cutAt, const std::string& log = std::string()) {
    return kit::RunCutBuild(stick.folder, cutAt, log);
}

TEST_F(Recovery, AnotherSticksRunCutBeforeItsClientLeavesNothingOfItsOwn) {
    Stick first("recovery-a");
    Stick second("recovery-b");
    CopyFileA((kit::BuildFolder() + "Wimzel-cut.exe").c_str(), (first.folder + "Wimzel-cut.exe").c_str(), FALSE);
    first.Carry();
    // A path the run rewrites after its import: its last write before the session begins.
    std::string carried = kCarriedClient;
    carried.insert(carried.size() - 2, "\"ProgramDir\"=\"E:\\\\TheBat\\\\\"\r\n");
    kit::WriteFileBytes(first.folder + "tb1.reg", carried);
    kit::WriteFileBytes(second.folder + "tb1.reg", kSecondClient);
    kit::WriteFileBytes(second.folder + "bf1.reg", kSecondPlugin);
    SetHostKeys();
    const std::string host = HostKeys();
    const std::string log = kit::BuildFolder() + "before-session-writes.log";
    RunStart(first);  // the stick gets its id and a snapshot: the counted run and the cut one write alike
    ASSERT_EQ(RunCutBuild(first, 0, log), 0u);
    const long cutAt = LastWriteBeforeTheSession(kit::ReadFileBytes(log));
    DeleteFileA(log.c_str());
    ASSERT_GT(cutAt, 0);
    const int clientRuns = kit::ClientRuns(first.folder);
    ASSERT_EQ(RunCutBuild(first, cutAt), 77u);
    ASSERT_EQ(kit::ClientRuns(first.folder), clientRuns) << "cut before its client started";
    ASSERT_TRUE(kit::ReadStored(kClient, "Kept").present) << "cut with its settings imported";

    const Start other = RunStart(second, SecondSession());
    const bool hostBack = HostKeys() == host && kit::ParkedKeys().empty();
    Add({"a second stick over a run cut before its client", SecondStickRun(second), SecondStickHolds(second),
         hostBack ? "yes" : "NO", Boxes(other)});
    EXPECT_TRUE(other.clientRan);
    EXPECT_EQ(other.boxes, std::vector<std::string>{"dropped box"});
    EXPECT_EQ(SecondStickRun(second), "saw Second | Second");
    EXPECT_EQ(SecondStickHolds(second), "Second SecondSession | Second SecondSession");
    EXPECT_TRUE(hostBack) << "nothing of the first stick's kept";
    EXPECT_TRUE(regtree::KeyExists(kNote)) << "its note waits for its stick, which then clears its run quietly";

    const std::string firstFiles = first.Read("tb1.reg") + first.Read("bf1.reg");
    const Start back = RunStart(first);
    const bool identical = HostKeys() == host && NothingLeft();
    Add({"  then the first stick again", ClientSaw(first, kTag), "its files as they were", identical ? "yes" : "NO",
         Boxes(back)});
    EXPECT_TRUE(back.boxes.empty()) << "its run is cleared from its stick's file without a box";
    EXPECT_TRUE(identical);
    EXPECT_EQ(first.Read("tb2.reg") + first.Read("bf2.reg"), firstFiles) << "its settings went on as they were";
    EXPECT_EQ(first.Read("Wimzel.id").find("run="), std::string::npos) << "no run of the stick under way";
}

TEST_F(Recovery, TwoSticksCutInTurnEachSaveTheirOwnSession) {
    Stick first("recovery-a");
    Stick second("recovery-b");
    CarryBothOnAHostWithKeys(first, second);
    const std::string host = HostKeys();
    {
        CutOff cut(first, SessionChanges(kTag));
        ASSERT_TRUE(cut.ok());
    }
    std::vector<std::string> parkingBoxes;
    {
        CutOff cut(second, SecondSession());
        ASSERT_TRUE(cut.ok());
        parkingBoxes = cut.boxes;
    }
    EXPECT_EQ(parkingBoxes, std::vector<std::string>{"parked box"});
    EXPECT_EQ(SeenNames(second, "client"), "Second");

    // The first stick parks the second's run and saves its own; then the second saves its own.
    const Start firstBack = RunStart(first);
    const bool secondParked = HostKeys() == host && kit::ParkedKeys().size() == 2;
    Add({"two sticks cut in turn: the first again", ClientSaw(first, kTag), StickHolds(first, kTag),
         secondParked ? "yes, parked" : "NO", Boxes(firstBack)});
    EXPECT_EQ(firstBack.boxes, std::vector<std::string>{"parked box"});
    EXPECT_EQ(ClientSaw(first, kTag), "changed, added, deleted");
    EXPECT_EQ(StickHolds(first, kTag), "changed, added, deleted");
    EXPECT_TRUE(secondParked);

    const Start secondBack = RunStart(second);
    const bool identical = HostKeys() == host && NothingLeft();
    Add({"  then the second stick again", SecondStickRun(second), SecondStickHolds(second), identical ? "yes" : "NO",
         Boxes(secondBack)});
    EXPECT_TRUE(secondBack.boxes.empty());
    EXPECT_EQ(SecondStickRun(second), "saw Second SecondSession | Second SecondSession");
    EXPECT_EQ(SecondStickHolds(second), "Second SecondSession | Second SecondSession");
    EXPECT_TRUE(identical);
    EXPECT_EQ(StickHolds(first, kTag), "changed, added, deleted") << "the first stick's files untouched";
}

TEST_F(Recovery, TheSameStickOnAnotherComputerNamesWhereItsRunWasCutOff) {
    Stick stick("recovery-a");
    stick.Carry();
    {
        CutOff cut(stick, SessionChanges(kTag));
        ASSERT_TRUE(cut.ok());
        EXPECT_NE(cut.noted(), 0u) << "the run notes its client";
    }
    // Another computer: its registry holds nothing of the run.
    kit::DeleteCarriedKeys();
    const Start elsewhere = RunStart(stick, SessionChanges("on the other computer"));
    Add({"the same stick on another computer", ClientSaw(stick, kTag) + " (the stick's own)",
         StickHolds(stick, "on the other computer") + " (its session)", NothingLeft() ? "yes" : "NO",
         Boxes(elsewhere)});
    ASSERT_EQ(elsewhere.boxes, std::vector<std::string>{"cut-off-elsewhere box"});
    EXPECT_TRUE(elsewhere.clientRan);
    EXPECT_EQ(ClientSaw(stick, kTag), "none of the session");
    EXPECT_EQ(StickHolds(stick, "on the other computer"), "changed, added, deleted");
    EXPECT_TRUE(NothingLeft());
    // Shown once: the run of this computer's user that left no note here is forgotten.
    const Start again = RunStart(stick);
    EXPECT_TRUE(again.boxes.empty());
}

TEST_F(Recovery, TheCutOffRunsClientStillRunningEndsTheStartChangingNothing) {
    Stick stick("recovery-a");
    stick.Carry();
    SetHostKeys();
    const std::string host = HostKeys();
    CutOff cut(stick, SessionChanges(kTag), true);
    ASSERT_TRUE(cut.ok());
    const std::string registryBefore = HostKeys() + regtree::WideDump(kClient + kBackup) +
                                       regtree::WideDump(kPlugin + kBackup) + regtree::WideDump(kNote);
    const std::string files = stick.Read("tb1.reg") + stick.Read("bf1.reg") + stick.Read("Wimzel.id");
    const Start blocked = RunStart(stick);
    const bool unchanged = registryBefore == HostKeys() + regtree::WideDump(kClient + kBackup) +
                                                 regtree::WideDump(kPlugin + kBackup) + regtree::WideDump(kNote) &&
                           files == stick.Read("tb1.reg") + stick.Read("bf1.reg") + stick.Read("Wimzel.id");
    Add({"the cut-off run's client still running", blocked.clientRan ? "CLIENT RAN" : "not started",
         unchanged ? "unchanged" : "CHANGED", unchanged ? "kept" : "CHANGED", Boxes(blocked)});
    ASSERT_EQ(blocked.boxes, std::vector<std::string>{"client-still-runs box"});
    EXPECT_FALSE(blocked.clientRan);
    EXPECT_TRUE(unchanged);

    cut.EndClient();
    const Start next = RunStart(stick);
    const bool identical = HostKeys() == host && NothingLeft();
    Add({"  then, the client ended, the next start", ClientSaw(stick, kTag), StickHolds(stick, kTag),
         identical ? "yes" : "NO", Boxes(next)});
    EXPECT_EQ(ClientSaw(stick, kTag), "changed, added, deleted");
    EXPECT_TRUE(identical);
}

std::string StickId(const Stick& stick);

// Where a parked run lies: the host's keys and backups, the parked keys, and whether its note waits whole in its
// parked place with both keys noted parked and no note of a run under way beside it.
std::string ParkedRunLies(const std::string& stickId) {
    std::string lies = HostKeys() + "--\n" + regtree::WideDump(kClient + kBackup) + "--\n" +
                       regtree::WideDump(kPlugin + kBackup);
    for (const std::string& parked : kit::ParkedKeys()) lies += parked + "\n" + regtree::WideDump(parked);
    const std::string note = kNote + "\\" + stickId.substr(3);
    const bool waits = kit::ReadStored(note, "Stick").present && !kit::ReadStored(kNote, "Stick").present &&
                       kit::ReadStored(note, "tb Park").data == kit::Dword(3) &&
                       kit::ReadStored(note, "bf Park").data == kit::Dword(3);
    return lies + (waits ? "note parked" : "NOTE NOT PARKED");
}

// A start of the first stick whose parked run cannot come back, or cannot be saved once back: both keys stay
// parked or go back there, the host's keys are under their own names when the start ends, and the note waits
// in its parked place. Where the session was saved before the error, nothing of it is left. Once the obstacle
// is gone the stick's next start saves the session (or runs on the one saved).
TEST_F(Recovery, AParkedRunThatCannotComeBackOrBeSavedStaysParkedWholeBesideTheHostsKeys) {
    const std::string locked = kClient + "\\Locked";
    const std::string snapshot = "Pos_" + std::to_string(GetSystemMetrics(SM_CXSCREEN)) + "x" +
                                 std::to_string(GetSystemMetrics(SM_CYSCREEN)) + ".wzl";
    const std::string notBack = std::string(t::kParkedNotBack).substr(0, std::string(t::kParkedNotBack).find("%s"));
    const struct Case {
        const char* name;
        std::function<void(const Stick&)> obstacle, mend;
        bool editorRemoved;
        std::string box;  // the start of the one box the start shows
        bool saved;       // the session reached the stick before the error
    } cases[] = {
        {"the host's key holds a link that points nowhere",
         [](const Stick&) { regtree::MakeDanglingLink(kClient, "Broken"); },
         [](const Stick&) { regtree::DeleteAll(kClient + "\\Broken"); }, false,
         "box: " + Printable(wimzel::FormatMessageText(t::kNotRead, kClient + "\\Broken")), false},
        {"the host's key holds a sub-key that refuses reading",
         [&](const Stick&) {
             kit::SetValue(locked, "Hidden", REG_SZ, kit::Text("host's"));
             regtree::SetAccess(locked, "D:P(A;;0x20006;;;WD)");
         },
         [&](const Stick&) { regtree::DeleteAll(locked); }, false,
         "box: " + Printable(wimzel::FormatMessageText(t::kNotRead, locked)), false},
        {"the host's plug-in key lies beside an older backup",
         [](const Stick&) { kit::SetValue(kPlugin + kBackup, "HostOld", REG_SZ, kit::Text("older")); },
         [](const Stick&) { regtree::DeleteAll(kPlugin + kBackup); }, false,
         "box: " + Printable(notBack), false},
        {"no editor for its export, the question answered Cancel", [](const Stick&) {}, [](const Stick&) {}, true,
         "box: " + Printable(t::kExportFailedClient), false},
        {"its snapshot cannot be written, after the export",
         [&](const Stick& stick) { CreateDirectoryA((stick.folder + snapshot).c_str(), nullptr); },
         [&](const Stick& stick) { RemoveDirectoryA((stick.folder + snapshot).c_str()); }, false,
         "box: " + Printable(wimzel::FormatMessageText(t::kFileNotCreated, snapshot)), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kit::DeleteCarriedKeys();
        Stick first("recovery-a");
        Stick second("recovery-b");
        CarryBothOnAHostWithKeys(first, second);
        const std::string host = HostKeys();
        {
            CutOff cut(first, SessionChanges(kTag));
            ASSERT_TRUE(cut.ok());
        }
        ASSERT_EQ(RunStart(second, SecondSession()).boxes, std::vector<std::string>{"parked box"});
        ASSERT_EQ(kit::ParkedKeys().size(), 2u);

        c.obstacle(first);
        const std::string before = ParkedRunLies(StickId(first));
        Start failed;
        {
            std::unique_ptr<kit::EditorRemoved> removed(c.editorRemoved ? new kit::EditorRemoved : nullptr);
            if (removed) {
                ASSERT_TRUE(removed->moved());
            }
            const int runs = kit::ClientRuns(first.folder);
            kit::Launcher launcher(first.folder);
            kit::AwaitAll({&launcher}, [](const kit::SeenBox& seen) { return seen.box.cancel ? IDCANCEL : IDOK; });
            for (const kit::SeenBox& seen : launcher.boxes) failed.boxes.push_back(BoxTag(seen));
            failed.clientRan = kit::ClientRuns(first.folder) > runs;
        }
        const std::string after = ParkedRunLies(StickId(first));
        const bool underWay = first.Read("Wimzel.id").find("run=") != std::string::npos;
        const bool keysKept = after.substr(0, after.rfind('\n')) == before.substr(0, before.rfind('\n'));
        const bool noteParked = after.compare(after.rfind('\n') + 1, std::string::npos, "note parked") == 0;
        const bool cleared = c.saved && HostKeys() == host && NothingLeft();
        Add({std::string("parked run not back: ") + c.name, failed.clientRan ? "CLIENT RAN" : "not started",
             underWay ? "its run still under way" : (c.saved ? StickHolds(first, kTag) : "RUN FORGOTTEN"),
             c.saved ? (cleared ? "yes, nothing parked" : "NO")
                     : std::string(keysKept ? "kept" : "KEYS MOVED") + (noteParked ? ", parked" : ", NOTE NOT PARKED"),
             Boxes(failed)});
        EXPECT_FALSE(failed.clientRan);
        ASSERT_EQ(failed.boxes.size(), 1u);
        EXPECT_EQ(failed.boxes[0].compare(0, c.box.size(), c.box), 0) << failed.boxes[0];
        if (c.saved) {
            EXPECT_TRUE(cleared) << "the session on the stick, the host's keys back, nothing of the run left";
            EXPECT_FALSE(underWay);
            EXPECT_EQ(StickHolds(first, kTag), "changed, added, deleted");
        } else {
            EXPECT_EQ(after, before) << "the host's keys under their own names, the session parked whole with its note";
            EXPECT_TRUE(underWay) << "the stick's file still names its run under way";
        }

        c.mend(first);
        ExpectTheNextStartSavesTheSession("  then, mended, the first stick again", first, kTag, host);
        EXPECT_EQ(first.Read("tb3.reg"), kCarriedClient) << "the cut-off session saved in place, as one generation";
    }
}

// The id line of the stick's file.
std::string StickId(const Stick& stick) {
    const std::string text = stick.Read("Wimzel.id");
    const std::size_t at = text.find("id=");
    return at == std::string::npos ? std::string() : text.substr(at, text.find_first_of("\r\n", at) - at);
}

TEST_F(Recovery, AStickFileAnotherProgramHoldsKeepsItsId) {
    Stick stick("recovery-a");
    stick.Carry();
    RunStart(stick);
    const std::string id = StickId(stick);
    ASSERT_FALSE(id.empty());
    Start held;
    {
        // A program holding the file for writing (a sync tool, a scanner): the launcher cannot read it now.
        const wimzel::FileHandle holder(CreateFileA((stick.folder + "Wimzel.id").c_str(), GENERIC_READ | GENERIC_WRITE,
                                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(holder);
        held = RunStart(stick, SessionChanges(kTag));
    }
    Add({"a stick file another program holds", held.clientRan ? "ran (unnoted)" : "NOT STARTED",
         StickHolds(stick, kTag), NothingLeft() ? "yes" : "NO",
         Boxes(held) + (StickId(stick) == id ? "" : "; ID REPLACED")});
    EXPECT_TRUE(held.clientRan);
    EXPECT_TRUE(held.boxes.empty());
    EXPECT_EQ(StickId(stick), id) << "the stick keeps its id";
    EXPECT_TRUE(NothingLeft());
}

// A checked copy in the host's temporary folder, which others share, is deleted only where the cut-off run's
// note names it.
TEST_F(Recovery, OnlyTheCopyTheNoteNamesGoesFromTheHostsTemporaryFolder) {
    Stick stick("recovery-a");
    stick.Carry();
    {
        CutOff cut(stick, SessionChanges(kTag));
        ASSERT_TRUE(cut.ok());
    }
    char folder[MAX_PATH + 1] = {};
    GetTempPathA(MAX_PATH + 1, folder);
    const std::string temp = folder;
    for (const char* name : {"Wimzel-9-0.reg", "Wimzel-9-1.reg", "Wimzel-9-x.reg"})
        kit::WriteFileBytes(temp + name, kCarriedClient);
    // As the run notes a copy it makes there; the second is another session's, the third only looks alike.
    kit::SetValue(kNote, "tb Copy", REG_SZ, kit::Text(temp + "Wimzel-9-0.reg"));
    kit::SetValue(kNote, "bf Copy", REG_SZ, kit::Text(temp + "Wimzel-9-x.reg"));
    const Start next = RunStart(stick);
    const bool named = !kit::PathExists(temp + "Wimzel-9-0.reg");
    const bool others = kit::PathExists(temp + "Wimzel-9-1.reg") && kit::PathExists(temp + "Wimzel-9-x.reg");
    Add({"a checked copy in the host's temporary folder", named ? "the noted copy gone" : "NOTED COPY LEFT",
         others ? "others' files kept" : "OTHERS' FILES DELETED", NothingLeft() ? "yes" : "NO", Boxes(next)});
    EXPECT_TRUE(named);
    EXPECT_TRUE(others);
    EXPECT_EQ(StickHolds(stick, kTag), "changed, added, deleted");
    for (const char* name : {"Wimzel-9-0.reg", "Wimzel-9-1.reg", "Wimzel-9-x.reg"}) DeleteFileA((temp + name).c_str());
}

TEST_F(Recovery, AStickWhoseOwnFileCannotBeReadSaysSoAndChangesNothing) {
    Stick stick("recovery-a");
    stick.Carry();
    SetHostKeys();
    const std::string host = HostKeys();
    {
        CutOff cut(stick, SessionChanges(kTag));
        ASSERT_TRUE(cut.ok());
    }
    const std::string registryBefore = HostKeys() + regtree::WideDump(kClient + kBackup) +
                                       regtree::WideDump(kPlugin + kBackup) + regtree::WideDump(kNote);
    const std::string files = stick.Read("tb1.reg") + stick.Read("bf1.reg");
    Start held;
    {
        // A program holding the stick's file for writing: the start cannot tell whose the note is.
        const wimzel::FileHandle holder(CreateFileA((stick.folder + "Wimzel.id").c_str(), GENERIC_READ | GENERIC_WRITE,
                                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(holder);
        held = RunStart(stick);
    }
    const bool unchanged = registryBefore == HostKeys() + regtree::WideDump(kClient + kBackup) +
                                                 regtree::WideDump(kPlugin + kBackup) + regtree::WideDump(kNote) &&
                           files == stick.Read("tb1.reg") + stick.Read("bf1.reg");
    Add({"the cut-off stick's own file held open", held.clientRan ? "CLIENT RAN" : "not started",
         unchanged ? "unchanged" : "CHANGED", unchanged ? "kept" : "CHANGED", Boxes(held)});
    ASSERT_EQ(held.boxes, std::vector<std::string>{"own-file-unread box"});
    EXPECT_FALSE(held.clientRan);
    EXPECT_TRUE(unchanged);

    const Start next = RunStart(stick);
    const bool identical = HostKeys() == host && NothingLeft();
    Add({"  then, the file free, the next start", ClientSaw(stick, kTag), StickHolds(stick, kTag),
         identical ? "yes" : "NO", Boxes(next)});
    EXPECT_EQ(StickHolds(stick, kTag), "changed, added, deleted");
    EXPECT_TRUE(identical);
    EXPECT_TRUE(next.boxes.empty());
}

// Generation N of the client's file: the stick's settings and its number.
std::string ClientGeneration(int n) {
    std::string text = kCarriedClient;
    text.insert(text.size() - 2, "\"Generation\"=\"" + std::to_string(n) + "\"\r\n");
    return text;
}

// The name a write line gives, or empty.
std::string Named(const std::string& line) {
    const std::size_t space = line.find(' ');
    return space == std::string::npos ? std::string() : line.substr(space + 1);
}

// The number of the first write from From on (a number; 1 is the first) whose name begins with Prefix, or 0.
long FirstNaming(const std::vector<std::string>& lines, const std::string& prefix, long from = 1) {
    for (long k = std::max(from, 1L); k <= static_cast<long>(lines.size()); ++k)
        if (Named(lines[k - 1]).rfind(prefix, 0) == 0) return k;
    return 0;
}

// A start cut right after its client's key came back from its parked name, the plug-in's still parked: the
// next start brings the plug-in's back too, and when it cannot save the session (no editor, Cancel), both keys
// go back to their parked names and the host's to their own.
TEST_F(Recovery, AParkedRunCutWhileItCameBackGoesBackWholeWhenTheNextStartCannotSaveIt) {
    Stick first("recovery-a");
    Stick second("recovery-b");
    CopyFileA((kit::BuildFolder() + "Wimzel-cut.exe").c_str(), (first.folder + "Wimzel-cut.exe").c_str(), FALSE);
    CarryBothOnAHostWithKeys(first, second);
    const std::string host = HostKeys();
    const char tag[] = "in the session cut while it came back";
    auto park = [&](const std::string& session) {
        first.Carry();
        {
            CutOff cut(first, SessionChanges(session));
            ASSERT_TRUE(cut.ok());
        }
        ASSERT_EQ(RunStart(second, SecondSession()).boxes, std::vector<std::string>{"parked box"});
    };
    park(kTag);
    const std::string log = kit::BuildFolder() + "bring-back-writes.log";
    ASSERT_EQ(RunCutBuild(first, 0, log), 0u);
    const std::vector<std::string> w = WriteLines(log);
    DeleteFileA(log.c_str());
    // The note's client key noted back under its carried name: the fourth naming its park step, after the
    // note's own copy and the move's two steps.
    long cutAt = 0;
    for (int n = 0; n < 4; ++n) cutAt = FirstNaming(w, "tb Park", cutAt + 1);
    ASSERT_GT(cutAt, 0);

    park(tag);
    const std::string parked = ParkedRunLies(StickId(first));
    ASSERT_EQ(RunCutBuild(first, cutAt), 77u);
    const bool halfBack = regtree::KeyExists(kClient + kBackup) && kit::ParkedKeys().size() == 1;
    Start failed;
    {
        kit::EditorRemoved removed;
        ASSERT_TRUE(removed.moved());
        kit::Launcher launcher(first.folder);
        kit::AwaitAll({&launcher}, [](const kit::SeenBox& seen) { return seen.box.cancel ? IDCANCEL : IDOK; });
        for (const kit::SeenBox& seen : launcher.boxes) failed.boxes.push_back(BoxTag(seen));
    }
    const std::string after = ParkedRunLies(StickId(first));
    Add({"parked run cut half-way back, then no editor, Cancel", halfBack ? "cut with one key back" : "NOT HALF BACK",
         after == parked ? "both parked again" : "NOT PARKED AGAIN", after == parked ? "yes, parked" : "NO",
         Boxes(failed)});
    EXPECT_TRUE(halfBack) << "cut after write " << cutAt << ": " << w[cutAt - 1];
    ASSERT_EQ(failed.boxes.size(), 1u);
    const std::string question = "box: " + Printable(t::kExportFailedClient);
    EXPECT_EQ(failed.boxes[0].compare(0, question.size(), question), 0) << failed.boxes[0];
    EXPECT_EQ(after, parked) << "the host's keys under their own names, the session parked whole with its note";

    ExpectTheNextStartSavesTheSession("  then, the editor back, the first stick again", first, tag, host);
}

TEST_F(Recovery, ARunCutBetweenItsTwoRotationsKeepsEveryGeneration) {
    Stick stick("recovery-a");
    CopyFileA((kit::BuildFolder() + "Wimzel-cut.exe").c_str(), (stick.folder + "Wimzel-cut.exe").c_str(), FALSE);
    auto generations = [&] {
        for (int n = 1; n <= 5; ++n)
            kit::WriteFileBytes(stick.folder + "tb" + std::to_string(n) + ".reg", ClientGeneration(n));
        kit::WriteFileBytes(stick.folder + "bf1.reg", kCarriedPlugin);
    };
    RunStart(stick);  // the stick gets its id: the counted run and the cut one write alike
    generations();
    const std::string log = kit::BuildFolder() + "rotation-writes.log";
    ASSERT_EQ(RunCutBuild(stick, 0, log), 0u);
    // The last write of the client file's rotation: the last one naming generation 2 before the plug-in's.
    const std::vector<std::string> writes = WriteLines(log);
    DeleteFileA(log.c_str());
    long cutAt = 0;
    for (long k = FirstNaming(writes, "tb2."); k > 0 && k < FirstNaming(writes, "bf2."); k = FirstNaming(writes, "tb2.", k + 1))
        cutAt = k;
    ASSERT_GT(cutAt, 0);

    generations();
    kit::WriteClientActions(stick.folder, SessionChanges(kTag));
    ASSERT_EQ(RunCutBuild(stick, cutAt), 77u);
    ASSERT_EQ(stick.Read("tb2.reg"), ClientGeneration(1)) << "cut with the client's files rotated, the plug-in's not";
    const Start next = RunStart(stick);
    // The cut-off session, then the next one's, then the stick's generations 1 to 3: one rotation each.
    const bool kept = stick.Read("tb3.reg") == ClientGeneration(1) && stick.Read("tb4.reg") == ClientGeneration(2) &&
                      stick.Read("tb5.reg") == ClientGeneration(3);
    Add({"cut between the two files' rotations", ClientSaw(stick, kTag), StickHolds(stick, kTag),
         NothingLeft() ? "yes" : "NO", Boxes(next) + (kept ? "" : "; GENERATIONS LOST")});
    EXPECT_EQ(ClientSaw(stick, kTag), "changed, added, deleted");
    EXPECT_EQ(StickHolds(stick, kTag), "changed, added, deleted");
    EXPECT_TRUE(kept) << "tb3..tb5: " << kit::ExportText(stick.Read("tb3.reg"))
                      << kit::ExportText(stick.Read("tb4.reg")) << kit::ExportText(stick.Read("tb5.reg"));
    EXPECT_TRUE(next.boxes.empty());
}

// Generation N of a set's file, of some 7 KB: each copy of it takes several writes.
std::string LargeGeneration(const std::string& prefix, int n) {
    return "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER" + (prefix == "tb" ? kClient : kPlugin) + "]\r\n\"Generation\"=\"" +
           std::to_string(n) + "\"\r\n\"Filler\"=\"" + std::string(7000, static_cast<char>('a' + n)) + "\"\r\n\r\n";
}

// What generation N of a set holds: "g1" to "g5" (the stick's own, unchanged), "S" (the cut-off session, whole),
// "next" (the next start's session, whole), "absent", "EMPTY" or "PARTIAL".
std::string GenerationHolds(const Stick& stick, const std::string& prefix, int n) {
    const std::string name = prefix + std::to_string(n) + ".reg";
    if (!kit::PathExists(stick.folder + name)) return "absent";
    const std::string bytes = stick.Read(name);
    if (bytes.empty()) return "EMPTY";
    for (int g = 1; g <= 5; ++g)
        if (bytes == LargeGeneration(prefix, g)) return "g" + std::to_string(g);
    // A session's export holds generation 1 as it was imported, whole, and its own tag.
    const std::string text = kit::ExportText(bytes);
    const bool whole = text.find("\"Filler\"=\"" + std::string(7000, 'b') + "\"") != std::string::npos &&
                       text.size() > 4 && text.compare(text.size() - 4, 4, "\r\n\r\n") == 0;
    if (whole && text.find("\"Added\"=\"" + std::string(kTag) + "\"") != std::string::npos) return "S";
    if (whole && text.find("\"Added\"=\"the next session\"") != std::string::npos) return "next";
    return "PARTIAL";
}

std::string GenerationsOf(const Stick& stick, const std::string& prefix) {
    std::string list;
    for (int n = 1; n <= 5; ++n) list += (n > 1 ? ", " : "[") + GenerationHolds(stick, prefix, n);
    return list + "]";
}

TEST_F(Recovery, ARunCutDuringItsExportOrInsideARotationCopyKeepsEveryGeneration) {
    Stick stick("recovery-a");
    CopyFileA((kit::BuildFolder() + "Wimzel-cut.exe").c_str(), (stick.folder + "Wimzel-cut.exe").c_str(), FALSE);
    auto generations = [&] {
        for (const char* prefix : {"tb", "bf"})
            for (int n = 1; n <= 5; ++n)
                kit::WriteFileBytes(stick.folder + prefix + std::to_string(n) + ".reg", LargeGeneration(prefix, n));
    };
    RunStart(stick);  // the stick gets its id: the counted run and the cut ones write alike
    generations();
    kit::WriteClientActions(stick.folder, SessionChanges(kTag));
    const std::string log = kit::BuildFolder() + "export-writes.log";
    ASSERT_EQ(RunCutBuild(stick, 0, log), 0u);
    const std::vector<std::string> w = WriteLines(log);
    DeleteFileA(log.c_str());
    ASSERT_EQ(GenerationsOf(stick, "tb"), "[S, g1, g2, g3, g4]") << "an uncut run";

    // Where the editor's export begins (noted), and where its file is written and noted, Saved not yet: the
    // note's first value of each name is written as the note begins.
    const long clientExport = FirstNaming(w, "tb Save", FirstNaming(w, "tb Save") + 1);
    const long pluginExport = FirstNaming(w, "bf Save", FirstNaming(w, "bf Save") + 1);
    const struct {
        const char* name;
        long cutAt;
    } cases[] = {
        {"export noted, editor not started (tb)", clientExport},
        {"tb1.reg exported, Saved not noted", FirstNaming(w, "tb1.reg", clientExport + 1)},
        {"bf1.reg exported, Saved not noted", FirstNaming(w, "bf1.reg", pluginExport + 1)},
        {"first write naming tb3 (rotation)", FirstNaming(w, "tb3.")},
        {"first write naming tb2 (rotation)", FirstNaming(w, "tb2.")},
        {"the write after it (rotation)", FirstNaming(w, "tb2.") + 1},
        {"first write naming bf2 (rotation)", FirstNaming(w, "bf2.")},
        {"the write after it (rotation)", FirstNaming(w, "bf2.") + 1},
    };
    const std::string right = "[next, S, g1, g2, g3]";
    for (const auto& c : cases) {
        ASSERT_GT(c.cutAt, 1) << c.name;
        generations();
        kit::WriteClientActions(stick.folder, SessionChanges(kTag));
        ASSERT_EQ(RunCutBuild(stick, c.cutAt), 77u) << c.name;
        const Start next = RunStart(stick, {"set|" + kClient + "|Added|1|" + kit::ToHex(kit::Text("the next session")),
                                            "set|" + kPlugin + "|Added|1|" + kit::ToHex(kit::Text("the next session"))});
        const std::string client = GenerationsOf(stick, "tb"), plugin = GenerationsOf(stick, "bf");
        Add({std::string("cut after write ") + std::to_string(c.cutAt) + ": " + c.name, "tb " + client, "bf " + plugin,
             NothingLeft() ? "yes" : "NO", Boxes(next)});
        EXPECT_EQ(client, right) << c.name << " (write " << c.cutAt << ": " << w[c.cutAt - 1] << ")";
        EXPECT_EQ(plugin, right) << c.name << " (write " << c.cutAt << ": " << w[c.cutAt - 1] << ")";
        EXPECT_TRUE(next.boxes.empty()) << c.name;
        EXPECT_TRUE(NothingLeft()) << c.name;
    }
}

// The test build's list of writes records each flush too, with the file it was opened by: the order of the
// calls shows that each file is made durable before the note relies on it (Wine cannot show a lost cache).
// Each step of the rotation is noted before it is taken; generation 1's copy is flushed before it is renamed
// into place, the export before it is noted Saved.
TEST_F(Recovery, EachFileIsOnTheDriveBeforeTheNoteReliesOnIt) {
    Stick stick("recovery-a");
    CopyFileA((kit::BuildFolder() + "Wimzel-cut.exe").c_str(), (stick.folder + "Wimzel-cut.exe").c_str(), FALSE);
    RunStart(stick);  // the stick gets its id: the run keeps a note
    for (const char* prefix : {"tb", "bf"})
        for (int n = 1; n <= 5; ++n)
            kit::WriteFileBytes(stick.folder + prefix + std::to_string(n) + ".reg", LargeGeneration(prefix, n));
    const std::string log = kit::BuildFolder() + "durable-writes.log";
    ASSERT_EQ(RunCutBuild(stick, 0, log), 0u);
    const std::vector<std::string> w = WriteLines(log);
    DeleteFileA(log.c_str());
    for (const std::string prefix : {"tb", "bf"}) {
        std::string order;
        // From the note's last value on, as the note begins: the stick's id.
        for (long k = FirstNaming(w, "Stick"); k > 0 && k <= static_cast<long>(w.size()); ++k) {
            const std::string& line = w[k - 1];
            if (line == "RegSetValueExA " + prefix + " Rotation" || line == "RegSetValueExA " + prefix + " Save" ||
                line.rfind("MoveFileExA " + prefix, 0) == 0 || line.rfind("FlushFileBuffers " + prefix, 0) == 0)
                order += line.substr(line.find(' ') + 1) + "\n";
        }
        const std::string r = prefix + " Rotation\n", g = prefix;
        EXPECT_EQ(order, r + g + "5.reg\n" + r + g + "4.reg\n" + r + g + "3.reg\n" + r + g + "2.reg.new\n" + g +
                             "2.reg\n" + r + g + " Save\n" + g + "1.reg\n" + g + " Save\n");
    }
}

TEST_F(Recovery, AKeyFoundLiveBesideAnOlderBackupIsNeverDeletedUnsaved) {
    Stick stick("recovery-a");
    CopyFileA((kit::BuildFolder() + "Wimzel-cut.exe").c_str(), (stick.folder + "Wimzel-cut.exe").c_str(), FALSE);
    stick.Carry();
    RunStart(stick);  // the stick gets its id: the counted run and the cut one write alike
    stick.Carry();
    auto hostKeys = [] {
        kit::DeleteCarriedKeys();
        kit::SetValue(kClient, "HostCurrent", REG_SZ, kit::Text("live"));
        kit::SetValue(kClient + kBackup, "HostOld", REG_SZ, kit::Text("older"));
    };
    hostKeys();
    const std::string log = kit::BuildFolder() + "beside-writes.log";
    ASSERT_EQ(RunCutBuild(stick, 0, log), 0u);
    // The uncut run keeps the rule for a key live beside an older backup: it went with the session to the stick.
    ASSERT_NE(stick.Exported("tb1.reg").find("HostCurrent"), std::string::npos);
    const std::vector<std::string> w = WriteLines(log);
    DeleteFileA(log.c_str());
    // Both keys noted as the run leaves them, before the import (the first value of each name begins the note).
    const long cutAt = FirstNaming(w, "bf Step", FirstNaming(w, "bf Step") + 1);
    ASSERT_GT(cutAt, 0);

    stick.Carry();
    hostKeys();
    ASSERT_EQ(RunCutBuild(stick, cutAt), 77u);
    const bool liveKept = kit::ReadStored(kClient, "HostCurrent").present;
    const Start next = RunStart(stick, SessionChanges("the next session"));
    const bool onStick = stick.Exported("tb1.reg").find("\"HostCurrent\"=\"live\"") != std::string::npos;
    const bool olderBack = kit::ReadStored(kClient, "HostOld").present && !kit::ReadStored(kClient, "HostCurrent").present;
    Add({"live key beside an older backup, cut after write " + std::to_string(cutAt),
         liveKept ? "live key kept by the cut" : "LIVE KEY GONE", onStick ? "the live key's settings" : "NOT THE LIVE KEY'S",
         NothingLeft() && olderBack ? "yes" : "NO", Boxes(next)});
    EXPECT_TRUE(liveKept);
    EXPECT_TRUE(onStick) << "the next start treats the live key as the uncut run does: it goes to the stick";
    EXPECT_TRUE(olderBack && NothingLeft());
    EXPECT_TRUE(next.boxes.empty());
}

TEST_F(Recovery, AStickThatCannotBeWrittenGetsNoNoteAndRunsAsBefore) {
    Stick stick("recovery-a");
    stick.Carry();
    // A folder in the file's place: the stick's file can be neither read nor written.
    CreateDirectoryA((stick.folder + "Wimzel.id").c_str(), nullptr);
    SetHostKeys();
    const std::string host = HostKeys();
    bool noted = true;
    {
        CutOff cut(stick, SessionChanges(kTag));
        ASSERT_TRUE(cut.ok());
        EXPECT_EQ(cut.noted(), 0u);
        noted = regtree::KeyExists(kNote);
    }
    const Start next = RunStart(stick);
    const bool identical = HostKeys() == host && NothingLeft();
    Add({"a stick that cannot be written (no note)", ClientSaw(stick, kTag), StickHolds(stick, kTag),
         identical ? "yes" : "NO", Boxes(next)});
    EXPECT_FALSE(noted) << "a run that cannot mark the stick writes no note";
    EXPECT_TRUE(next.clientRan);
    EXPECT_TRUE(next.boxes.empty());
    EXPECT_TRUE(identical) << "the leftover backup comes back as before";
    EXPECT_FALSE(kit::PathExists(stick.folder + "Wimzel.id.new"));
}

// Every file of From's folder copied into To's, stamps kept, as a user copies a stick's folder as a backup or to
// a new stick.
void CopyFolder(const Stick& from, const Stick& to) {
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA((from.folder + "*").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        ASSERT_TRUE(CopyFileA((from.folder + found.cFileName).c_str(), (to.folder + found.cFileName).c_str(), FALSE))
            << found.cFileName;
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

TEST_F(Recovery, ACopyOfASticksFolderLeavesItsCutOffSessionToIt) {
    Stick stick("recovery-a");
    Stick copy("recovery-copy");
    stick.Carry();
    SetHostKeys();
    const std::string host = HostKeys();
    RunStart(stick);  // the stick has its id, its generations and a snapshot, which the copy takes along
    CopyFolder(stick, copy);
    {
        CutOff cut(stick, SessionChanges(kTag));
        ASSERT_TRUE(cut.ok());
    }
    const Start byCopy = RunStart(copy);
    const bool parked = HostKeys() == host && kit::ParkedKeys().size() == 2;
    const bool apart = !StickId(copy).empty() && StickId(copy) != StickId(stick);
    Add({"a copy of the stick's folder over the stick's cut-off run", ClientSaw(copy, kTag), StickHolds(copy, kTag),
         parked ? "yes, parked" : "NO", Boxes(byCopy) + (apart ? "" : "; SAME ID")});
    EXPECT_EQ(byCopy.boxes, std::vector<std::string>{"copy-parked box"});
    EXPECT_TRUE(byCopy.clientRan);
    EXPECT_EQ(ClientSaw(copy, kTag), "none of the session");
    EXPECT_EQ(StickHolds(copy, kTag), "none of the session");
    EXPECT_TRUE(parked);
    EXPECT_TRUE(apart) << "the copy takes an id of its own";

    ExpectTheNextStartSavesTheSession("  then the stick itself", stick, kTag, host);

    const Start copyAgain = RunStart(copy);
    Add({"  then the copy again", ClientSaw(copy, kTag), StickHolds(copy, kTag),
         HostKeys() == host && NothingLeft() ? "yes" : "NO", Boxes(copyAgain)});
    EXPECT_TRUE(copyAgain.boxes.empty());
    EXPECT_TRUE(copyAgain.clientRan);
    EXPECT_EQ(StickHolds(copy, kTag), "none of the session");
}

// The client's write that the test build's cut ends a run after: where the client's export has just been
// written in place, its rotation done (tb2.reg then holds the generation the run found) and Saved not noted.
long AfterTheClientsExport(const std::vector<std::string>& w) {
    const long clientExport = FirstNaming(w, "tb Save", FirstNaming(w, "tb Save") + 1);
    return clientExport > 0 ? FirstNaming(w, "tb1.reg", clientExport + 1) : 0;
}

TEST_F(Recovery, AStickThatLostItsFileGetsItsOwnCutOffSessionBack) {
    const struct {
        const char* name;
        bool emptied;  // the file emptied, not deleted
        bool exported;  // cut after its export in place: the generation it found is then tb2.reg
    } cases[] = {
        {"Wimzel.id deleted after the cut", false, false},
        {"Wimzel.id emptied after the cut", true, false},
        {"Wimzel.id deleted, cut after the export in place", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kit::DeleteCarriedKeys();
        Stick stick("recovery-a");
        stick.Carry();
        SetHostKeys();
        const std::string host = HostKeys();
        if (c.exported) {
            CopyFileA((kit::BuildFolder() + "Wimzel-cut.exe").c_str(), (stick.folder + "Wimzel-cut.exe").c_str(),
                      FALSE);
            // The same generations before the counted run and the cut one, so that both write alike.
            auto generations = [&] {
                stick.Carry();
                for (int n = 2; n <= 5; ++n) {
                    kit::WriteFileBytes(stick.folder + "tb" + std::to_string(n) + ".reg", ClientGeneration(n));
                    DeleteFileA((stick.folder + "bf" + std::to_string(n) + ".reg").c_str());
                }
            };
            RunStart(stick);  // the stick gets its id
            generations();
            const std::string log = kit::BuildFolder() + "lost-file-writes.log";
            ASSERT_EQ(RunCutBuild(stick, 0, log), 0u);
            const long cutAt = AfterTheClientsExport(WriteLines(log));
            DeleteFileA(log.c_str());
            ASSERT_GT(cutAt, 0);
            generations();
            kit::WriteClientActions(stick.folder, SessionChanges(kTag));
            ASSERT_EQ(RunCutBuild(stick, cutAt), 77u);
            ASSERT_EQ(stick.Read("tb2.reg"), kCarriedClient) << "cut with the found generation rotated up";
        } else {
            CutOff cut(stick, SessionChanges(kTag));
            ASSERT_TRUE(cut.ok());
        }
        if (c.emptied)
            kit::WriteFileBytes(stick.folder + "Wimzel.id", "");
        else
            ASSERT_TRUE(DeleteFileA((stick.folder + "Wimzel.id").c_str()));
        ExpectTheNextStartSavesTheSession(std::string("a stick that lost its file: ") + c.name, stick, kTag, host);
    }
}

// Without proof the session stays on the host, for no other stick, until the stick's own file is back.
TEST_F(Recovery, ARunFromAFolderThatLostItsFileAndItsFilesIsKeptForItsOwnStick) {
    Stick stick("recovery-a");
    Stick other("recovery-b");
    stick.Carry();
    kit::WriteFileBytes(other.folder + "tb1.reg", kSecondClient);
    kit::WriteFileBytes(other.folder + "bf1.reg", kSecondPlugin);
    SetHostKeys();
    const std::string host = HostKeys();
    {
        CutOff cut(stick, SessionChanges(kTag));
        ASSERT_TRUE(cut.ok());
    }
    const std::string ownFile = stick.Read("Wimzel.id");
    ASSERT_TRUE(DeleteFileA((stick.folder + "Wimzel.id").c_str()));
    const char replaced[] = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\RIT\\The Bat!]\r\n\"Kept\"=\"replaced\"\r\n"
                            "\"Deleted\"=\"before the session\"\r\n\r\n";
    kit::WriteFileBytes(stick.folder + "tb1.reg", replaced);

    const Start unproven = RunStart(stick);
    const bool kept = HostKeys() == host && kit::ParkedKeys().size() == 2;
    Add({"a folder that lost its file and its generation 1", ClientSaw(stick, kTag), StickHolds(stick, kTag),
         kept ? "yes, parked" : "NO", Boxes(unproven)});
    EXPECT_EQ(unproven.boxes, std::vector<std::string>{"unproven-parked box"});
    EXPECT_EQ(ClientSaw(stick, kTag), "none of the session");
    EXPECT_TRUE(kept);

    const Start byOther = RunStart(other, SecondSession());
    const bool stillKept = HostKeys() == host && kit::ParkedKeys().size() == 2;
    Add({"  then another stick", SecondStickRun(other), SecondStickHolds(other), stillKept ? "yes, parked" : "NO",
         Boxes(byOther)});
    EXPECT_TRUE(byOther.boxes.empty());
    EXPECT_EQ(SecondStickRun(other), "saw Second | Second");
    EXPECT_TRUE(stillKept);

    // The stick's own file put back (from a backup, say): the session comes back, beside the newer files.
    kit::WriteFileBytes(stick.folder + "Wimzel.id", ownFile);
    const Start back = RunStart(stick);
    const bool identical = HostKeys() == host && NothingLeft();
    std::string beside;
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA((stick.folder + "tb1-unterbrochen-*.reg").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        beside = kit::ExportText(stick.Read(found.cFileName));
        FindClose(search);
    }
    const bool saved = beside.find("\"Added\"=\"" + std::string(kTag) + "\"") != std::string::npos;
    Add({"  then the stick with its file put back", ClientSaw(stick, kTag),
         saved ? "the session, beside tb1.reg" : "NOT SAVED", identical ? "yes" : "NO", Boxes(back)});
    EXPECT_EQ(back.boxes, std::vector<std::string>{"saved-beside box"});
    EXPECT_TRUE(saved);
    EXPECT_TRUE(identical);
}

// A second Windows session of the same user, where the one-launcher guard does not reach: Wine has one session,
// so every name of the guard is taken by an event, and both launchers run without it, as a launcher of another
// session does beside the first one's guard. The second start is another stick's, or the same stick's.
TEST_F(Recovery, ARunWhoseLauncherStillRunsIsLeftAloneByAStartElsewhere) {
    for (const bool sameStick : {false, true}) {
        SCOPED_TRACE(sameStick ? "the same stick" : "another stick");
        kit::DeleteCarriedKeys();
        Stick first("recovery-a");
        Stick other("recovery-b");
        CarryBothOnAHostWithKeys(first, other);
        const Stick& second = sameStick ? first : other;
        // An entry outside the carried key: the first start waits at the import's warning, its keys imported.
        const std::string outside = "[HKEY_CURRENT_USER\\Software\\Elsewhere]\r\n\"X\"=\"y\"\r\n\r\n";
        kit::WriteFileBytes(first.folder + "tb1.reg", kCarriedClient + outside);
        const std::string host = HostKeys();
        std::vector<wimzel::KernelHandle> taken;
        for (const std::string& name : wimzel::LaunchGuardNames())
            taken.emplace_back(CreateEventA(nullptr, TRUE, FALSE, name.c_str()));

        kit::Launcher running(first.folder);
        ASSERT_TRUE(WaitUntil([&] { return !kit::WindowsOf(running.ProcessId(), kit::kBoxClass, true).empty(); }));
        ASSERT_TRUE(kit::ReadStored(kClient, "Kept").present) << "the first start has imported its settings";
        const std::string traceBefore = RunsTrace();
        auto files = [&] {
            return second.Read("tb1.reg") + "|" + second.Read("bf1.reg") + "|" + second.Read("Wimzel.id");
        };
        const std::string secondFiles = files();
        const Start elsewhere = RunStart(second, SecondSession());
        const bool unchanged = traceBefore == RunsTrace() && secondFiles == files();
        Add({std::string("a start of ") + (sameStick ? "the same stick" : "another stick") +
                 " while another session's launcher runs",
             elsewhere.clientRan ? "CLIENT RAN" : "not started", unchanged ? "its files unchanged" : "FILES CHANGED",
             unchanged ? "kept" : "CHANGED", Boxes(elsewhere)});
        EXPECT_EQ(elsewhere.boxes, std::vector<std::string>{"under-way-elsewhere box"});
        EXPECT_FALSE(elsewhere.clientRan);
        EXPECT_TRUE(unchanged);

        // The first launcher goes on as if alone: its client sees its own settings, its stick gets them back.
        ASSERT_TRUE(running.WaitForEnd(120000));
        const bool identical = HostKeys() == host && NothingLeft();
        const std::string saw = SeenNames(first, "client");
        const bool own = saw.find("Kept") != std::string::npos && saw.find("HostSignature") == std::string::npos;
        const bool hostsOff = first.Exported("tb1.reg").find("HostSignature") == std::string::npos &&
                              first.Exported("tb1.reg").find("\"Kept\"=\"from the stick\"") != std::string::npos;
        Add({"  then the first launcher ends", "saw " + saw, hostsOff ? "its own settings" : "NOT ITS OWN",
             identical ? "yes" : "NO", std::to_string(running.boxes.size()) + " box (its import warning)"});
        EXPECT_TRUE(own) << saw;
        EXPECT_TRUE(hostsOff);
        EXPECT_TRUE(identical);
    }
}

// A start that takes over its stick's cut-off run names itself in the note first: cut right after either value,
// it leaves the run to the next start, which finishes it.
TEST_F(Recovery, AStartCutAsItTakesOverItsCutOffRunLeavesItToTheNext) {
    Stick stick("recovery-a");
    CopyFileA((kit::BuildFolder() + "Wimzel-cut.exe").c_str(), (stick.folder + "Wimzel-cut.exe").c_str(), FALSE);
    stick.Carry();
    SetHostKeys();
    const std::string host = HostKeys();
    for (const char* value : {"Launcher Created", "Launcher Id"}) {
        SCOPED_TRACE(value);
        {
            CutOff cut(stick, SessionChanges(kTag));
            ASSERT_TRUE(cut.ok());
        }
        const std::string log = kit::BuildFolder() + "adopt-writes.log";
        ASSERT_EQ(RunCutBuild(stick, 0, log), 0u);  // finishes the cut-off run, then runs
        const long cutAt = FirstNaming(WriteLines(log), value);
        DeleteFileA(log.c_str());
        ASSERT_GT(cutAt, 0);
        {
            CutOff cut(stick, SessionChanges(kTag));
            ASSERT_TRUE(cut.ok());
        }
        ASSERT_EQ(RunCutBuild(stick, cutAt), 77u);
        const Start next = RunStart(stick);
        const bool identical = HostKeys() == host && NothingLeft();
        Add({std::string("a start cut as it takes over its cut-off run, after ") + value, ClientSaw(stick, kTag),
             StickHolds(stick, kTag), identical ? "yes" : "NO", Boxes(next)});
        EXPECT_TRUE(next.boxes.empty());
        EXPECT_EQ(StickHolds(stick, kTag), "changed, added, deleted");
        EXPECT_TRUE(identical);
    }
}

// The liveness a note's launcher and client are judged by: the same process, seen running.
TEST(ProcessLiveness, OnlyAProcessSeenEndedOrReplacedCountsAsEnded) {
    const DWORD self = GetCurrentProcessId();
    const uint64_t created = wimzel::ThisProcessCreated();
    ASSERT_NE(created, 0u);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    std::string command = "cmd.exe /c exit";
    ASSERT_TRUE(CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                               &startup, &info));
    const uint64_t endedCreated = wimzel::CreationTime(info.hProcess);
    WaitForSingleObject(info.hProcess, 30000);
    CloseHandle(info.hThread);
    const struct {
        const char* what;
        DWORD id;
        uint64_t created;
        bool runs;
    } cases[] = {
        {"this process", self, created, true},
        {"this process's id, another creation time (a later process under a reused id)", self, created + 1, false},
        {"no process noted", 0, 0, false},
        {"a process that has ended, its handle still open", info.dwProcessId, endedCreated, false},
    };
    for (const auto& c : cases) EXPECT_EQ(wimzel::ProcessStillRuns(c.id, c.created), c.runs) << c.what;
    CloseHandle(info.hProcess);
}

}  // namespace
