#include "support/parallel.h"

#include <windows.h>

#include <atomic>
#include <exception>
#include <vector>

#include "support/handle.h"

namespace wimzel {

namespace {

constexpr std::size_t kThreads = 4;  // beyond four, Wine's server answers no faster

struct Share {
    std::size_t count;
    const std::function<void(std::size_t)>* work;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> lowestFailed;  // Count while nothing failed
    CriticalSection lock;
    std::size_t failedIndex;
    std::exception_ptr failure;
};

void Serve(Share& share) {
    for (;;) {
        const std::size_t index = share.next.fetch_add(1);
        // After a failure an index below it still runs: handed out before the failure was known, it may fail
        // itself, and a single thread would have met that failure first. Every higher one is left.
        if (index >= share.count || index > share.lowestFailed.load()) return;
        try {
            (*share.work)(index);
        } catch (...) {
            {
                CriticalSectionLock hold(share.lock);
                // Every lower index was handed out before this one and still reports here when it fails.
                if (!share.failure || index < share.failedIndex) {
                    share.failedIndex = index;
                    share.failure = std::current_exception();
                    share.lowestFailed.store(index);
                }
            }
        }
    }
}

DWORD WINAPI ServeThread(void* parameter) {
    Serve(*static_cast<Share*>(parameter));
    return 0;
}

}  // namespace

void ForEachIndex(std::size_t count, const std::function<void(std::size_t)>& work) {
    Share share;
    share.count = count;
    share.work = &work;
    share.failedIndex = count;
    share.lowestFailed.store(count);
    std::vector<KernelHandle> helpers;
    // A thread that cannot be started leaves its share of the work to the others.
    for (std::size_t i = 1; i < kThreads && i < count; ++i) {
        KernelHandle thread(CreateThread(nullptr, 0, ServeThread, &share, 0, nullptr));
        if (thread) helpers.push_back(std::move(thread));
    }
    Serve(share);
    for (const KernelHandle& thread : helpers) WaitForSingleObject(thread.get(), INFINITE);
    if (share.failure) std::rethrow_exception(share.failure);
}

}  // namespace wimzel
