#include "support/trace.h"

#include <windows.h>

#include <string>
#include <vector>

#include "support/handle.h"

namespace wimzel {

namespace {

struct Mark {
    LONGLONG counter;
    const char* what;
};

using CounterQuery = BOOL(WINAPI*)(LARGE_INTEGER*);

// Kept in memory and written once, as the process ends: a trace must not add file work to what it times.
// The counter is looked up only for a trace, so an ordinary run imports nothing for it.
class Trace {
public:
    Trace() {
        char path[MAX_PATH + 1] = {};
        const DWORD length = GetEnvironmentVariableA("WIMZEL_TRACE", path, sizeof path);
        const HMODULE kernel = GetModuleHandleA("kernel32.dll");
        if (length == 0 || length > MAX_PATH || !kernel) return;
        counter_ = reinterpret_cast<CounterQuery>(
            reinterpret_cast<void*>(GetProcAddress(kernel, "QueryPerformanceCounter")));
        frequency_ = reinterpret_cast<CounterQuery>(
            reinterpret_cast<void*>(GetProcAddress(kernel, "QueryPerformanceFrequency")));
        if (!counter_ || !frequency_) return;
        path_.assign(path, length);
        marks_.reserve(4096);
    }
    ~Trace() {
        if (path_.empty()) return;
        Add("exit");
        LARGE_INTEGER frequency;
        frequency_(&frequency);
        std::string text = "frequency " + std::to_string(frequency.QuadPart) + "\n";
        for (const Mark& mark : marks_) text += std::to_string(mark.counter) + " " + mark.what + "\n";
        FileHandle out(CreateFileA(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                   nullptr));
        DWORD written = 0;
        if (out) WriteFile(out.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }
    // Only the thread that took the first mark is traced: the helpers of a parallel walk take none.
    void Add(const char* what) {
        if (path_.empty()) return;
        if (thread_ == 0) thread_ = GetCurrentThreadId();
        if (GetCurrentThreadId() != thread_) return;
        LARGE_INTEGER counter;
        counter_(&counter);
        marks_.push_back(Mark{counter.QuadPart, what});
        current_ = what;
    }
    const char* current() const { return current_; }

private:
    std::string path_;
    CounterQuery counter_ = nullptr;
    CounterQuery frequency_ = nullptr;
    std::vector<Mark> marks_;
    DWORD thread_ = 0;
    const char* current_ = "start";
};

Trace& TheTrace() {
    static Trace trace;
    return trace;
}

}  // namespace

void TraceMark(const char* what) { TheTrace().Add(what); }

TraceScope::TraceScope(const char* what) : previous_(TheTrace().current()) { TheTrace().Add(what); }

TraceScope::~TraceScope() { TheTrace().Add(previous_); }

}  // namespace wimzel
