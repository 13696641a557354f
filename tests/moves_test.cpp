// Another program writes into a key while a start moves it: whole runs under Wine with the stand-in client and
// Wine's editor, the other program a thread of this test that holds the key open from before the start and
// writes through that handle as soon as the move's copy appears. A park that has to copy again keeps the other
// stick's session; a start cut at each step of a move that copies again leaves the host's key whole; and no
// value another program wrote is lost, whether the move copies again or leaves the key in place and says so.
// The suite prints one table of all cases.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/errors.h"
#include "support/handle.h"
#include "support/user_texts.h"
#include "tests/kit/kit.h"
#include "tests/kit/runs.h"
#include "tests/kit/regtree.h"

namespace {

namespace t = wimzel::texts;

const std::string kClient = "\\Software\\RIT\\The Bat!";
const std::string kPlugin = "\\Software\\Bayes Filter Plugin";
const std::string kBackup = "_Wimzel_Backup";
constexpr int kManyValues = 3000;

using kit::NothingLeft;
using kit::Printable;
using kit::RunCutBuild;
using kit::WriteLines;

std::string ValueName(const char* prefix, int n) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%05d", prefix, n);
    return name;
}

// A carried client file of Count values and the small plug-in file.
struct Stick {
    explicit Stick(const std::string& name, int count = 1) : folder(kit::MakeLauncherFolder(name)) {
        CopyFileA((kit::BuildFolder() + "Wimzel-cut.exe").c_str(), (folder + "Wimzel-cut.exe").c_str(), FALSE);
        std::string client = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\RIT\\The Bat!]\r\n";
        for (int n = 0; n < count; ++n) client += "\"" + ValueName(name.c_str(), n) + "\"=\"from the stick\"\r\n";
        kit::WriteFileBytes(folder + "tb1.reg", client + "\r\n");
        kit::WriteFileBytes(folder + "bf1.reg",
                            "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Bayes Filter Plugin]\r\n\"Kept\"=\"x\"\r\n\r\n");
    }
    ~Stick() { kit::RemoveTree(folder); }
    std::string Exported(const std::string& file) const { return kit::ExportText(kit::ReadFileBytes(folder + file)); }
    std::string folder;
};

// The host's own client key: Count values and a sub-key.
void SetHostKey(int count) {
    kit::DeleteCarriedKeys();
    for (int n = 0; n < count; ++n) kit::SetValue(kClient, ValueName("Host", n), REG_SZ, kit::Text("host's own"));
    kit::SetValue(kClient + "\\Speller", "Dictionary", REG_SZ, kit::Text("C:\\Dict\\host.dic"));
    kit::SetValue(kPlugin, "HostThreshold", REG_DWORD, kit::Dword(5));
}

// Another program: holds Key open from now on and, once Trigger holds, makes write after write through that
// handle (Write(key, n) for n = 0, 1, ... until it returns false or the program is stopped), so nothing it
// writes can land in a key that a start makes under the same name later. Names what it wrote.
class OtherProgram {
public:
    using Write = std::function<LONG(HKEY key, int n, std::string& name)>;  // ERROR_NO_MORE_ITEMS: done
    OtherProgram(const std::string& key, std::function<bool()> trigger, Write write) {
        RegOpenKeyExA(HKEY_CURRENT_USER, key.substr(1).c_str(), 0, KEY_ALL_ACCESS, key_.put());
        thread_ = std::thread([this, trigger, write] {
            while (!stop_ && !trigger()) Sleep(1);
            for (int n = 0; !stop_; ++n) {
                std::string name;
                const LONG rc = write(key_.get(), n, name);
                if (rc == ERROR_NO_MORE_ITEMS) break;
                if (rc == ERROR_SUCCESS) written.push_back(name);
            }
        });
    }
    ~OtherProgram() { Stop(); }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::vector<std::string> written;  // read once stopped

private:
    wimzel::RegKey key_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// One write: the sub-key Late with a value of its own.
LONG AddLateSubKey(HKEY key, int n, std::string& name) {
    if (n > 0) return ERROR_NO_MORE_ITEMS;
    wimzel::RegKey late;
    LONG rc = RegCreateKeyExA(key, "Late", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, late.put(), nullptr);
    if (rc == ERROR_SUCCESS) rc = RegSetValueExA(late.get(), "Written", 0, REG_SZ, reinterpret_cast<const BYTE*>("later"), 6);
    name = "Late";
    return rc;
}

bool ExistsNow(const std::string& path) { return regtree::KeyExists(path); }

struct Start {
    std::vector<std::string> boxes;
    bool clientRan = false;
};

Start RunStart(const std::string& folder, const std::vector<std::string>& actions = {}) {
    kit::WriteClientActions(folder, actions);
    const int before = kit::ClientRuns(folder);
    kit::Launcher launcher(folder);
    kit::AwaitAll({&launcher});
    Start start;
    for (const kit::SeenBox& seen : launcher.boxes) start.boxes.push_back(seen.box.text);
    start.clientRan = kit::ClientRuns(folder) > before;
    return start;
}

std::string Boxes(const std::vector<std::string>& boxes) {
    std::string text;
    for (const std::string& box : boxes) text += (text.empty() ? "" : "; ") + Printable(box).substr(0, 60);
    return text.empty() ? "none" : text;
}

// The start of a box of the given pattern, up to its first "%s".
bool Begins(const std::string& text, const char* pattern) {
    const std::string head = std::string(pattern).substr(0, std::string(pattern).find("%s"));
    return text.compare(0, head.size(), head) == 0;
}

struct Row {
    std::string name, outcome, kept, boxes;
};
std::vector<Row>& Table() {
    static std::vector<Row> rows;
    return rows;
}

class Moves : public ::testing::Test {
protected:
    static void TearDownTestSuite() {
        std::printf("\n%-62s | %-34s | %-40s | %s\n", "case", "outcome", "what another program wrote", "boxes");
        std::printf("%s\n", std::string(190, '-').c_str());
        for (const Row& row : Table())
            std::printf("%-62s | %-34s | %-40s | %s\n", row.name.c_str(), row.outcome.c_str(), row.kept.c_str(),
                        row.boxes.c_str());
        std::fflush(stdout);
    }
    void SetUp() override { kit::DeleteCarriedKeys(); }
    void TearDown() override { kit::DeleteCarriedKeys(); }
};

// Stick A's run is cut while its client runs; while stick B parks it, another program adds a sub-key to A's
// session key the moment its parked copy appears. The park copies again: B runs, and A's next start saves its
// session with the sub-key.
TEST_F(Moves, AParkThatMustCopyAgainKeepsTheOtherSticksSession) {
    Stick first("moves-a", kManyValues);
    Stick second("moves-b");
    SetHostKey(3);
    const std::string host = regtree::WideDump(kClient) + regtree::WideDump(kPlugin);
    {
        kit::WriteClientActions(first.folder, {"set|" + kClient + "|Session|1|" + kit::ToHex(kit::Text("in A's session")),
                                               "touch|client-changed", "waitfile|go"});
        DeleteFileA((first.folder + "client-changed").c_str());
        DeleteFileA((first.folder + "go").c_str());
        kit::Launcher cut(first.folder);
        ASSERT_TRUE(cut.PollUntil([&] { return kit::PathExists(first.folder + "client-changed"); }, 60000));
        const DWORD id = cut.ProcessId();
        cut.Kill();
        kit::WriteFileBytes(first.folder + "go", "");
        kit::AwaitProgramsStartedBy(id);
    }
    const std::string parkedPrefix = kClient + "_Wimzel_";
    OtherProgram other(kClient, [&] {
        for (const std::string& key : kit::ParkedKeys())
            if (key.compare(0, parkedPrefix.size(), parkedPrefix) == 0) return true;
        return false;
    }, AddLateSubKey);
    const Start parking = RunStart(second.folder);
    other.Stop();
    const bool late = other.written.size() == 1;
    const Start back = RunStart(first.folder);
    const std::string saved = first.Exported("tb1.reg");
    const bool session = saved.find("\"Session\"=\"in A's session\"") != std::string::npos &&
                         saved.find("\"" + ValueName("moves-a", kManyValues - 1) + "\"") != std::string::npos;
    const bool withLate = saved.find("[HKEY_CURRENT_USER\\Software\\RIT\\The Bat!\\Late]") != std::string::npos;
    const bool hostBack = regtree::WideDump(kClient) + regtree::WideDump(kPlugin) == host && NothingLeft();
    Table().push_back({"park of A's session, a sub-key added as its copy appears",
                       std::string(parking.clientRan ? "B ran" : "B DID NOT RUN") + (session ? ", A saved" : ", A LOST"),
                       late ? (withLate ? "sub-key on A's stick" : "SUB-KEY LOST") : "not written",
                       Boxes(parking.boxes) + " | then A: " + Boxes(back.boxes)});
    EXPECT_TRUE(late) << "the other program added its sub-key while the park ran";
    EXPECT_TRUE(parking.clientRan);
    ASSERT_EQ(parking.boxes.size(), 1u) << Boxes(parking.boxes);
    EXPECT_TRUE(Begins(parking.boxes[0], t::kParkedOtherRun)) << Printable(parking.boxes[0]);
    EXPECT_TRUE(back.clientRan);
    EXPECT_TRUE(back.boxes.empty()) << Boxes(back.boxes);
    EXPECT_TRUE(session) << "A's session on A's stick";
    EXPECT_EQ(withLate, late) << "the sub-key went with A's session";
    EXPECT_TRUE(hostBack);
}

// The host's key of 3,003 values gets the sub-key Late from another program as soon as its backup appears. The
// start is cut at each step of the client key's move aside (every write but the copies of single values, of
// which the first and last of each run), then the stick starts again: the host's key is whole, with Late.
TEST_F(Moves, AStartCutAtEachStepOfAMoveThatCopiesAgainKeepsTheHostsKey) {
    Stick stick("moves-cut");
    RunStart(stick.folder);  // the stick gets its id: the counted run and the cut ones write alike
    SetHostKey(kManyValues + 3);
    const std::string whole = regtree::WideDump(kClient);
    {
        wimzel::RegKey key;
        RegOpenKeyExA(HKEY_CURRENT_USER, kClient.substr(1).c_str(), 0, KEY_ALL_ACCESS, key.put());
        std::string name;
        AddLateSubKey(key.get(), 0, name);
    }
    const std::string withLate = regtree::WideDump(kClient);

    SetHostKey(kManyValues + 3);
    const std::string log = kit::BuildFolder() + "moves-writes.log";
    std::vector<std::string> w;
    {
        OtherProgram other(kClient, [] { return ExistsNow(kClient + kBackup); }, AddLateSubKey);
        ASSERT_EQ(RunCutBuild(stick.folder, 0, log), 0u);
        other.Stop();
        ASSERT_EQ(other.written.size(), 1u);
        EXPECT_EQ(regtree::WideDump(kClient), withLate) << "an uncut run";
        w = WriteLines(log);
        DeleteFileA(log.c_str());
    }
    // The client key's move aside: from the note of its copy (the first "tb Step" after the note's stick id)
    // to the first step of the plug-in's key.
    long from = 0, to = 0;
    for (long k = 1; k <= static_cast<long>(w.size()); ++k) {
        if (from == 0 && w[k - 1] == "RegSetValueExA Stick") from = -1;
        else if (from == -1 && w[k - 1] == "RegSetValueExA tb Step") from = k;
        else if (from > 0 && w[k - 1] == "RegSetValueExA bf Step") {
            to = k;
            break;
        }
    }
    if (to == 0) to = static_cast<long>(w.size()) + 1;  // a start that ended at the client key's move
    ASSERT_GT(from, 0);
    std::vector<long> cuts;
    auto single = [&](long k) { return k >= 1 && k <= static_cast<long>(w.size()) && w[k - 1] == "RegSetValueExW"; };
    for (long k = from; k < to; ++k)
        if (!single(k) || !single(k - 1) || !single(k + 1)) cuts.push_back(k);
    int failed = 0;
    for (long cutAt : cuts) {
        SetHostKey(kManyValues + 3);
        OtherProgram other(kClient, [] { return ExistsNow(kClient + kBackup); }, AddLateSubKey);
        const DWORD exit = RunCutBuild(stick.folder, cutAt);
        other.Stop();
        const bool late = other.written.size() == 1;
        const Start next = RunStart(stick.folder);
        const std::string now = regtree::WideDump(kClient);
        const bool right = now == (late ? withLate : whole) && NothingLeft() && next.clientRan;
        if (!right || failed == 0)
            Table().push_back({"cut after write " + std::to_string(cutAt) + " (" + w[cutAt - 1] + ")",
                               exit == 77 ? "cut" : "NOT CUT, exit " + std::to_string(exit),
                               std::string(late ? "Late written; " : "nothing written; ") +
                                   (now == withLate ? "host key whole with Late"
                                    : now == whole  ? "host key whole"
                                    : now.empty()   ? "HOST KEY GONE"
                                                    : "HOST KEY CHANGED"),
                               Boxes(next.boxes)});
        if (!right) ++failed;
        EXPECT_EQ(exit, 77u) << cutAt;
        EXPECT_TRUE(now == (late ? withLate : whole)) << "cut after write " << cutAt << " (" << w[cutAt - 1] << "): "
                                                      << regtree::CountLines(now, "value|") << " values";
        EXPECT_TRUE(NothingLeft()) << cutAt;
        EXPECT_TRUE(next.clientRan) << cutAt;
    }
    Table().push_back({std::to_string(cuts.size()) + " cuts, writes " + std::to_string(from) + " to " +
                           std::to_string(to - 1),
                       std::to_string(failed) + " wrong", "", ""});
}

// The host's key of 3,000 values gets values from another program from the moment its backup appears: a burst
// of 3,000 into its sub-key, or one a millisecond into the key itself until the start ends. Every value it
// could write is in the host's key afterwards: the move copies again once the key is left alone, or, while
// the writes go on, leaves the key in place and says so.
TEST_F(Moves, NoValueAnotherProgramWritesWhileAKeyMovesIsLost) {
    const struct {
        const char* name;
        const char* key;  // below the client key
        int writes;       // 0: until stopped
        bool moves;       // the key can move once the writes have stopped
    } cases[] = {
        {"a burst of 3,000 values into its sub-key", "\\Speller", 3000, true},
        {"a value a millisecond into the key, until the start ends", "", 0, false},
    };
    for (const auto& c : cases) {
        Stick stick("moves-values");
        SetHostKey(kManyValues);
        OtherProgram other(kClient + c.key, [] { return ExistsNow(kClient + kBackup); },
                           [&c](HKEY key, int n, std::string& name) -> LONG {
                               if (c.writes > 0 && n >= c.writes) return ERROR_NO_MORE_ITEMS;
                               if (c.writes == 0) Sleep(1);
                               name = ValueName("Other", n);
                               const std::string data = kit::Text("written meanwhile");
                               return RegSetValueExA(key, name.c_str(), 0, REG_SZ,
                                                     reinterpret_cast<const BYTE*>(data.data()),
                                                     static_cast<DWORD>(data.size()));
                           });
        const Start start = RunStart(stick.folder);
        other.Stop();
        const auto names = [](const std::string& path) {
            std::set<std::string> present;
            wimzel::RegKey key;
            RegOpenKeyExA(HKEY_CURRENT_USER, path.substr(1).c_str(), 0, KEY_READ, key.put());
            char name[256];
            for (DWORD i = 0;; ++i) {
                DWORD length = sizeof name;
                if (RegEnumValueA(key.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
                present.insert(std::string(name, length));
            }
            return present;
        };
        const std::set<std::string> written = names(kClient + c.key), host = names(kClient);
        std::size_t kept = 0;
        for (const std::string& name : other.written) kept += written.count(name);
        bool hostWhole = kit::ReadStored(kClient + "\\Speller", "Dictionary").present;
        for (int n = 0; n < kManyValues; ++n) hostWhole = hostWhole && host.count(ValueName("Host", n)) == 1;
        const std::string changed = wimzel::FormatMessageText(
            "Der folgende Schl\xfcssel wurde w\xe4hrend des Verschiebens von einem anderen Programm ge\xe4ndert und "
            "bleibt an seinem Platz:\r%s\rBeenden Sie das andere Programm und starten Sie Wimzel erneut.",
            kClient);
        Table().push_back({c.name,
                           std::string(start.clientRan ? "client ran" : "client not started") +
                               (hostWhole && NothingLeft() ? ", host key whole" : ", HOST KEY NOT WHOLE"),
                           std::to_string(kept) + " of " + std::to_string(other.written.size()) + " kept",
                           Boxes(start.boxes)});
        EXPECT_GT(other.written.size(), 0u) << c.name;
        EXPECT_EQ(kept, other.written.size()) << c.name;
        EXPECT_TRUE(hostWhole) << c.name;
        EXPECT_TRUE(NothingLeft()) << c.name;
        EXPECT_EQ(start.clientRan, c.moves) << c.name;
        if (c.moves)
            EXPECT_TRUE(start.boxes.empty()) << c.name << ": " << Boxes(start.boxes);
        else
            EXPECT_EQ(start.boxes, std::vector<std::string>{changed}) << c.name << ": " << Boxes(start.boxes);
    }
}

}  // namespace
