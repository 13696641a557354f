// Owners of GDI objects and device contexts, and a selection into a device context undone at the end of its
// scope. Declare a selection after the DC and the object it selects: it is undone before either goes.
#pragma once

#include <windows.h>

#include "support/handle.h"

namespace wimzel {

// Fonts, bitmaps, brushes and pens go with DeleteObject, once no device context has them selected.
template <typename Object>
struct GdiObjectTraits {
    using Type = Object;
    static Type invalid() { return nullptr; }
    static void close(Type object) { DeleteObject(object); }
};

using GdiFont = UniqueHandle<GdiObjectTraits<HFONT>>;
using GdiBitmap = UniqueHandle<GdiObjectTraits<HBITMAP>>;
using GdiBrush = UniqueHandle<GdiObjectTraits<HBRUSH>>;

// A device context of CreateCompatibleDC goes with DeleteDC, never with ReleaseDC.
struct MemoryDcTraits {
    using Type = HDC;
    static Type invalid() { return nullptr; }
    static void close(Type dc) { DeleteDC(dc); }
};

using MemoryDc = UniqueHandle<MemoryDcTraits>;

// The device context GetDC lends for Window (null: the screen), given back to that same window.
class WindowDc {
public:
    explicit WindowDc(HWND window) : window_(window), dc_(GetDC(window)) {}
    ~WindowDc() {
        if (dc_) ReleaseDC(window_, dc_);
    }
    WindowDc(const WindowDc&) = delete;
    WindowDc& operator=(const WindowDc&) = delete;

    HDC get() const { return dc_; }
    explicit operator bool() const { return dc_ != nullptr; }

private:
    HWND window_;
    HDC dc_;
};

// The device context BeginPaint lends for Window's WM_PAINT, given back with EndPaint.
class PaintDc {
public:
    explicit PaintDc(HWND window) : window_(window), dc_(BeginPaint(window, &paint_)) {}
    ~PaintDc() { EndPaint(window_, &paint_); }
    PaintDc(const PaintDc&) = delete;
    PaintDc& operator=(const PaintDc&) = delete;

    HDC get() const { return dc_; }

private:
    HWND window_;
    PAINTSTRUCT paint_;
    HDC dc_;
};

// Selects Object into Dc and selects the one it replaced back at the end of the scope. Not for regions:
// their selection hands back no object.
class ScopedSelectObject {
public:
    ScopedSelectObject(HDC dc, HGDIOBJ object) : dc_(dc), previous_(SelectObject(dc, object)) {}
    ~ScopedSelectObject() {
        if (previous_ && previous_ != HGDI_ERROR) SelectObject(dc_, previous_);
    }
    ScopedSelectObject(const ScopedSelectObject&) = delete;
    ScopedSelectObject& operator=(const ScopedSelectObject&) = delete;

    explicit operator bool() const { return previous_ && previous_ != HGDI_ERROR; }

private:
    HDC dc_;
    HGDIOBJ previous_;
};

}  // namespace wimzel
