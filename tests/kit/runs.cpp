#include "tests/kit/runs.h"

#include <cstdio>
#include <cstdlib>

#include "support/user_texts.h"
#include "tests/kit/regtree.h"

namespace kit {

namespace {

const std::string kClient = "\\Software\\RIT\\The Bat!";
const std::string kPlugin = "\\Software\\Bayes Filter Plugin";
const std::string kBackup = "_Wimzel_Backup";
const std::string kNote = "\\Software\\Wimzel";

// The client's lines for a session Tag: its value in both keys, then the mark Made.
std::vector<std::string> SessionActions(const std::string& tag, const std::string& made) {
    return {"set|" + kClient + "|" + tag + "|1|" + ToHex(Text(tag)), "set|" + kPlugin + "|" + tag + "|1|" + ToHex(Text(tag)),
            "touch|" + made};
}

}  // namespace

std::string HostKeys() { return regtree::WideDump(kClient) + "--\n" + regtree::WideDump(kPlugin); }

bool NothingLeft() {
    return !regtree::KeyExists(kNote) && !regtree::KeyExists(kClient + kBackup) &&
           !regtree::KeyExists(kPlugin + kBackup) && ParkedKeys().empty();
}

std::string Printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '\r') out += " / ";
        else if (c < 0x80) out += static_cast<char>(c);
        else out += {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
    }
    return out;
}

std::unique_ptr<Launcher> StartLauncher(const std::string& folder, const RunOptions& options, int* refused) {
    std::unique_ptr<Launcher> started;
    for (int attempt = 0; attempt < 5; ++attempt, Sleep(200)) {
        started = std::make_unique<Launcher>(folder, options);
        if (started->started()) break;
        if (refused) ++*refused;
    }
    return started;
}

DWORD RunCutBuild(const std::string& folder, long cutAt, const std::string& log) {
    SetEnvironmentVariableA("WIMZEL_CUT_AT", cutAt > 0 ? std::to_string(cutAt).c_str() : nullptr);
    SetEnvironmentVariableA("WIMZEL_CUT_LOG", log.empty() ? nullptr : log.c_str());
    RunOptions options;
    options.program = "Wimzel-cut.exe";
    Launcher launcher(folder, options);
    SetEnvironmentVariableA("WIMZEL_CUT_AT", nullptr);
    SetEnvironmentVariableA("WIMZEL_CUT_LOG", nullptr);
    AwaitAll({&launcher});
    AwaitProgramsStartedBy(launcher.ProcessId());
    return launcher.ExitCode();
}

std::vector<std::string> WriteLines(const std::string& path) {
    std::vector<std::string> lines;
    const std::string text = ReadFileBytes(path);
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

Part PartOf(const char* variable, std::size_t count) {
    unsigned i = 1, n = 1;
    if (const char* part = std::getenv(variable)) std::sscanf(part, "%u/%u", &i, &n);
    if (n == 0 || i == 0 || i > n) i = n = 1;
    return Part{count * (i - 1) / n, count * i / n, i, n};
}

bool BeginsWithEither(const std::string& text, const char* client, const char* plugin) {
    return text.rfind(client, 0) == 0 || text.rfind(plugin, 0) == 0;
}

bool IsExportQuestion(const SeenBox& seen) {
    return seen.box.retry &&
           BeginsWithEither(seen.box.text, wimzel::texts::kExportFailedClient, wimzel::texts::kExportFailedPlugin);
}

GenerationStick::GenerationStick(const std::string& name, const std::string& mark, const std::string& program,
                                 const std::string& filler)
    : folder(MakeLauncherFolder(name)), label(mark) {
    CopyFileA((BuildFolder() + program).c_str(), (folder + program).c_str(), FALSE);
    for (int n = 1; n <= 5; ++n) {
        const std::string values =
            "\"" + label + "-carried\"=\"x\"\r\n\"Generation\"=\"" + std::to_string(n) + "\"\r\n" + filler + "\r\n\r\n";
        WriteFileBytes(folder + "tb" + std::to_string(n) + ".reg",
                       "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\RIT\\The Bat!]\r\n" + values);
        WriteFileBytes(folder + "bf" + std::to_string(n) + ".reg",
                       "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Bayes Filter Plugin]\r\n" + values);
    }
    sessions.push_back(label + "-carried");
}

GenerationStick::~GenerationStick() { RemoveTree(folder); }

std::string GenerationStick::NextSession() {
    const std::string tag = label + "-" + std::to_string(++counter);
    DeleteFileA(Made().c_str());
    WriteClientActions(folder, SessionActions(tag, Made()));
    return tag;
}

std::vector<std::string> GenerationStick::Generations(int set) const {
    std::vector<std::string> files;
    for (int n = 1; n <= 5; ++n) {
        const std::string path = folder + (set == 0 ? "tb" : "bf") + std::to_string(n) + ".reg";
        files.push_back(PathExists(path) ? ReadFileBytes(path) : "absent");
    }
    return files;
}

bool GenerationStick::CutWhileTheClientRuns(const std::function<void(const std::string& tag)>& tried) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::string tag = NextSession();
        std::vector<std::string> actions = SessionActions(tag, Made());
        actions.push_back("waitfile|go");  // the client stays until the launcher is ended
        WriteClientActions(folder, actions);
        DeleteFileA((folder + "go").c_str());
        bool made = false, killed = false;
        DWORD launcherId = 0;
        {
            Launcher launcher(folder);
            made = launcher.PollUntil([&] { return PathExists(Made()); }, 60000);
            launcherId = launcher.ProcessId();
            launcher.Kill();
            killed = launcher.killed;
        }
        WriteFileBytes(folder + "go", "");
        AwaitProgramsStartedBy(launcherId);
        // The client is gone: the file that let it end is no part of the stick.
        DeleteFileA((folder + "go").c_str());
        if (tried) tried(tag);
        if (made) sessions.push_back(tag);
        if (made && killed) return true;
    }
    return false;
}

}  // namespace kit
