// Whole runs of the launcher as the run tests drive them: what a run leaves in the registry, a start the system
// may refuse under load, the cut build's start and its list of writes, the parts of a long test, the export
// question, and a stick that carries all five generations of both files with a session of its own per start.
#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/kit/kit.h"

namespace kit {

// The client's and the plug-in's keys as wide dumps, one after the other.
std::string HostKeys();
// Nothing of a run is left below Software: no note, no backup, no parked key.
bool NothingLeft();
// A box's text for a table on a UTF-8 terminal: each line break shown as " / ", code page letters as UTF-8.
std::string Printable(const std::string& text);

// A launcher started in Folder with Options: tried again, up to five starts 200 ms apart, while the system refuses
// to start it (Wine under load now and then does); Refused, when given, counts the refusals.
std::unique_ptr<Launcher> StartLauncher(const std::string& folder, const RunOptions& options, int* refused = nullptr);

// One start of Wimzel-cut.exe in Folder that ends itself after its write numbered CutAt (0: never); Log names a
// file for the list of its writes. Its exit code: 77 when it was cut.
DWORD RunCutBuild(const std::string& folder, long cutAt, const std::string& log = std::string());
// The lines of the file at Path, each without its line end: a test build's list of its writes or calls.
std::vector<std::string> WriteLines(const std::string& path);

// The part of Count like cases that the environment variable Variable, set to "<i>/<n>", asks for: the i-th of
// n like slices, [begin, end), so that a long test runs as n tests that each show their progress; all of them
// without it, or where it names no such part.
struct Part {
    std::size_t begin, end;
    unsigned number, parts;  // i and n
};
Part PartOf(const char* variable, std::size_t count);

// Whether Text begins with the client's or the plug-in's form of a box's first line.
bool BeginsWithEither(const std::string& text, const char* client, const char* plugin);
// The Retry/Cancel question of an export that could not be written or whose editor could not be started.
bool IsExportQuestion(const SeenBox& seen);

// A launcher folder holding Program (a test build of the launcher) beside Wimzel.exe, and all five generations
// of both files: each holds "<label>-carried", its number as "Generation" and Filler, a value line that makes
// every copy of a file take the writes the test wants.
struct GenerationStick {
    GenerationStick(const std::string& name, const std::string& mark, const std::string& program,
                    const std::string& filler);
    ~GenerationStick();
    GenerationStick(const GenerationStick&) = delete;
    GenerationStick& operator=(const GenerationStick&) = delete;

    // A session writes its tag as a value of its own in both keys, then leaves a mark: the stick must keep
    // every session that was made whole. (A client left running by a cut may be ended half-way.)
    std::string NextSession();
    std::string Made() const { return folder + "session-made"; }
    // The bytes of generations 1 to 5 of "tb" (0) or "bf" (1); "absent" for a missing one.
    std::vector<std::string> Generations(int set) const;
    // A start of Wimzel.exe, ended once its client has made its session whole; the client ends after it. The
    // note it leaves holds a session for the other stick's start to park. Tried again when Wine refused a start;
    // Tried is told each attempt's session. Whether a start was ended so.
    bool CutWhileTheClientRuns(const std::function<void(const std::string& tag)>& tried = {});

    std::string folder;
    std::string label;
    int counter = 0;
    std::vector<std::string> sessions;  // every session a client made whole
};

}  // namespace kit
