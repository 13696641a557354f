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

}  // namespace
