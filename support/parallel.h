// Work spread over a few threads. Each registry call waits for the registry's answer; under Wine that is a
// round trip to the server, and several threads asking at once get through a tree about twice as fast.
#pragma once

#include <cstddef>
#include <functional>

namespace wimzel {

// Calls Work(index) for every index below Count, on this thread and up to three others, handing the
// indexes out in ascending order. After an exception no further index is handed out; once every thread is
// done, the exception of the lowest failed index is thrown here, the one a single thread would have met.
void ForEachIndex(std::size_t count, const std::function<void(std::size_t)>& work);

}  // namespace wimzel
