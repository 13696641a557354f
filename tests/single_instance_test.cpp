// The launch guard under the real kernel namespace: which name ends up holding the mutex, and when a start
// is refused.
#include "shell/single_instance.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <ostream>
#include <string>
#include <vector>

namespace wimzel {

// Failures name the outcome.
void PrintTo(LaunchGuard guard, std::ostream* out) {
    *out << (guard == LaunchGuard::Held              ? "Held"
             : guard == LaunchGuard::AnotherLauncher ? "AnotherLauncher"
                                                     : "Unheld");
}

namespace {

// What is under a name before the guard is taken.
enum class Before { Nothing, Event, Mutex };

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
};

// Names of this process only, so runs and cases do not meet.
std::string UniqueName(size_t caseIndex, const char* part) {
    return "Tarvio.WimzelGuardTest." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(caseIndex) +
           "." + part;
}

KernelHandle Occupy(Before what, const std::string& name) {
    switch (what) {
        case Before::Event: return KernelHandle(CreateEventA(nullptr, TRUE, FALSE, name.c_str()));
        case Before::Mutex: return KernelHandle(CreateMutexA(nullptr, FALSE, name.c_str()));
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

}  // namespace
}  // namespace wimzel
