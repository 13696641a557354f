// Work handed out over several threads: each index once, and a failure reported as one thread meets it.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/parallel.h"

using namespace wimzel;

namespace {

TEST(ForEachIndex, RunsEveryIndexOnceSpreadOverThreads) {
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{400}}) {
        std::vector<std::atomic<int>> runs(count);
        std::vector<DWORD> threads(count);
        ForEachIndex(count, [&](std::size_t i) {
            ++runs[i];
            threads[i] = GetCurrentThreadId();
            Sleep(1);  // long enough for every thread to take some indexes
        });
        for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << "index " << i << " of " << count;
        const std::set<DWORD> distinct(threads.begin(), threads.end());
        if (count == 1) {
            EXPECT_EQ(threads[0], GetCurrentThreadId()) << "a single index runs on the caller";
        }
        if (count == 400) {
            EXPECT_GT(distinct.size(), 1u) << "the work stayed on one thread";
        }
    }
}

TEST(ForEachIndex, ThrowsTheLowestFailureAndHandsOutNothingAfterIt) {
    constexpr std::size_t kCount = 400;
    std::vector<std::atomic<int>> runs(kCount);
    try {
        ForEachIndex(kCount, [&](std::size_t i) {
            ++runs[i];
            Sleep(1);  // work that takes a while, as a registry call does next to throwing
            // The later failure comes first in time: the lower index still wins.
            if (i == 90) throw std::runtime_error("index 90");
            if (i == 37) {
                Sleep(50);
                throw std::runtime_error("index 37");
            }
        });
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "index 37");
    }
    for (std::size_t i = 0; i <= 90; ++i) EXPECT_EQ(runs[i].load(), 1) << "index " << i;
    std::size_t after = 0;
    for (std::size_t i = 91; i < kCount; ++i) after += static_cast<std::size_t>(runs[i].load());
    EXPECT_LT(after, kCount - 91) << "indexes were still handed out after the failures";
}

// The helpers serve one caller at a time: work that spreads work of its own, and a second thread spreading
// work meanwhile, get threads of their own, and every index still runs once.
TEST(ForEachIndex, NestedAndConcurrentCallsEachRunEveryIndexOnce) {
    constexpr std::size_t kOuter = 8, kInner = 50;
    std::vector<std::atomic<int>> runs(kOuter * kInner * 2);
    struct Call {
        std::vector<std::atomic<int>>* runs;
        std::size_t offset;
    };
    auto spread = [](Call& call) {
        ForEachIndex(kOuter, [&](std::size_t i) {
            ForEachIndex(kInner, [&](std::size_t j) {
                ++(*call.runs)[call.offset + i * kInner + j];
                Sleep(0);
            });
        });
    };
    Call other{&runs, kOuter * kInner};
    struct Start {
        static DWORD WINAPI Run(void* parameter) {
            Call& call = *static_cast<Call*>(parameter);
            ForEachIndex(kOuter, [&](std::size_t i) {
                for (std::size_t j = 0; j < kInner; ++j) ++(*call.runs)[call.offset + i * kInner + j];
                Sleep(1);
            });
            return 0;
        }
    };
    HANDLE thread = CreateThread(nullptr, 0, Start::Run, &other, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    Call own{&runs, 0};
    spread(own);
    ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    CloseHandle(thread);
    for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << "index " << i;
    // Afterwards the helpers serve again, also once they have been idle long enough to end.
    for (const DWORD idle : {DWORD{0}, DWORD{500}}) {
        Sleep(idle);
        std::vector<std::atomic<int>> again(200);
        std::vector<DWORD> threads(again.size());
        ForEachIndex(again.size(), [&](std::size_t i) {
            ++again[i];
            threads[i] = GetCurrentThreadId();
            Sleep(1);
        });
        for (std::size_t i = 0; i < again.size(); ++i) EXPECT_EQ(again[i].load(), 1) << "index " << i;
        EXPECT_GT(std::set<DWORD>(threads.begin(), threads.end()).size(), 1u) << "after " << idle << " ms idle";
    }
}

// Work in the background runs on a thread of its own while the caller goes on; Wait gives what it wrote and
// throws what it threw, once; starting new work, dropping it or the owner's end first wait for work under way.
TEST(Background, WaitGivesTheWorksResultOrItsFailureAndEveryEndWaits) {
    std::atomic<bool> release{false};
    std::atomic<int> finished{0};
    DWORD thread = 0;
    const auto slow = [&](bool fails) {
        return [&, fails] {
            thread = GetCurrentThreadId();
            while (!release.load()) Sleep(1);
            Sleep(50);
            ++finished;
            if (fails) throw std::runtime_error("the work failed");
        };
    };
    {
        Background work;
        work.Start(slow(false));
        Sleep(20);
        EXPECT_EQ(finished.load(), 0) << "the caller waited for the work";
        release = true;
        work.Wait();
        EXPECT_EQ(finished.load(), 1);
        EXPECT_NE(thread, GetCurrentThreadId());
        work.Wait();  // nothing left to wait for

        release = false;
        work.Start(slow(true));
        release = true;
        EXPECT_THROW(work.Wait(), std::runtime_error);
        EXPECT_EQ(finished.load(), 2);
        EXPECT_NO_THROW(work.Wait()) << "a failure is thrown once";

        for (const char* end : {"new work", "a drop"}) {
            SCOPED_TRACE(end);
            const int before = finished.load();
            work.Start(slow(true));
            if (std::string(end) == "new work")
                work.Start([] {});
            else
                work.Drop();
            EXPECT_EQ(finished.load(), before + 1) << "the work under way was waited for";
            EXPECT_NO_THROW(work.Wait()) << "its failure was dropped";
        }
        work.Start(slow(false));
    }
    EXPECT_EQ(finished.load(), 5) << "the owner's end waited for the work";
}

}  // namespace
