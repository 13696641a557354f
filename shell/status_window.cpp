#include "shell/status_window.h"

#include <algorithm>
#include <vector>

#include "support/errors.h"
#include "support/files.h"
#include "support/process.h"
#include "support/trace.h"
#include "support/user_texts.h"

namespace wimzel {

namespace {

// The form's layout at 96 pixels per inch.
constexpr int kClientWidth = 454;
constexpr int kClientHeight = 38;
constexpr int kLabelLeft = 56;
constexpr int kStatusTop = 20;
constexpr int kTitleTop = 4;
constexpr int kImageLeft = 2;
constexpr int kImageTop = 2;
constexpr int kImageSize = 32;
constexpr int kFontHeight = -11;  // Tahoma, 8 points

// Without SWP_NOOWNERZORDER the owner's group moves instead, and the status window stays topmost.
constexpr UINT kOwnOrderOnly = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOOWNERZORDER;

// How long the client may take over the end of the session before the run goes on without it.
constexpr DWORD kClientEndOfSessionMs = 30000;
// How long the finish waits, after a question the session's end closed, to learn whether the session goes on.
constexpr DWORD kSessionDecisionMs = 20000;
constexpr DWORD kClientAnswerMs = 5000;

// The application title is the executable's base name, as the taskbar entry shows it.
std::string ApplicationTitle() {
    std::string name = ModulePath();
    name = name.substr(name.find_last_of("\\:") + 1);
    const std::size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

bool IsMinimised(int showCommand) {
    return showCommand == SW_MINIMIZE || showCommand == SW_SHOWMINIMIZED || showCommand == SW_SHOWMINNOACTIVE ||
           showCommand == SW_FORCEMINIMIZE;
}

TfrmWimzel* FromWindow(HWND window) {
    return reinterpret_cast<TfrmWimzel*>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

void Attach(HWND window, LPARAM lParam) {
    auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
}

// Width and height of Text in Font on Dc.
SIZE TextExtent(HDC dc, HFONT font, const std::string& text) {
    SIZE size = {0, 0};
    const ScopedSelectObject selected(dc, font);
    GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
    return size;
}

// Where a window of Size stands centred on the primary screen.
POINT CentredOn(SIZE size) {
    return {(GetSystemMetrics(SM_CXSCREEN) - size.cx) / 2, (GetSystemMetrics(SM_CYSCREEN) - size.cy) / 2};
}

bool IsInput(UINT message) {
    return (message >= WM_KEYFIRST && message <= WM_KEYLAST) || (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) ||
           (message >= WM_NCMOUSEMOVE && message <= WM_NCMBUTTONDBLCLK);
}

struct WindowsOfProcess {
    DWORD processId;
    std::vector<HWND> windows;
};

BOOL CALLBACK CollectWindowOfProcess(HWND window, LPARAM parameter) {
    auto* found = reinterpret_cast<WindowsOfProcess*>(parameter);
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    if (processId == found->processId) found->windows.push_back(window);
    return TRUE;
}

// Ends a box of this thread at once, before the session's end comes in through its loop: its caller reads
// the answer as "nobody answered" and keeps what it has.
BOOL CALLBACK CloseBox(HWND window, LPARAM) {
    char name[16] = {};
    GetClassNameA(window, name, sizeof name);
    if (std::string(name) == "#32770") EndDialog(window, GetDlgItem(window, IDCANCEL) ? IDCANCEL : IDOK);
    return TRUE;
}

DWORD MsLeft(DWORD start, DWORD limit) {
    const DWORD spent = GetTickCount() - start;
    return spent >= limit ? 0 : limit - spent;
}

// Vista and later say why the session's end waits; looked up at run time, so older systems still load us.
class ShutdownBlockReason {
public:
    ShutdownBlockReason(HWND window, const char* reason) : window_(window) {
        using Create = BOOL(WINAPI*)(HWND, LPCWSTR);
        const HMODULE user = GetModuleHandleA("user32.dll");
        const auto create = reinterpret_cast<Create>(reinterpret_cast<void*>(GetProcAddress(user, "ShutdownBlockReasonCreate")));
        if (!create) return;
        wchar_t wide[256] = {};
        MultiByteToWideChar(1252, 0, reason, -1, wide, 255);
        created_ = create(window_, wide) != FALSE;
    }
    ~ShutdownBlockReason() {
        using Destroy = BOOL(WINAPI*)(HWND);
        const auto destroy = reinterpret_cast<Destroy>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("user32.dll"), "ShutdownBlockReasonDestroy")));
        if (created_ && destroy) destroy(window_);
    }
    ShutdownBlockReason(const ShutdownBlockReason&) = delete;
    ShutdownBlockReason& operator=(const ShutdownBlockReason&) = delete;

private:
    HWND window_;
    bool created_ = false;
};

}  // namespace

bool TfrmWimzel::Create(HINSTANCE instance, int showCommand) {
    instance_ = instance;
    showCommand_ = showCommand;
    commandLine_ = GetCommandLineA();
    icon_ = LoadIconA(instance, "MAINICON");
    emblem_.reset(static_cast<HBITMAP>(LoadImageA(instance, "EMBLEM", IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR)));

    WNDCLASSEXA application = {};
    application.cbSize = sizeof application;
    application.lpfnWndProc = ApplicationProc;
    application.hInstance = instance;
    application.hIcon = icon_;
    application.hCursor = LoadCursor(nullptr, IDC_ARROW);
    application.lpszClassName = kApplicationClass;
    WNDCLASSEXA form = application;
    form.lpfnWndProc = FormProc;
    form.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    form.lpszClassName = kFormClass;
    if (!RegisterClassExA(&application) || !RegisterClassExA(&form)) return false;

    // Like the application window of a form-based program: zero-sized, visible only as the taskbar entry.
    const std::string title = ApplicationTitle();
    application_.reset(CreateWindowExA(0, kApplicationClass, title.c_str(),
                                       WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX,
                                       GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 0, 0,
                                       nullptr, nullptr, instance, this));
    if (!application_) return false;
    // Ordinary programs, the client among them, are asked to end before us when the session ends.
    SetProcessShutdownParameters(0x100, 0);

    // Texts are measured, and the pixels per inch read, on a memory device context like the screen's: it
    // asks nothing of the window system.
    measure_.reset(CreateCompatibleDC(nullptr));
    if (measure_) {
        dpi_ = GetDeviceCaps(measure_.get(), LOGPIXELSY);
    } else {
        const WindowDc screen(nullptr);
        dpi_ = GetDeviceCaps(screen.get(), LOGPIXELSY);
    }
    if (dpi_ <= 0) dpi_ = 96;

    // No border and no caption bar; owned by the application window, so no taskbar entry of its own. It is
    // made where its first showing centres it, so that showing moves it only when the screen changed meanwhile.
    RECT frame = {0, 0, Scale(kClientWidth), Scale(kClientHeight)};
    AdjustWindowRectEx(&frame, WS_POPUP, FALSE, WS_EX_TOPMOST);
    formSize_ = {frame.right - frame.left, frame.bottom - frame.top};
    formOrigin_ = CentredOn(formSize_);
    form_.reset(CreateWindowExA(WS_EX_TOPMOST, kFormClass, texts::kWindowCaption, WS_POPUP, formOrigin_.x,
                                formOrigin_.y, formSize_.cx, formSize_.cy, application_.get(), nullptr, instance, this));
    if (!form_) return false;

    font_.reset(CreateFontA(Scale(kFontHeight), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                            OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, "Tahoma"));
    boldFont_.reset(CreateFontA(Scale(kFontHeight), 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, "Tahoma"));

    // The labels size themselves to their text; their left edges stay put.
    statusText_ = texts::kInitialStatus;
    statusSize_ = Extent(font_.get(), texts::kInitialStatus);
    labStatus_ = CreateWindowExA(0, "STATIC", texts::kInitialStatus, WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX,
                                 Scale(kLabelLeft), Scale(kStatusTop), statusSize_.cx, statusSize_.cy, form_.get(),
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(kStatusLabelId)), instance, nullptr);
    const SIZE titleSize = Extent(boldFont_.get(), texts::kWindowCaption);
    label1_ = CreateWindowExA(0, "STATIC", texts::kWindowCaption, WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX,
                              Scale(kLabelLeft), Scale(kTitleTop), titleSize.cx, titleSize.cy, form_.get(),
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(kTitleLabelId)), instance, nullptr);
    SendMessageA(labStatus_, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
    SendMessageA(label1_, WM_SETFONT, reinterpret_cast<WPARAM>(boldFont_.get()), FALSE);
    FormCreate();
    return true;
}

void TfrmWimzel::FormCreate() { FFirstShow = true; }

void TfrmWimzel::FormShow() {
    if (!FFirstShow) return;
    FFirstShow = false;
    PostMessageA(form_.get(), WM_START_SEQUENCE, 0, 0);
}

int TfrmWimzel::Run() {
    if (IsMinimised(showCommand_)) {
        // Only the taskbar entry appears; the form follows when the user restores it.
        ShowWindow(application_.get(), SW_SHOWMINNOACTIVE);
    } else {
        ShowForm(showCommand_ == SW_SHOWMAXIMIZED || showCommand_ == SW_MAXIMIZE ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
    }
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return 0;
}

void TfrmWimzel::ShowForm(int showCommand) {
    if (!centred_) {
        centred_ = true;
        firstShownAs_ = showCommand;
        const POINT centre = CentredOn(formSize_);
        if (centre.x != formOrigin_.x || centre.y != formOrigin_.y)
            SetWindowPos(form_.get(), nullptr, centre.x, centre.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (!IsWindowVisible(application_.get()) || IsIconic(application_.get()))
        ShowWindow(application_.get(), SW_SHOWNOACTIVATE);
    ShowWindow(form_.get(), showCommand);
}

void TfrmWimzel::HideForLaunch() {
    const TraceScope trace("window");
    // The taskbar entry first: hidden while the status window is the active one, the application window
    // would take the activation over, only to hand it on again as it goes.
    ShowWindow(application_.get(), SW_HIDE);
    ShowWindow(form_.get(), SW_HIDE);
}

bool TfrmWimzel::RunClient(const std::string& parameters,
                           const std::function<void(const ProcessInfo&)>& started) {
    ProcessInfo client;
    if (!StartProgram("TheBat.exe", parameters, SW_SHOWDEFAULT, client)) return false;
    TraceMark("client");
    if (started) started(client);
    client_ = &client;
    const HANDLE process = client.process.get();
    // Messages sent to our windows are answered meanwhile: a broadcast, or the end of the session, must not
    // wait for the client.
    while (!endingSession_) {
        // Windows 2000 does not support QS_RAWINPUT (XP), which this toolchain's QS_ALLINPUT holds for any target.
        const DWORD woke = MsgWaitForMultipleObjects(1, &process, FALSE, INFINITE, QS_ALLINPUT & ~QS_RAWINPUT);
        if (woke == WAIT_OBJECT_0) break;
        if (woke != WAIT_OBJECT_0 + 1) {
            WaitForSingleObject(process, INFINITE);
            break;
        }
        HandleWaitingMessages(false);  // nobody works the hidden window while the client runs
    }
    client_ = nullptr;
    return true;
}

void TfrmWimzel::HandleWaitingMessages(bool withInput) {
    MSG message;
    while (!endingSession_ && PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            // Kept for the message loop: posted again now, it would wake every wait at once.
            quitLater_ = true;
            continue;
        }
        if (!withInput && IsInput(message.message)) continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

void TfrmWimzel::ShowAfterLaunch(bool handleMessages) {
    ShowWindow(application_.get(), SW_SHOWNOACTIVATE);
    ShowWindow(form_.get(), firstShownAs_);
    UpdateWindow(form_.get());
    // One pass over what waits in the queue, returning as soon as it is empty.
    if (handleMessages) HandleWaitingMessages(true);
}

void TfrmWimzel::Close() {
    // Closing the main window ends the program; the window stays until teardown destroys it.
    PostQuitMessage(0);
}

SIZE TfrmWimzel::Extent(HFONT font, const std::string& text) const {
    if (measure_) return TextExtent(measure_.get(), font, text);
    const WindowDc screen(nullptr);
    return TextExtent(screen.get(), font, text);
}

void TfrmWimzel::ShowStatus(const std::string& text) {
    const TraceScope trace("status");
    SIZE size = statusSize_;
    if (text != statusText_) {
        statusText_ = text;
        size = Extent(font_.get(), text);
        // The label fills its whole area before it draws its text (WM_CTLCOLORSTATIC): painted while it is as
        // large as both texts, it takes the old text off the screen as it shows the new one, and nothing is
        // left for the form to paint.
        ResizeStatus({std::max(size.cx, statusSize_.cx), std::max(size.cy, statusSize_.cy)});
        SetWindowTextA(labStatus_, text.c_str());
        // Painted through its WM_PAINT, whatever the control does itself on a new text: a system may bring a
        // busy thread's painting to the screen only as a paint message ends (Wine does). Whole, as it paints
        // after a form with painting pending (at its first showing), which paints over it: the form does not
        // clip its children.
        InvalidateRect(labStatus_, nullptr, FALSE);
    }
    // Paint now, all that is pending: the message loop does not run while the sequence does.
    UpdateWindow(form_.get());
    ResizeStatus(size);
}

// Without repainting: the label's area on the screen shows already what it has to.
void TfrmWimzel::ResizeStatus(SIZE size) {
    if (size.cx == statusSize_.cx && size.cy == statusSize_.cy) return;
    SetWindowPos(labStatus_, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
    statusSize_ = size;
}

void TfrmWimzel::Paint() {
    const PaintDc dc(form_.get());
    RECT client;
    GetClientRect(form_.get(), &client);
    FillRect(dc.get(), &client, GetSysColorBrush(COLOR_BTNFACE));
    DrawEdge(dc.get(), &client, BDR_RAISEDINNER, BF_RECT);  // the raised box bevel beneath everything
    if (emblem_) {
        const MemoryDc memory(CreateCompatibleDC(dc.get()));
        const ScopedSelectObject selected(memory.get(), emblem_.get());
        BitBlt(dc.get(), Scale(kImageLeft), Scale(kImageTop), kImageSize, kImageSize, memory.get(), 0, 0, SRCCOPY);
    }
}

int TfrmWimzel::MessageBoxBelowNothing(HWND owner, const std::string& text, const std::string& caption, UINT flags) {
    // A topmost window stays above a box without a topmost owner, and the status line would cover its text.
    SetWindowPos(form_.get(), HWND_NOTOPMOST, 0, 0, 0, 0, kOwnOrderOnly);
    // Some systems (Wine) keep the window topmost while no other window stands below the topmost ones: once
    // the box is up, its own loop delivers this, and the status window goes below it.
    PostMessageA(form_.get(), WM_LIFT_TOPMOST, 0, 0);
    ++openBoxes_;
    const int answer = MessageBoxA(owner, text.c_str(), caption.c_str(), flags);
    --openBoxes_;
    SetWindowPos(form_.get(), HWND_TOPMOST, 0, 0, 0, 0, kOwnOrderOnly);
    return answer;
}

void TfrmWimzel::ShowErrorBox(const std::string& message) {
    std::string text = message;
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
    EnableWindow(form_.get(), FALSE);
    MessageBoxBelowNothing(application_.get(), text, ApplicationTitle(), MB_ICONERROR | MB_OK);
    EnableWindow(form_.get(), TRUE);
}

void TfrmWimzel::ShowError(const std::string& text, const std::string& caption) {
    if (!sessionEnds_) MessageBoxBelowNothing(form_.get(), text, caption, MB_ICONERROR | MB_OK);
}

void TfrmWimzel::ShowWarning(const std::string& text, const std::string& caption) {
    if (!sessionEnds_) MessageBoxBelowNothing(form_.get(), text, caption, MB_ICONWARNING | MB_OK);
}

UserDialogs::Choice TfrmWimzel::AskRetryOrCancel(const std::string& text, const std::string& caption) {
    if (sessionEnds_) return Choice::NoAnswer;
    boxClosedForSessionEnd_ = false;
    const int answer = MessageBoxBelowNothing(form_.get(), text, caption, MB_ICONWARNING | MB_RETRYCANCEL);
    // A box closed by the session's end is no answer of the user's, also when the session went on meanwhile.
    if (sessionEnds_ || boxClosedForSessionEnd_) return Choice::NoAnswer;
    return answer == IDRETRY ? Choice::Retry : Choice::Cancel;
}

bool TfrmWimzel::AwaitSessionGoesOn() {
    // Only messages sent to us are answered meanwhile: the session's end comes as one, and nothing else of the
    // run may happen now.
    const DWORD start = GetTickCount();
    for (;;) {
        MSG message;
        PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);  // answers what waits already
        if (!sessionEnds_ || endingSession_) break;
        const DWORD left = MsLeft(start, kSessionDecisionMs);
        if (left == 0 || MsgWaitForMultipleObjects(0, nullptr, FALSE, left, QS_SENDMESSAGE) != WAIT_OBJECT_0) break;
    }
    // Undecided (a tool that asked may wait for our end before it goes on): nobody is asked, as the session
    // ends for all we know.
    return !sessionEnds_ && !endingSession_;
}

void TfrmWimzel::WMStartSequence() {
    LaunchSequence sequence(*this, commandLine_);
    sequence_ = &sequence;
    LaunchSequence::End end = LaunchSequence::End::Finished;
    bool failed = false;
    std::string error;
    try {
        end = sequence.Run();
    } catch (const std::exception& raised) {
        failed = true;
        error = raised.what();
    }
    sequence_ = nullptr;
    if (quitLater_) PostQuitMessage(0);
    if (failed) {
        // The one place errors of the phases are shown: the window stays with its last status.
        if (!sessionEnds_) ShowErrorBox(error);
        return;
    }
    if (end == LaunchSequence::End::Terminate)
        PostQuitMessage(0);
    else
        Close();
}

// The session ends while the run holds the carried keys: the rest of the run happens before we return, as
// a process that returns from here may be ended at once.
void TfrmWimzel::EndSession(LPARAM reason) {
    if (!sequence_ || endingSession_) return;
    endingSession_ = true;
    const ShutdownBlockReason blocking(form_.get(), texts::kSavingSession);
    if (client_) PassEndOfSessionToClient(reason);
    sequence_->FinishForEndOfSession();
}

// As the session manager would, had it asked the client first: the client saves its settings and ends.
// A client that takes longer than the bound is left to the system.
void TfrmWimzel::PassEndOfSessionToClient(LPARAM reason) {
    const DWORD start = GetTickCount();
    WindowsOfProcess client{client_->processId, {}};
    EnumWindows(CollectWindowOfProcess, reinterpret_cast<LPARAM>(&client));
    DWORD_PTR result = 0;
    for (HWND window : client.windows)
        SendMessageTimeoutA(window, WM_QUERYENDSESSION, 0, reason, SMTO_ABORTIFHUNG,
                            std::min(kClientAnswerMs, MsLeft(start, kClientEndOfSessionMs)), &result);
    for (HWND window : client.windows)
        SendMessageTimeoutA(window, WM_ENDSESSION, TRUE, reason, SMTO_ABORTIFHUNG,
                            std::min(kClientAnswerMs, MsLeft(start, kClientEndOfSessionMs)), &result);
    const HANDLE process = client_->process.get();
    for (;;) {
        const DWORD left = MsLeft(start, kClientEndOfSessionMs);
        if (left == 0) return;
        // Only messages sent to us are answered here, so nothing of the run happens twice.
        const DWORD woke = MsgWaitForMultipleObjects(1, &process, FALSE, left, QS_SENDMESSAGE);
        if (woke != WAIT_OBJECT_0 + 1) return;
        MSG message;
        PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

LRESULT CALLBACK TfrmWimzel::FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) Attach(window, lParam);
    TfrmWimzel* self = FromWindow(window);
    if (!self || !self->form_) return DefWindowProcA(window, message, wParam, lParam);
    return self->HandleForm(message, wParam, lParam);
}

LRESULT CALLBACK TfrmWimzel::ApplicationProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) Attach(window, lParam);
    TfrmWimzel* self = FromWindow(window);
    if (!self || !self->application_) return DefWindowProcA(window, message, wParam, lParam);
    return self->HandleApplication(message, wParam, lParam);
}

LRESULT TfrmWimzel::HandleForm(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_START_SEQUENCE:
        WMStartSequence();
        return 0;
    case WM_LIFT_TOPMOST:
        if (openBoxes_ > 0) SetWindowPos(form_.get(), HWND_NOTOPMOST, 0, 0, 0, 0, kOwnOrderOnly);
        return 0;
    case WM_QUERYENDSESSION:
        // From here on nobody is asked anything: a box open now is closed with the answer that keeps data.
        if (sequence_) {
            sessionEnds_ = true;
            if (openBoxes_ > 0) {
                boxClosedForSessionEnd_ = true;
                EnumThreadWindows(GetCurrentThreadId(), CloseBox, 0);
            }
        }
        return TRUE;
    case WM_ENDSESSION:
        if (wParam) {
            sessionEnds_ = sequence_ != nullptr;
            EndSession(lParam);
        } else if (!endingSession_) {
            sessionEnds_ = false;  // someone refused: the session goes on, and the user can be asked again
        }
        return 0;
    case WM_SHOWWINDOW:
        if (wParam) FormShow();
        break;
    case WM_WINDOWPOSCHANGED:
        // A maximised showing may come without WM_SHOWWINDOW (Wine sends none): the position change tells.
        if (reinterpret_cast<const WINDOWPOS*>(lParam)->flags & SWP_SHOWWINDOW) FormShow();
        break;
    case WM_PAINT:
        Paint();
        return 0;
    case WM_ERASEBKGND:
        return 1;  // WM_PAINT fills the whole client area
    case WM_CTLCOLORSTATIC: {
        HDC dc = reinterpret_cast<HDC>(wParam);
        // The labels stand on the form's plain face, away from the bevel and the emblem: filled with that
        // face, each repaints alone exactly what it shows on the form.
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_CLOSE:
        if (!sequence_) Close();  // a run once started goes to its end
        return 0;
    }
    return DefWindowProcA(form_.get(), message, wParam, lParam);
}

LRESULT TfrmWimzel::HandleApplication(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CLOSE:
        // The taskbar entry's Close closes the status window.
        SendMessageA(form_.get(), WM_CLOSE, 0, 0);
        return 0;
    case WM_SIZE:
        // Restored from a minimised start: now the form shows, and with it the sequence starts.
        if (wParam != SIZE_MINIMIZED && FFirstShow && !IsWindowVisible(form_.get())) {
            LRESULT result = DefWindowProcA(application_.get(), message, wParam, lParam);
            ShowForm(SW_SHOWNORMAL);
            return result;
        }
        break;
    case WM_ACTIVATE:
        if (LOWORD(wParam) != WA_INACTIVE && IsWindowVisible(form_.get()) && IsWindowEnabled(form_.get()))
            SetFocus(form_.get());
        break;
    }
    return DefWindowProcA(application_.get(), message, wParam, lParam);
}

}  // namespace wimzel
