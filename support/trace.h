// Timestamps the launcher takes of itself, for the benchmark's account of a whole run. Nothing is kept or
// written unless the environment variable WIMZEL_TRACE names a file: then every change of what the run does
// is kept with the performance counter, and the file gets one line per change when the process ends.
#pragma once

namespace wimzel {

// From now on the run does What, a text that lives as long as the process.
void TraceMark(const char* what);

// What for the scope's lifetime, then again whatever was marked before.
class TraceScope {
public:
    explicit TraceScope(const char* what);
    ~TraceScope();
    TraceScope(const TraceScope&) = delete;
    TraceScope& operator=(const TraceScope&) = delete;

private:
    const char* previous_;
};

}  // namespace wimzel
