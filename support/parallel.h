// Work spread over a few threads. Each registry call waits for the registry's answer; under Wine that is a
// round trip to the server, and several threads asking at once get through a tree about twice as fast.
#pragma once

#include <windows.h>

#include <cstddef>
#include <exception>
#include <functional>

#include "support/handle.h"

namespace wimzel {

// Calls Work(index) for every index below Count, on this thread and up to three others, handing the
// indexes out in ascending order. After an exception no further index is handed out; once every thread is
// done, the exception of the lowest failed index is thrown here, the one a single thread would have met.
void ForEachIndex(std::size_t count, const std::function<void(std::size_t)>& work);

// One piece of work on a thread of its own while the caller goes on. Wait waits for it and throws here what
// it threw; the owner's end waits for it too, so the thread never outlives what the work uses. Where no
// thread can be started, the work runs in Wait, on the caller's thread.
class Background {
public:
    Background() = default;
    ~Background() { Drop(); }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    // Starts Work; work started before is waited for first, and what it threw is dropped.
    void Start(std::function<void()> work);
    // Until the work is done (run here when it had no thread); then its exception, if it threw. Nothing once
    // waited for, or when nothing was started.
    void Wait();
    // Waits for work on its thread, and drops what it threw; work without a thread is not run.
    void Drop() noexcept;

private:
    static DWORD WINAPI Run(void* self);

    std::function<void()> work_;
    std::exception_ptr failure_;
    KernelHandle thread_;
};

}  // namespace wimzel
