// What the phases show the user and ask of them. The shell decides how: boxes owned by the status
// window, or none at all while the Windows session ends.
#pragma once

#include <string>

namespace wimzel {

class UserDialogs {
public:
    // NoAnswer: nobody can answer now (the session is ending); the caller keeps what it has.
    enum class Choice { Retry, Cancel, NoAnswer };

    virtual void ShowStatus(const std::string& text) = 0;
    virtual void ShowError(const std::string& text, const std::string& caption) = 0;
    virtual void ShowWarning(const std::string& text, const std::string& caption) = 0;
    virtual Choice AskRetryOrCancel(const std::string& text, const std::string& caption) = 0;

protected:
    ~UserDialogs() = default;
};

}  // namespace wimzel
