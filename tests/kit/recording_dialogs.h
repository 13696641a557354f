// A stand-in for the status window that records what the phases show and ask, for in-process tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "shell/launch_sequence.h"

namespace kit {

class RecordingWindow final : public wimzel::LaunchWindow {
public:
    // One line per call: "status|<text>", "error|<caption>|<text>", "warning|<caption>|<text>",
    // "ask|<caption>|<text>", "hide", "client|<parameters>", "show", "show and handle messages", "await session".
    std::vector<std::string> calls;
    // Answers to the Retry/Cancel questions in turn; Cancel once they run out.
    std::vector<Choice> answers;
    // What the client does while it "runs"; false: it could not be started.
    std::function<bool()> client = [] { return true; };
    // What happens while a warning box is open.
    std::function<void()> whileWarning = [] {};
    // Whether the session goes on after a question nobody could answer; by default it ends.
    std::function<bool()> sessionGoesOn = [] { return false; };

    void ShowStatus(const std::string& text) override { calls.push_back("status|" + text); }
    void ShowError(const std::string& text, const std::string& caption) override {
        calls.push_back("error|" + caption + "|" + text);
    }
    void ShowWarning(const std::string& text, const std::string& caption) override {
        calls.push_back("warning|" + caption + "|" + text);
        whileWarning();
    }
    Choice AskRetryOrCancel(const std::string& text, const std::string& caption) override {
        calls.push_back("ask|" + caption + "|" + text);
        if (asked_ >= answers.size()) return Choice::Cancel;
        return answers[asked_++];
    }
    void HideForLaunch() override { calls.push_back("hide"); }
    bool RunClient(const std::string& parameters,
                   const std::function<void(const wimzel::ProcessInfo&)>&) override {
        calls.push_back("client|" + parameters);
        return client();
    }
    void ShowAfterLaunch(bool handleMessages) override {
        calls.push_back(handleMessages ? "show and handle messages" : "show");
    }
    bool AwaitSessionGoesOn() override {
        calls.push_back("await session");
        return sessionGoesOn();
    }

    // The calls of one kind, without their kind.
    std::vector<std::string> Of(const std::string& kind) const {
        std::vector<std::string> found;
        for (const std::string& call : calls)
            if (call.compare(0, kind.size() + 1, kind + "|") == 0) found.push_back(call.substr(kind.size() + 1));
        return found;
    }

private:
    std::size_t asked_ = 0;
};

}  // namespace kit
