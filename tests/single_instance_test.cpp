// The launch guard under the real kernel namespace: which name ends up holding the mutex, and when a start
// is refused.
#include "shell/single_instance.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/user_texts.h"
#include "tests/kit/kit.h"
#include "tests/kit/regtree.h"
#include "transfer/keys.h"
#include "transfer/safekeeping.h"

namespace wimzel {

// Failures name the outcome.
void PrintTo(LaunchGuard guard, std::ostream* out) {
    *out << (guard == LaunchGuard::Held              ? "Held"
             : guard == LaunchGuard::AnotherLauncher ? "AnotherLauncher"
                                                     : "Unheld");
}

namespace {

// What is under a name before the guard is taken.
enum class Before {
    Nothing,
    Event,
    Mutex,
    ClosedMutex,  // a launcher's mutex with an empty access list, as one started with other rights leaves it
};

struct Case {
    const char* what;
    const char* firstPrefix;  // "Local\\" as the launcher has it, or a namespace no system knows
    Before first;
    Before second;
    LaunchGuard expected;
    int holder;  // index of the name that holds the mutex afterwards, -1 for none
};

const Case kCases[] = {
    {"first name free", "Local\\", Before::Nothing, Before::Nothing, LaunchGuard::Held, 0},
    {"another launcher holds the first name", "Local\\", Before::Mutex, Before::Nothing, LaunchGuard::AnotherLauncher,
     -1},
    {"first name is an event", "Local\\", Before::Event, Before::Nothing, LaunchGuard::Held, 1},
    {"namespace unknown", "NoSuchNamespace\\", Before::Nothing, Before::Nothing, LaunchGuard::Held, 1},
    {"namespace unknown, another launcher holds the bare name", "NoSuchNamespace\\", Before::Nothing, Before::Mutex,
     LaunchGuard::AnotherLauncher, -1},
    {"no name usable", "NoSuchNamespace\\", Before::Nothing, Before::Event, LaunchGuard::Unheld, -1},
    {"a launcher with other rights holds the first name", "Local\\", Before::ClosedMutex, Before::Nothing,
     LaunchGuard::AnotherLauncher, -1},
    {"namespace unknown, a launcher with other rights holds the bare name", "NoSuchNamespace\\", Before::Nothing,
     Before::ClosedMutex, LaunchGuard::AnotherLauncher, -1},
};

// Names of this process only, so runs and cases do not meet.
std::string UniqueName(size_t caseIndex, const char* part) {
    return "Tarvio.WimzelGuardTest." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(caseIndex) +
           "." + part;
}

// A mutex nobody else may open: CreateMutexA of the same name then fails with ERROR_ACCESS_DENIED.
KernelHandle ClosedMutex(const std::string& name) {
    PSECURITY_DESCRIPTOR empty = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P", SDDL_REVISION_1, &empty, nullptr))
        return KernelHandle();
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, empty, FALSE};
    KernelHandle mutex(CreateMutexA(&attributes, FALSE, name.c_str()));
    LocalFree(empty);
    return mutex;
}

KernelHandle Occupy(Before what, const std::string& name) {
    switch (what) {
        case Before::Event: return KernelHandle(CreateEventA(nullptr, TRUE, FALSE, name.c_str()));
        case Before::Mutex: return KernelHandle(CreateMutexA(nullptr, FALSE, name.c_str()));
        case Before::ClosedMutex: return ClosedMutex(name);
        case Before::Nothing: break;
    }
    return KernelHandle();
}

TEST(LaunchGuard, TriesTheNamesInTurnAndRefusesOnlyForAnotherLauncher) {
    for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
        const Case& c = kCases[i];
        SCOPED_TRACE(c.what);
        const std::string first = c.firstPrefix + UniqueName(i, "first");
        const std::string second = UniqueName(i, "second");
        const KernelHandle firstBefore = Occupy(c.first, first);
        const KernelHandle secondBefore = Occupy(c.second, second);
        ASSERT_EQ(c.first != Before::Nothing, static_cast<bool>(firstBefore));
        ASSERT_EQ(c.second != Before::Nothing, static_cast<bool>(secondBefore));
        const std::vector<const char*> names = {first.c_str(), second.c_str()};

        KernelHandle mutex;
        EXPECT_EQ(c.expected, TakeLaunchGuard(names, mutex));
        EXPECT_EQ(c.expected == LaunchGuard::Held, static_cast<bool>(mutex));
        for (int n = 0; n < 2; ++n) {
            // The mutex under a name is there only if the guard (or the case's other launcher) made it.
            KernelHandle found(OpenMutexA(SYNCHRONIZE, FALSE, names[n]));
            const Before before = n == 0 ? c.first : c.second;
            if (before == Before::ClosedMutex) continue;  // there, but not to be opened
            EXPECT_EQ(n == c.holder || before == Before::Mutex, static_cast<bool>(found)) << names[n];
        }
        if (c.expected != LaunchGuard::Held) continue;
        // A second launcher of the session meets the guard under the name the first one got.
        KernelHandle secondLauncher;
        EXPECT_EQ(LaunchGuard::AnotherLauncher, TakeLaunchGuard(names, secondLauncher));
        EXPECT_FALSE(secondLauncher);
        // Once the first launcher has ended, the next one starts.
        mutex.reset();
        EXPECT_EQ(LaunchGuard::Held, TakeLaunchGuard(names, secondLauncher));
    }
}

// A launcher started with other rights holds the session's mutex, closed to us: the second start says that
// Wimzel runs already and changes nothing, as any second start.
TEST(LaunchGuard, ASecondStartBesideALauncherWithOtherRightsChangesNothing) {
    kit::DeleteCarriedKeys();
    const std::string folder = kit::MakeLauncherFolder("guard_closed");
    const char carried[] = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\RIT\\The Bat!]\r\n\"Carried\"=\"x\"\r\n\r\n";
    kit::WriteFileBytes(folder + "tb1.reg", carried);
    kit::SetValue(kClientKey, "Host", REG_SZ, kit::Text("the host's own"));
    const std::string host = regtree::WideDump(kClientKey);
    const KernelHandle first = ClosedMutex(LaunchGuardNames()[0]);
    ASSERT_TRUE(first);

    const kit::RunResult result = kit::RunLauncher(folder);

    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0u);
    ASSERT_EQ(result.boxes.size(), 1u);
    EXPECT_EQ(result.boxes[0].text, std::string(texts::kAlreadyRunning) + "\r" + texts::kNothingChanged);
    EXPECT_EQ(result.boxes[0].caption, texts::kAppTitle);
    EXPECT_FALSE(kit::PathExists(folder + "standin-record.txt")) << "the client must not start";
    EXPECT_EQ(regtree::WideDump(kClientKey), host);
    EXPECT_FALSE(regtree::KeyExists(std::string(kClientKey) + BackupSuffix));
    EXPECT_EQ(kit::ReadFileBytes(folder + "tb1.reg"), carried);
    EXPECT_FALSE(kit::PathExists(folder + "tb2.reg"));
    kit::RemoveTree(folder);
    kit::DeleteCarriedKeys();
}

}  // namespace
}  // namespace wimzel
