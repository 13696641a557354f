// The status window: a small borderless topmost window with a title line and a status line, owned by
// a hidden application window that carries the taskbar entry.
#pragma once

#include <windows.h>

#include <string>

#include "shell/launch_sequence.h"
#include "support/gdi.h"
#include "support/handle.h"

namespace wimzel {

class TfrmWimzel final : public LaunchWindow {
public:
    static constexpr UINT WM_START_SEQUENCE = WM_USER + 200;
    static constexpr UINT WM_LIFT_TOPMOST = WM_USER + 201;  // a box of ours is up
    static constexpr int kStatusLabelId = 1001;  // labStatus
    static constexpr int kTitleLabelId = 1002;   // Label1
    static constexpr char kFormClass[] = "TfrmWimzel";
    static constexpr char kApplicationClass[] = "TApplication";

    TfrmWimzel() = default;
    TfrmWimzel(const TfrmWimzel&) = delete;
    TfrmWimzel& operator=(const TfrmWimzel&) = delete;

    // Sets up the application window and creates the form with its two labels (runs FormCreate).
    bool Create(HINSTANCE instance, int showCommand);
    // Shows the form the way the launcher was started and runs the message loop until termination.
    int Run();

    void ShowStatus(const std::string& text) override;
    HWND Handle() const { return form_.get(); }
    HWND ApplicationHandle() const { return application_.get(); }

private:
    static LRESULT CALLBACK FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK ApplicationProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleForm(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleApplication(UINT message, WPARAM wParam, LPARAM lParam);

    void FormCreate();
    void FormShow();
    // Runs the launch sequence; errors that end it are shown here, once.
    void WMStartSequence();

    // The launch sequence's side of the window.
    void ShowError(const std::string& text, const std::string& caption) override;
    void ShowWarning(const std::string& text, const std::string& caption) override;
    Choice AskRetryOrCancel(const std::string& text, const std::string& caption) override;
    void HideForLaunch() override;
    bool RunClient(const std::string& parameters,
                   const std::function<void(const ProcessInfo&)>& started) override;
    void ShowAfterLaunch(bool handleMessages) override;
    bool AwaitSessionGoesOn() override;

    void ShowForm(int showCommand);
    void Close();
    void Paint();
    void ShowErrorBox(const std::string& message);
    // A box owned by Owner that the status window, always on top, does not cover while it is open.
    int MessageBoxBelowNothing(HWND owner, const std::string& text, const std::string& caption, UINT flags);
    // Dispatches what waits in the queue until it is empty, keyboard and mouse input only WithInput; a quit
    // request is kept for the end of the sequence.
    void HandleWaitingMessages(bool withInput);
    void EndSession(LPARAM reason);
    void PassEndOfSessionToClient(LPARAM reason);
    int Scale(int pixels) const { return MulDiv(pixels, dpi_, 96); }
    // Width and height of Text in Font.
    SIZE Extent(HFONT font, const std::string& text) const;
    void ResizeStatus(SIZE size);

    HINSTANCE instance_ = nullptr;
    HWND labStatus_ = nullptr;  // children of the form, destroyed with it
    HWND label1_ = nullptr;
    GdiFont font_;
    GdiFont boldFont_;
    GdiBitmap emblem_;
    MemoryDc measure_;  // texts are measured here; a font is selected only while it measures
    HICON icon_ = nullptr;  // shared by LoadIconA: never destroyed
    int dpi_ = 96;
    int showCommand_ = SW_SHOWNORMAL;
    int firstShownAs_ = SW_SHOWNORMAL;  // how the window came back after the client
    bool FFirstShow = false;
    bool quitLater_ = false;  // termination was requested while the sequence ran
    LaunchSequence* sequence_ = nullptr;  // while the launch sequence runs
    const ProcessInfo* client_ = nullptr;  // while the client runs
    bool sessionEnds_ = false;    // the Windows session is ending: nobody is asked anything any more
    bool endingSession_ = false;  // the end of the session is being handled: the run finishes from there
    bool boxClosedForSessionEnd_ = false;  // the open box was closed by the session's end, not by the user
    int openBoxes_ = 0;
    bool centred_ = false;
    SIZE formSize_ = {0, 0};
    POINT formOrigin_ = {0, 0};  // where the form was made
    std::string statusText_;  // what the status line shows, and its label's size
    SIZE statusSize_ = {0, 0};
    std::string commandLine_;
    // Declared last, so destroyed first: the windows go before the fonts they use, while every member their
    // last messages may touch is still there, and the form goes before the application window that owns it.
    WindowHandle application_;
    WindowHandle form_;
};

}  // namespace wimzel
