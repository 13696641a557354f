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

// Helper threads that live as long as the process, each waiting for the next piece of work: under Wine a
// thread's start costs several round trips to the server, more than a small depth of a tree takes. One
// caller at a time has them; a call meanwhile (from another thread, or from within a piece of work) starts
// threads of its own as before.
class Helpers {
public:
    // Serves Share on up to Wanted helpers; how many took part. -1: the helpers are taken.
    int Start(Share& share, std::size_t wanted) {
        if (InterlockedCompareExchange(&taken_, 1, 0) != 0) return -1;
        while (started_ < kThreads - 1 && started_ < wanted && StartOne()) {
        }
        share_ = &share;
        const int used = static_cast<int>(started_ < wanted ? started_ : wanted);
        for (int i = 0; i < used; ++i) SetEvent(go_[i]);
        return used;
    }
    // Waits for the Used helpers Start gave work, and lets the helpers go.
    void Finish(int used) {
        for (int i = 0; i < used; ++i) WaitForSingleObject(done_[i], INFINITE);
        share_ = nullptr;
        InterlockedExchange(&taken_, 0);
    }

private:
    struct Slot {
        Helpers* helpers;
        std::size_t index;
    };

    bool StartOne() {
        const std::size_t i = started_;
        if (!go_[i]) go_[i] = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        if (!done_[i]) done_[i] = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        slots_[i] = Slot{this, i};
        if (!go_[i] || !done_[i]) return false;
        KernelHandle thread(CreateThread(nullptr, 0, Wait, &slots_[i], 0, nullptr));
        if (!thread) return false;
        ++started_;
        return true;
    }

    static DWORD WINAPI Wait(void* parameter) {
        const Slot& slot = *static_cast<Slot*>(parameter);
        for (;;) {
            WaitForSingleObject(slot.helpers->go_[slot.index], INFINITE);
            Serve(*slot.helpers->share_);
            SetEvent(slot.helpers->done_[slot.index]);
        }
    }

    // Nothing here is ever closed or freed: the helpers wait on their events until the process ends.
    volatile LONG taken_ = 0;
    std::size_t started_ = 0;
    Share* share_ = nullptr;
    HANDLE go_[kThreads - 1] = {};
    HANDLE done_[kThreads - 1] = {};
    Slot slots_[kThreads - 1] = {};
};

Helpers helpers;

}  // namespace

void ForEachIndex(std::size_t count, const std::function<void(std::size_t)>& work) {
    Share share;
    share.count = count;
    share.work = &work;
    share.failedIndex = count;
    share.lowestFailed.store(count);
    const std::size_t wanted = count > kThreads ? kThreads - 1 : (count > 0 ? count - 1 : 0);
    // The lasting helpers where they are free, threads of this call's own where they are taken. A thread
    // that cannot be started leaves its share of the work to the others.
    const int used = wanted > 0 ? helpers.Start(share, wanted) : 0;
    std::vector<KernelHandle> threads;
    for (std::size_t i = 0; used < 0 && i < wanted; ++i) {
        KernelHandle thread(CreateThread(nullptr, 0, ServeThread, &share, 0, nullptr));
        if (thread) threads.push_back(std::move(thread));
    }
    Serve(share);
    if (wanted > 0 && used >= 0) helpers.Finish(used);
    for (const KernelHandle& thread : threads) WaitForSingleObject(thread.get(), INFINITE);
    if (share.failure) std::rethrow_exception(share.failure);
}

}  // namespace wimzel
