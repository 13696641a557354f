// The launch sequence in this process, with a recording window in place of the status window: what it shows
// and asks, in order, and the host's keys afterwards, on Wine's registry with the real registry editor.
// The launcher folder is this program's folder, as it is for the launcher itself.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "shell/launch_sequence.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/handle.h"
#include "support/text.h"
#include "transfer/keys.h"
#include "transfer/positions.h"
#include "transfer/run_note.h"
#include "transfer/safekeeping.h"
#include "transfer/stick_id.h"
#include "tests/kit/kit.h"
#include "tests/kit/recording_dialogs.h"
#include "tests/kit/regtree.h"

namespace {

using wimzel::LaunchSequence;
using Choice = wimzel::UserDialogs::Choice;

const std::string kClient = wimzel::kClientKey;
const std::string kPlugin = wimzel::kPluginKey;
const std::string kBackup = wimzel::BackupSuffix;

const char kCarried[] = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\RIT\\The Bat!]\r\n"
                        "\"Carried\"=\"from the stick\"\r\n\r\n";

// The statuses and steps of a whole run, the client's parameters left out.
const std::vector<std::string> kWholeRun = {
    "status|Registry sichern (TheBat)",
    "status|Registry sichern (BayesFilter)",
    "status|Registry importieren (TheBat)",
    "status|TBPlugIn.ini wird angepasst...",
    "status|Registry Pfade anpassen (TheBat)",
    "status|Registry Pfade anpassen (Bayes Filter)",
    "status|Fensterpositionen laden...",
    "status|TheBat starten",
    "hide",
    "client|parameters",
    "status|TheBat wurde beendet",
    "show and handle messages",
    "status|Registry exportieren (TheBat)",
    "status|Registry exportieren (BayesFilter)",
    "status|Fensterpositionen sichern",
    "status|Registry aufr\xe4umen",
};

class SequenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        kit::DeleteCarriedKeys();
        GetCurrentDirectoryA(MAX_PATH, previous_);
        // The carried files are taken from the current directory, and the editor writes into the launcher folder.
        folder_ = wimzel::LauncherFolder();
        SetCurrentDirectoryA(folder_.c_str());
        RemoveCarriedFiles();
        // A stick's file that an earlier, failed test left listing a run under way would be warned of.
        DeleteFileA((folder_ + wimzel::kStickFileName).c_str());
        kit::SetValue(kClient, "Host", REG_SZ, kit::Text("the host's own"));
        kit::SetValue(kPlugin, "Host", REG_DWORD, kit::Dword(3));
        host_ = regtree::WideDump(kClient) + "--\n" + regtree::WideDump(kPlugin);
        kit::WriteFileBytes(folder_ + "tb1.reg", kCarried);
    }
    void TearDown() override {
        RemoveCarriedFiles();
        SetCurrentDirectoryA(previous_);
        kit::DeleteCarriedKeys();
    }
    void RemoveCarriedFiles() {
        for (const char* prefix : {"tb", "bf"})
            for (int n = 1; n <= 5; ++n) {
                const std::string file = folder_ + prefix + std::to_string(n) + ".reg";
                RemoveDirectoryA(file.c_str());
                DeleteFileA(file.c_str());
            }
        DeleteFileA((folder_ + wimzel::SnapshotFileName()).c_str());
    }
    bool HostKeysBack() const {
        return regtree::WideDump(kClient) + "--\n" + regtree::WideDump(kPlugin) == host_ &&
               !regtree::KeyExists(kClient + kBackup) && !regtree::KeyExists(kPlugin + kBackup);
    }
    // The client's session: it sees the carried settings, not the host's, and leaves Tag in both keys.
    bool Session(const std::string& tag) {
        const std::string seen = kit::DumpTree(HKEY_CURRENT_USER, kClient);
        sawCarried_ = seen.find("|Carried|") != std::string::npos && seen.find("|Host|") == std::string::npos;
        for (const std::string& key : {kClient, kPlugin}) kit::SetValue(key, "Session", REG_SZ, kit::Text(tag));
        return true;
    }
    std::string Exported(const char* file) const { return kit::ExportText(kit::ReadFileBytes(folder_ + file)); }

    std::string folder_;
    std::string host_;
    bool sawCarried_ = false;
    char previous_[MAX_PATH] = {};
};

TEST_F(SequenceTest, OrdinaryRunShowsEveryPhaseAndPutsTheHostsKeysBack) {
    kit::RecordingWindow window;
    window.client = [&] { return Session("ordinary"); };
    LaunchSequence sequence(window, "parameters");
    EXPECT_EQ(sequence.Run(), LaunchSequence::End::Finished);
    EXPECT_EQ(window.calls, kWholeRun);
    EXPECT_TRUE(sawCarried_);
    EXPECT_TRUE(HostKeysBack());
    EXPECT_NE(Exported("tb1.reg").find("\"Session\"=\"ordinary\""), std::string::npos);
    EXPECT_NE(Exported("bf1.reg").find("\"Session\"=\"ordinary\""), std::string::npos);
    EXPECT_EQ(kit::ReadFileBytes(folder_ + "tb2.reg"), kCarried);
}

TEST_F(SequenceTest, AnErrorBeforeTheClientEndsTheRunWithTheHostsKeysBack) {
    kit::WriteFileBytes(folder_ + "tb1.reg", std::string(kCarried) + "[HKEY_CURRENT_USER\\Software\\RIT\\The Bat!]\r\n"
                                                                      "\"EXE path\"=dword:00000001\r\n\r\n");
    kit::RecordingWindow window;
    LaunchSequence sequence(window, "parameters");
    try {
        sequence.Run();
        FAIL() << "no error for a path value of the wrong kind";
    } catch (const wimzel::ERegistryException& error) {
        EXPECT_EQ(std::string(error.what()), "Ung\xfcltiger Datentyp f\xfcr 'EXE path'");
    }
    // The status line keeps the failed phase's text; the client never starts.
    const std::vector<std::string> upToTheError(kWholeRun.begin(), kWholeRun.begin() + 5);
    EXPECT_EQ(window.calls, upToTheError);
    EXPECT_TRUE(HostKeysBack());
    EXPECT_EQ(kit::ReadFileBytes(folder_ + "tb1.reg").substr(0, sizeof kCarried - 1), kCarried);
}

TEST_F(SequenceTest, AnImportThatCannotStartEndsTheProgramWithTheHostsKeysBack) {
    kit::EditorRemoved removed;
    ASSERT_TRUE(removed.moved());
    kit::RecordingWindow window;
    LaunchSequence sequence(window, "parameters");
    EXPECT_EQ(sequence.Run(), LaunchSequence::End::Terminate);
    ASSERT_EQ(window.calls.size(), 4u);
    EXPECT_EQ(window.calls[2], "status|Registry importieren (TheBat)");
    EXPECT_EQ(window.calls[3].substr(0, 13), "error|Wimzel|");
    EXPECT_TRUE(HostKeysBack());
}

TEST_F(SequenceTest, TheSessionsEndWhileTheClientRunsFinishesTheRunOnce) {
    kit::RecordingWindow window;
    LaunchSequence sequence(window, "parameters");
    // The window's end-of-session handler runs while the client still runs, inside the wait for it.
    window.client = [&] {
        Session("at the end of the session");
        sequence.FinishForEndOfSession();
        return true;
    };
    EXPECT_EQ(sequence.Run(), LaunchSequence::End::Finished);
    std::vector<std::string> expected = kWholeRun;
    expected[11] = "show";  // no pass over the queue inside the handler
    EXPECT_EQ(window.calls, expected);
    EXPECT_TRUE(HostKeysBack());
    EXPECT_NE(Exported("tb1.reg").find("\"Session\"=\"at the end of the session\""), std::string::npos);
}

TEST_F(SequenceTest, AnExportNobodyCanBeAskedAboutKeepsThatKeyForTheNextRun) {
    kit::RecordingWindow window;
    window.answers = {Choice::NoAnswer};
    window.client = [&] {
        Session("kept");
        DeleteFileA((folder_ + "tb1.reg").c_str());
        CreateDirectoryA((folder_ + "tb1.reg").c_str(), nullptr);
        return true;
    };
    LaunchSequence sequence(window, "parameters");
    EXPECT_EQ(sequence.Run(), LaunchSequence::End::Finished);
    EXPECT_EQ(window.Of("ask").size(), 1u);
    EXPECT_TRUE(window.Of("warning").empty());
    // The client key stays with the session's settings, the host's beside it; the plug-in's key is back.
    EXPECT_NE(kit::DumpTree(HKEY_CURRENT_USER, kClient).find("|Session|"), std::string::npos);
    EXPECT_NE(regtree::WideDump(kClient + kBackup), "");
    EXPECT_NE(kit::DumpTree(HKEY_CURRENT_USER, kPlugin).find("|Host|"), std::string::npos);
    EXPECT_FALSE(regtree::KeyExists(kPlugin + kBackup));

    // The next run puts the host's key back and carries the kept settings on.
    RemoveDirectoryA((folder_ + "tb1.reg").c_str());
    kit::RecordingWindow next;
    LaunchSequence again(next, "parameters");
    EXPECT_EQ(again.Run(), LaunchSequence::End::Finished);
    ASSERT_FALSE(next.calls.empty());
    EXPECT_EQ(next.calls[0], "status|Unterbrochene Sitzung sichern");
    EXPECT_TRUE(HostKeysBack());
    EXPECT_FALSE(regtree::KeyExists("\\Software\\Wimzel"));
    EXPECT_NE(Exported("tb1.reg").find("\"Session\"=\"kept\""), std::string::npos);
}

TEST_F(SequenceTest, TheSessionsEndWhileAnImportsWarningIsOpenEndsTheRunWithTheHostsKeysBack) {
    kit::WriteFileBytes(folder_ + "tb1.reg", std::string(kCarried) + "[HKEY_CURRENT_USER\\Software\\AccTest]\r\n\r\n");
    kit::RecordingWindow window;
    LaunchSequence sequence(window, "parameters");
    // The window's end-of-session handler runs inside the box's own message loop.
    window.whileWarning = [&] { sequence.FinishForEndOfSession(); };
    EXPECT_EQ(sequence.Run(), LaunchSequence::End::Terminate);
    const std::vector<std::string> upToTheBox(kWholeRun.begin(), kWholeRun.begin() + 3);
    ASSERT_EQ(window.calls.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(window.calls.begin(), window.calls.begin() + 3), upToTheBox);
    EXPECT_EQ(window.calls[3].substr(0, 15), "warning|Wimzel|");
    EXPECT_TRUE(HostKeysBack()) << "the run went on over the host's keys";
    EXPECT_FALSE(kit::PathExists(folder_ + "tb2.reg")) << "the generations were rotated";
}

// The session's end closed the export's question unanswered, and then the session went on after all: the
// question comes again, as an ordinary Retry/Cancel box, before the finish goes on.
TEST_F(SequenceTest, WhenTheSessionGoesOnAnUnansweredExportIsAskedAboutAgain) {
    struct Case {
        const char* what;
        std::vector<Choice> answers;
        bool clientKeyKept;  // the run's client key stays, the host's under its backup name
        const char* exported;  // the session's setting in tb1.reg afterwards; null: no file
    };
    const Case cases[] = {
        {"asked again, the user retries once the drive takes the file", {Choice::NoAnswer, Choice::Retry}, false,
         "asked again"},
        {"asked again, the user gives the export up", {Choice::NoAnswer, Choice::Cancel}, false, nullptr},
        {"asked again, and the session ends during that question too",
         {Choice::NoAnswer, Choice::NoAnswer}, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        kit::RecordingWindow window;
        window.answers = c.answers;
        window.client = [&] {
            Session("asked again");
            DeleteFileA((folder_ + "tb1.reg").c_str());
            CreateDirectoryA((folder_ + "tb1.reg").c_str(), nullptr);
            return true;
        };
        int decisions = 0;
        window.sessionGoesOn = [&] {
            // The user frees the file's place while nobody asks; the second decision is the session's end.
            RemoveDirectoryA((folder_ + "tb1.reg").c_str());
            return ++decisions == 1;
        };
        LaunchSequence sequence(window, "parameters");
        EXPECT_EQ(sequence.Run(), LaunchSequence::End::Finished);

        const std::vector<std::string> asks = window.Of("ask");
        EXPECT_EQ(asks.size(), 2u);
        if (asks.size() == 2) {
            EXPECT_EQ(asks[0], asks[1]) << "the same question, as an ordinary Retry/Cancel box";
            // The second question comes before the finish goes on: before the snapshot and the clean-up.
            const auto second = std::find(std::find(window.calls.begin(), window.calls.end(), "await session"),
                                          window.calls.end(), "ask|" + asks[1]);
            EXPECT_NE(second, window.calls.end());
            EXPECT_NE(std::find(second, window.calls.end(), "status|Fensterpositionen sichern"), window.calls.end());
            EXPECT_EQ(std::find(window.calls.begin(), second, "status|Fensterpositionen sichern"), second);
        }
        if (c.clientKeyKept) {
            EXPECT_NE(kit::DumpTree(HKEY_CURRENT_USER, kClient).find("|Session|"), std::string::npos);
            EXPECT_NE(regtree::WideDump(kClient + kBackup), "");
        } else {
            EXPECT_TRUE(HostKeysBack());
        }
        if (c.exported)
            EXPECT_NE(Exported("tb1.reg").find(std::string("\"Session\"=\"") + c.exported + "\""), std::string::npos);
        else
            EXPECT_FALSE(kit::PathExists(folder_ + "tb1.reg") &&
                         Exported("tb1.reg").find("\"Session\"") != std::string::npos);
    }
}

// The session ends after all while the finish waits for the decision: the end-of-session handler finishes the
// run from there, once, and the key whose export nobody could answer waits for the next run.
TEST_F(SequenceTest, WhenTheSessionEndsAfterAllItsEndFinishesTheRunFromTheWait) {
    kit::RecordingWindow window;
    window.answers = {Choice::NoAnswer};
    window.client = [&] {
        Session("ended");
        DeleteFileA((folder_ + "tb1.reg").c_str());
        CreateDirectoryA((folder_ + "tb1.reg").c_str(), nullptr);
        return true;
    };
    LaunchSequence sequence(window, "parameters");
    window.sessionGoesOn = [&] {
        sequence.FinishForEndOfSession();  // the window's handler runs inside the wait
        return false;
    };
    EXPECT_EQ(sequence.Run(), LaunchSequence::End::Finished);
    EXPECT_EQ(window.Of("ask").size(), 1u);
    EXPECT_EQ(std::count(window.calls.begin(), window.calls.end(), "status|Registry aufr\xe4umen"), 1);
    EXPECT_NE(kit::DumpTree(HKEY_CURRENT_USER, kClient).find("|Session|"), std::string::npos);
    EXPECT_NE(regtree::WideDump(kClient + kBackup), "");
    EXPECT_NE(kit::DumpTree(HKEY_CURRENT_USER, kPlugin).find("|Host|"), std::string::npos);
    EXPECT_FALSE(regtree::KeyExists(kPlugin + kBackup));
    RemoveDirectoryA((folder_ + "tb1.reg").c_str());
}

// The snapshot's lines are read from the client's export, and from the registry, while the plug-in's export
// runs. Whatever that export comes to, its boxes answered or closed by the session's end, or the client's own
// export written only when asked again, the snapshot saved holds what the registry holds. The client leaves an
// integer of two bytes, which Wine's editor exports with bytes from beyond it, among enough geometry values
// that the reading is still under way when the plug-in's export starts.
TEST_F(SequenceTest, TheSnapshotHoldsTheRegistrysGeometryWhateverTheExportsComeTo) {
    struct Case {
        const char* what;
        const char* blocked;  // the file whose export fails at first
        std::vector<Choice> answers;
        bool sessionGoesOn;  // after a question nobody could answer; otherwise it ends during the wait
        bool pluginKeyKept;  // the plug-in's export was never written: its key stays for the next run
    };
    const Case cases[] = {
        {"the plug-in's export retried, then given up", "bf1.reg", {Choice::Retry, Choice::Cancel}, false, false},
        {"the plug-in's export unanswered, then retried when the session goes on", "bf1.reg",
         {Choice::NoAnswer, Choice::Retry}, true, false},
        {"the plug-in's export unanswered, and the session ends during the wait", "bf1.reg", {Choice::NoAnswer},
         false, true},
        {"the client's export unanswered, then retried when the session goes on", "tb1.reg",
         {Choice::NoAnswer, Choice::Retry}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        const std::string blocked = folder_ + c.blocked;
        std::string walk;  // the snapshot the registry gives once the client has ended
        kit::RecordingWindow window;
        window.answers = c.answers;
        window.client = [&] {
            Session("geometry");
            for (int k = 0; k < 20; ++k)
                for (int v = 0; v < 40; ++v)
                    kit::SetValue(kClient + "\\Window " + std::to_string(k), "Left " + std::to_string(v), REG_DWORD,
                                  kit::Dword(k * 100 + v));
            kit::SetValue(kClient, "Top", REG_DWORD, std::string("\x05\x00", 2));
            walk = wimzel::JoinLinesCrLf(wimzel::SplitLines(wimzel::CollectPositions(HKEY_CURRENT_USER, kClient)));
            DeleteFileA(blocked.c_str());
            CreateDirectoryA(blocked.c_str(), nullptr);
            return true;
        };
        LaunchSequence sequence(window, "parameters");
        window.sessionGoesOn = [&] {
            RemoveDirectoryA(blocked.c_str());
            if (!c.sessionGoesOn) sequence.FinishForEndOfSession();  // the window's handler runs inside the wait
            return c.sessionGoesOn;
        };
        EXPECT_EQ(sequence.Run(), LaunchSequence::End::Finished);
        EXPECT_EQ(window.Of("ask").size(), c.answers.size());
        EXPECT_EQ(std::count(window.calls.begin(), window.calls.end(), "status|Fensterpositionen sichern"), 1);
        EXPECT_NE(walk.find("\\Software\\RIT\\The Bat!|Top|5\r\n"), std::string::npos) << walk;
        EXPECT_NE(walk.find("|Left 39|1939\r\n"), std::string::npos);
        EXPECT_EQ(kit::ReadFileBytes(folder_ + wimzel::SnapshotFileName()), walk);
        EXPECT_NE(Exported("tb1.reg").find("\"Session\"=\"geometry\""), std::string::npos);
        if (c.pluginKeyKept) {
            EXPECT_NE(kit::DumpTree(HKEY_CURRENT_USER, kPlugin).find("|Session|"), std::string::npos);
            EXPECT_NE(regtree::WideDump(kPlugin + kBackup), "");
        } else {
            EXPECT_TRUE(HostKeysBack());
        }
        RemoveDirectoryA(blocked.c_str());
    }
}

// The stick's file as a start finds it: only a stick with no readable id may be given a new one; a file
// another program holds for writing is there, and keeps its id.
TEST(StickFileTest, ReadTellsAWholeFileFromNoneAndFromOneThatCannotBeReadNow) {
    const std::string folder = kit::MakeLauncherFolder("stickfile", false);
    const std::string path = folder + wimzel::kStickFileName;
    const std::string whole = "Wimzel\r\nid=0123456789abcdef0123456789abcdef\r\nruns=3\r\n";
    struct Case {
        const char* name;
        const char* file;  // what lies as Wimzel.id, or null
        const char* fresh;  // what lies as Wimzel.id.new, or null
        bool held;
        wimzel::StickFileRead expected;
    };
    const Case cases[] = {
        {"no file", nullptr, nullptr, false, wimzel::StickFileRead::Absent},
        {"a whole file", whole.c_str(), nullptr, false, wimzel::StickFileRead::Whole},
        {"only the new file a cut left", nullptr, whole.c_str(), false, wimzel::StickFileRead::Whole},
        {"a file without an id", "Wimzel\r\nruns=3\r\n", nullptr, false, wimzel::StickFileRead::Absent},
        {"a whole file held for writing", whole.c_str(), nullptr, true, wimzel::StickFileRead::NotRead},
    };
    for (const Case& c : cases) {
        DeleteFileA(path.c_str());
        DeleteFileA((path + ".new").c_str());
        if (c.file) kit::WriteFileBytes(path, c.file);
        if (c.fresh) kit::WriteFileBytes(path + ".new", c.fresh);
        const wimzel::FileHandle holder(c.held ? CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)
                                               : INVALID_HANDLE_VALUE);
        wimzel::StickFile read;
        EXPECT_EQ(wimzel::ReadStickFile(folder, read), c.expected) << c.name;
        EXPECT_EQ(read.id, c.expected == wimzel::StickFileRead::Whole ? "0123456789abcdef0123456789abcdef" : "")
            << c.name;
    }
    kit::RemoveTree(folder);
}

// A run of this stick cut off while its client ran: the host's keys aside, the carried keys holding the
// session "cut off", and the note saying so, with the registry files as that run found them.
class CutOffTest : public SequenceTest {
protected:
    void SetUp() override {
        SequenceTest::SetUp();
        kit::WriteFileBytes(folder_ + "bf1.reg", kCarriedPlugin);
        wimzel::StickFile stick;
        if (wimzel::ReadStickFile(folder_, stick) != wimzel::StickFileRead::Whole) {
            stick.id = wimzel::NewStickId();
            ASSERT_TRUE(wimzel::WriteStickFile(folder_, stick));
        }
        data_.stick = stick.id;
        data_.run = stick.runs;
        data_.folder = folder_;
        data_.started = "01.02.2026 10:00";
        // The stick's file lists the run, as the run's start wrote it: the proof that the note is its own.
        stick.underWay.assign(1, {data_.run, data_.computer, data_.user, data_.started, {}});
        ASSERT_TRUE(wimzel::WriteStickFile(folder_, stick));
        data_.session = true;
        for (int i = 0; i < 2; ++i) {
            data_.keys[i].hostHad = true;
            data_.keys[i].step = wimzel::MoveStep::Aside;
            data_.files[i] = wimzel::FactsOfFile(folder_ + (i == 0 ? "tb1.reg" : "bf1.reg"));
        }
        wimzel::BackupKey(HKEY_CURRENT_USER, kClient);
        wimzel::BackupKey(HKEY_CURRENT_USER, kPlugin);
        for (const std::string& key : {kClient, kPlugin}) {
            kit::SetValue(key, "Carried", REG_SZ, kit::Text("from the stick"));
            kit::SetValue(key, "Session", REG_SZ, kit::Text("cut off"));
        }
    }
    void TearDown() override {
        for (const std::string& name : Beside()) DeleteFileA((folder_ + name).c_str());
        SequenceTest::TearDown();
    }
    void Note() {
        wimzel::RunNote note;
        ASSERT_TRUE(note.Begin(data_));
    }
    // Files the cut-off session was exported to beside newer ones.
    std::vector<std::string> Beside() const {
        std::vector<std::string> names;
        WIN32_FIND_DATAA found;
        const HANDLE find = FindFirstFileA((folder_ + "??1-unterbrochen-*.reg").c_str(), &found);
        if (find == INVALID_HANDLE_VALUE) return names;
        do names.push_back(found.cFileName);
        while (FindNextFileA(find, &found));
        FindClose(find);
        return names;
    }

    static constexpr char kCarriedPlugin[] = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Bayes Filter Plugin]\r\n"
                                             "\"Carried\"=\"from the stick\"\r\n\r\n";
    wimzel::RunNoteData data_;
};

TEST_F(CutOffTest, TheSessionIsSavedInPlaceWithoutABoxAndTheOrdinaryRunFollows) {
    Note();
    kit::RecordingWindow window;
    window.client = [&] { return Session("after the cut"); };
    LaunchSequence sequence(window, "parameters");
    EXPECT_EQ(sequence.Run(), LaunchSequence::End::Finished);
    std::vector<std::string> expected = kWholeRun;
    expected.insert(expected.begin() + 3, "status|Registry importieren (BayesFilter)");
    expected.insert(expected.begin(), "status|Unterbrochene Sitzung sichern");
    EXPECT_EQ(window.calls, expected);
    EXPECT_TRUE(HostKeysBack());
    EXPECT_FALSE(regtree::KeyExists("\\Software\\Wimzel"));
    // The cut-off session was exported and rotated away by the ordinary run, which imported it.
    EXPECT_NE(kit::ExportText(kit::ReadFileBytes(folder_ + "tb2.reg")).find("\"Session\"=\"cut off\""), std::string::npos);
    EXPECT_NE(kit::ExportText(kit::ReadFileBytes(folder_ + "bf2.reg")).find("\"Session\"=\"cut off\""), std::string::npos);
    EXPECT_EQ(kit::ReadFileBytes(folder_ + "tb3.reg"), kCarried);
    EXPECT_NE(Exported("tb1.reg").find("\"Session\"=\"after the cut\""), std::string::npos);
}

TEST_F(CutOffTest, AfterCancelTheStartEndsAndLeavesKeysAndNote) {
    DeleteFileA((folder_ + "tb1.reg").c_str());
    CreateDirectoryA((folder_ + "tb1.reg").c_str(), nullptr);  // the export cannot be written
    data_.files[0] = wimzel::FactsOfFile(folder_ + "tb1.reg");
    Note();
    kit::RecordingWindow window;
    window.answers = {Choice::Cancel};
    LaunchSequence sequence(window, "parameters");
    EXPECT_EQ(sequence.Run(), LaunchSequence::End::Finished);
    RemoveDirectoryA((folder_ + "tb1.reg").c_str());
    ASSERT_EQ(window.calls.size(), 2u);
    EXPECT_EQ(window.calls[0], "status|Unterbrochene Sitzung sichern");
    EXPECT_EQ(window.calls[1].substr(0, 11), "ask|Wimzel|");
    EXPECT_TRUE(regtree::KeyExists("\\Software\\Wimzel"));
    EXPECT_NE(kit::DumpTree(HKEY_CURRENT_USER, kClient).find("|Session|"), std::string::npos);
    EXPECT_TRUE(regtree::KeyExists(kClient + kBackup));
}

TEST_F(CutOffTest, NewerFilesFromElsewhereAreKeptAndTheSessionSavedBesideThem) {
    Note();
    const std::string newer = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\RIT\\The Bat!]\r\n"
                              "\"Carried\"=\"newer, from elsewhere\"\r\n\r\n";
    kit::WriteFileBytes(folder_ + "tb1.reg", newer);
    kit::RecordingWindow window;
    std::string seen;
    window.client = [&] {
        seen = kit::DumpTree(HKEY_CURRENT_USER, kClient);
        return true;
    };
    LaunchSequence sequence(window, "parameters");
    EXPECT_EQ(sequence.Run(), LaunchSequence::End::Finished);
    const std::vector<std::string> warnings = window.Of("warning");
    ASSERT_EQ(warnings.size(), 1u);
    const std::vector<std::string> beside = Beside();
    ASSERT_EQ(beside.size(), 2u);
    for (const std::string& name : beside) {
        EXPECT_NE(warnings[0].find(name), std::string::npos) << warnings[0];
        EXPECT_NE(kit::ExportText(kit::ReadFileBytes(folder_ + name)).find("\"Session\"=\"cut off\""), std::string::npos);
    }
    EXPECT_NE(seen.find(kit::ToHex(kit::Text("newer, from elsewhere"))), std::string::npos) << seen;
    EXPECT_EQ(kit::ReadFileBytes(folder_ + "tb2.reg"), newer);  // rotated by the ordinary run only
    EXPECT_FALSE(kit::PathExists(folder_ + "tb3.reg"));
    EXPECT_TRUE(HostKeysBack());
}

}  // namespace
