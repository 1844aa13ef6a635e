/*
 * Prefers the per-window DPI function, looked up at run time so the program still loads where
 * user32 lacks it, then falls back to the screen's value.
 */
#include "window_dpi.h"

UINT WindowDpi(HWND window)
{
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    static const auto getDpiForWindow = reinterpret_cast<GetDpiForWindowFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (window != nullptr && getDpiForWindow != nullptr) {
        // Zero means the call failed, so control falls through to the screen.
        if (const UINT dpi = getDpiForWindow(window))
            return dpi;
    }
    int dpi = 0;
    if (HDC screen = GetDC(nullptr)) {
        dpi = GetDeviceCaps(screen, LOGPIXELSY);
        ReleaseDC(nullptr, screen);
    }
    return dpi > 0 ? UINT(dpi) : 96;
}
