#include "support/parallel.h"

#include <windows.h>

#include <atomic>
#include <exception>
#include <utility>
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

// Helper threads that wait for work: under Wine a thread's start costs several round trips to the server,
// more than a small depth of a tree takes, so the depths of one walk, which come one after another, find
// them waiting. A helper left idle for a while ends, and gives back its memory (about a megabyte each under
// Wine) before the large reads that follow the editor's runs. One caller at a time has the helpers; a call
// meanwhile (from another thread, or from within a piece of work) starts threads of its own.
class Helpers {
public:
    // Serves Share on up to Wanted helpers, started where none waits; how many took part. -1: the helpers
    // are taken.
    int Start(Share& share, std::size_t wanted) {
        if (InterlockedCompareExchange(&taken_, 1, 0) != 0) return -1;
        share_ = &share;
        int used = 0;
        while (static_cast<std::size_t>(used) < wanted && (waiting_[used] || StartOne(used))) ++used;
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
    static constexpr DWORD kIdleMs = 100;

    struct Slot {
        Helpers* helpers;
        int index;
    };

    bool StartOne(int i) {
        if (!go_[i]) go_[i] = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        if (!done_[i]) done_[i] = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        slots_[i] = Slot{this, i};
        if (!go_[i] || !done_[i]) return false;
        KernelHandle thread(CreateThread(nullptr, 0, Wait, &slots_[i], 0, nullptr));
        waiting_[i] = static_cast<bool>(thread);
        return waiting_[i];
    }

    static DWORD WINAPI Wait(void* parameter) {
        const Slot& slot = *static_cast<Slot*>(parameter);
        Helpers& helpers = *slot.helpers;
        for (;;) {
            if (WaitForSingleObject(helpers.go_[slot.index], kIdleMs) == WAIT_TIMEOUT) {
                // Idle: it ends, unless a caller has the helpers now and may be handing it work.
                if (InterlockedCompareExchange(&helpers.taken_, 1, 0) != 0) continue;
                helpers.waiting_[slot.index] = false;
                InterlockedExchange(&helpers.taken_, 0);
                return 0;
            }
            Serve(*helpers.share_);
            SetEvent(helpers.done_[slot.index]);
        }
    }

    // Only whoever holds Taken reads or changes the rest. The events are never closed: a helper started
    // later waits on them again.
    volatile LONG taken_ = 0;
    Share* share_ = nullptr;
    bool waiting_[kThreads - 1] = {};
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
    // The helpers where they are free, threads of this call's own where they are taken. A thread that cannot
    // be started leaves its share of the work to the others.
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

DWORD WINAPI Background::Run(void* self) {
    Background& background = *static_cast<Background*>(self);
    try {
        background.work_();
    } catch (...) {
        background.failure_ = std::current_exception();
    }
    return 0;
}

void Background::Start(std::function<void()> work) {
    Drop();
    work_ = std::move(work);
    thread_.reset(CreateThread(nullptr, 0, Run, this, 0, nullptr));
}

void Background::Wait() {
    if (thread_) {
        // The thread's end makes what the work wrote visible here.
        WaitForSingleObject(thread_.get(), INFINITE);
        thread_.reset();
    } else if (work_) {
        Run(this);
    }
    work_ = nullptr;
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void Background::Drop() noexcept {
    // Work that never got a thread is not run just to be dropped.
    if (thread_) WaitForSingleObject(thread_.get(), INFINITE);
    thread_.reset();
    work_ = nullptr;
    failure_ = nullptr;
}

}  // namespace wimzel
