// The status window in this process, shown as the launcher shows it but without its launch sequence: what each
// status text leaves on the screen at the moment ShowStatus returns, while no message loop runs to paint or to
// bring the window's painting to the screen later.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/status_window.h"
#include "support/gdi.h"
#include "support/user_texts.h"

namespace {

using wimzel::TfrmWimzel;

// The form's client area, children included, as the screen shows it now.
std::string ShownPixels(HWND form) {
    RECT client;
    GetClientRect(form, &client);
    POINT origin = {0, 0};
    ClientToScreen(form, &origin);
    BITMAPINFO format = {};
    format.bmiHeader = {sizeof format.bmiHeader, client.right, -client.bottom, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    const wimzel::GdiBitmap bitmap(CreateDIBSection(nullptr, &format, DIB_RGB_COLORS, &bits, nullptr, 0));
    const wimzel::WindowDc screen(nullptr);
    const wimzel::MemoryDc memory(CreateCompatibleDC(screen.get()));
    if (!bitmap || !memory) return std::string();
    const wimzel::ScopedSelectObject select(memory.get(), bitmap.get());
    BitBlt(memory.get(), 0, 0, client.right, client.bottom, screen.get(), origin.x, origin.y, SRCCOPY);
    GdiFlush();
    return std::string(static_cast<const char*>(bits), static_cast<size_t>(client.right) * client.bottom * 4);
}

// The same area once the whole window, every child with it, has painted itself anew.
std::string RepaintedPixels(HWND form) {
    RedrawWindow(form, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    return ShownPixels(form);
}

// Where the status label stands in the form.
RECT LabelRect(HWND form, HWND label) {
    RECT rect;
    GetWindowRect(label, &rect);
    MapWindowPoints(nullptr, form, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

SIZE ExtentInFontOf(HWND label, const std::string& text) {
    SIZE size = {0, 0};
    const wimzel::WindowDc screen(nullptr);
    const wimzel::ScopedSelectObject select(screen.get(), reinterpret_cast<HFONT>(SendMessageA(label, WM_GETFONT, 0, 0)));
    GetTextExtentPoint32A(screen.get(), text.c_str(), static_cast<int>(text.size()), &size);
    return size;
}

// Every status text of a run in its order, the window hidden around the client as in a run, and one export
// asked about again: each text is on the screen when ShowStatus returns, exactly as a repainting of the whole
// window shows it (nothing of a longer text before it is left), and the label has the size of its text.
TEST(StatusWindow, EachStatusTextIsInTheWindowTheMomentItIsSet) {
    TfrmWimzel form;
    ASSERT_TRUE(form.Create(GetModuleHandleA(nullptr), SW_SHOWNORMAL));
    ShowWindow(form.ApplicationHandle(), SW_SHOWNOACTIVATE);
    ShowWindow(form.Handle(), SW_SHOWNORMAL);
    // Showing posts the start of the launch sequence: taken off the queue, it never runs here.
    MSG start;
    while (PeekMessageA(&start, form.Handle(), TfrmWimzel::WM_START_SEQUENCE, TfrmWimzel::WM_START_SEQUENCE, PM_REMOVE)) {
    }
    // As in a run, where the sequence has been busy for a while at its first status: a system may hold back a
    // busy thread's painting from the screen only for its first moments.
    Sleep(100);
    wimzel::LaunchWindow& window = form;
    const HWND label = GetDlgItem(form.Handle(), TfrmWimzel::kStatusLabelId);
    ASSERT_NE(label, nullptr);
    int dpi = 96;
    {
        const wimzel::WindowDc screen(nullptr);
        dpi = GetDeviceCaps(screen.get(), LOGPIXELSY);
    }

    namespace t = wimzel::texts;
    const std::vector<std::string> run = {t::kBackupClient,  t::kBackupPlugin,   t::kImportClient,  t::kImportPlugin,
                                          t::kRebasePluginList, t::kRebaseClient, t::kRebasePlugin, t::kLoadPositions,
                                          t::kStartClient,   t::kClientEnded,    t::kExportClient,  t::kExportPlugin,
                                          t::kExportPlugin,  t::kSavePositions,  t::kCleanUp};
    bool grew = false, shrank = false;
    LONG width = 0;
    for (const std::string& text : run) {
        if (text == t::kClientEnded) window.HideForLaunch();
        window.ShowStatus(text);
        if (text == t::kClientEnded) window.ShowAfterLaunch(false);
        const std::string shown = ShownPixels(form.Handle());
        char labelText[256] = {};
        GetWindowTextA(label, labelText, sizeof labelText);
        EXPECT_EQ(labelText, text);
        const RECT rect = LabelRect(form.Handle(), label);
        const SIZE extent = ExtentInFontOf(label, text);
        EXPECT_EQ(rect.left, MulDiv(56, dpi, 96)) << text;
        EXPECT_EQ(rect.top, MulDiv(20, dpi, 96)) << text;
        EXPECT_EQ(rect.right - rect.left, extent.cx) << text;
        EXPECT_EQ(rect.bottom - rect.top, extent.cy) << text;
        grew = grew || extent.cx > width;
        shrank = shrank || (width > 0 && extent.cx < width);
        width = extent.cx;
        ASSERT_FALSE(shown.empty());
        EXPECT_TRUE(shown == RepaintedPixels(form.Handle())) << "not as the window paints it anew: " << text;
    }
    EXPECT_TRUE(grew && shrank) << "the texts should both widen and narrow the label";
}

}  // namespace
