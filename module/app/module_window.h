// The program's window: for each channel a live scope trace of its D/A output and its settings.
// Drawn into a back buffer and copied to the screen, so nothing flickers. A 30 Hz timer fetches
// new traces only while a channel plays or something changed, and repaints only what changed.
#pragma once

#include "module_host.h"

#include <windows.h>

#include <array>

namespace vmod {

constexpr wchar_t MODULE_WINDOW_CLASS[] = L"TavolinVirtualModuleWindow";

class ModuleWindow {
public:
    explicit ModuleWindow(ModuleHost& host) : host_(host) {}
    ~ModuleWindow();
    ModuleWindow(const ModuleWindow&) = delete;
    ModuleWindow& operator=(const ModuleWindow&) = delete;

    // Registers the class and creates the window, shown as show says. False on failure.
    bool Create(HINSTANCE instance, int show);
    HWND Handle() const { return window_; }

private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void OnTimer();
    void OnPaint();
    void Fetch();
    void DrawHeader(HDC dc);
    void DrawTitle(HDC dc, int channel);
    void DrawScale(HDC dc, int channel);
    void DrawScope(HDC dc, int channel);
    void DrawValue(HDC dc, int channel, int line);

    ModuleHost& host_;
    HWND window_ = nullptr;
    HFONT font_ = nullptr;
    HFONT boldFont_ = nullptr;
    HFONT smallFont_ = nullptr;
    HBITMAP backBitmap_ = nullptr;
    std::array<ChannelPicture, 2> pictures_;
    bool heldOpen_ = false;
    uint64_t revision_ = ~uint64_t(0);
    bool failureShown_ = false;             // a failed message was reported to the user
    unsigned frame_ = 0;
};

}  // namespace vmod
