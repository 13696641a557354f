// The status window: a small borderless topmost window with a title line and a status line, owned by
// a hidden application window that carries the taskbar entry.
#pragma once

#include <windows.h>

#include <string>

namespace wimzel {

class TfrmWimzel {
public:
    static constexpr UINT WM_START_SEQUENCE = WM_USER + 200;
    static constexpr int kStatusLabelId = 1001;  // labStatus
    static constexpr int kTitleLabelId = 1002;   // Label1
    static constexpr char kFormClass[] = "TfrmWimzel";
    static constexpr char kApplicationClass[] = "TApplication";

    TfrmWimzel() = default;
    ~TfrmWimzel();
    TfrmWimzel(const TfrmWimzel&) = delete;
    TfrmWimzel& operator=(const TfrmWimzel&) = delete;

    // Sets up the application window and creates the form from its design (runs FormCreate).
    bool Create(HINSTANCE instance, int showCommand);
    // Shows the form the way the launcher was started and runs the message loop until termination.
    int Run();

    void ShowStatus(const std::string& text);
    HWND Handle() const { return form_; }
    HWND ApplicationHandle() const { return application_; }

private:
    static LRESULT CALLBACK FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK ApplicationProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleForm(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleApplication(UINT message, WPARAM wParam, LPARAM lParam);

    void FormCreate();
    void FormShow();
    // The launch sequence; its body lives with the phases it calls.
    void WMStartSequence();
    void RunSequenceShowingErrors();

    void ShowForm(int showCommand);
    void HideForm();
    void ShowAgainAfterLaunch();
    void Close();
    void Paint();
    void ShowErrorBox(const std::string& message);
    int Scale(int pixels) const { return MulDiv(pixels, dpi_, 96); }

    HINSTANCE instance_ = nullptr;
    HWND application_ = nullptr;
    HWND form_ = nullptr;
    HWND labStatus_ = nullptr;
    HWND label1_ = nullptr;
    HFONT font_ = nullptr;
    HFONT boldFont_ = nullptr;
    HBITMAP emblem_ = nullptr;
    HICON icon_ = nullptr;
    int dpi_ = 96;
    int showCommand_ = SW_SHOWNORMAL;
    bool FFirstShow = false;
    bool centred_ = false;
    std::string commandLine_;
};

}  // namespace wimzel
