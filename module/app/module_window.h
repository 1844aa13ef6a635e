// The program's window: for each channel a live scope trace of its D/A output and its settings.
// Drawn into a back buffer and copied to the screen, so nothing flickers. A 30 Hz timer fetches
// new traces only while a channel plays or something changed, and repaints only what changed.
// Layout and fonts follow the DPI of the window's monitor, also when it changes.
#pragma once

#include "module_host.h"
#include "scope_picture.h"

#include <windows.h>

#include <array>
#include <vector>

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
    // Where everything sits at the window's DPI; lengths are given at 96 DPI and scaled.
    struct Layout {
        UINT dpi = 96;
        int operator()(int length96) const;
        int PanelTop(int channel) const;
        RECT Client() const;
        RECT Header() const;
        RECT Title(int channel) const;
        RECT Scope(int channel) const;
        RECT Marks(int channel) const;
        RECT Caption(int channel) const;
        RECT ValueLine(int channel, int line) const;
        int TraceColumns() const;
        int LevelY(const RECT& scope, int level) const;
    };

    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void SetDpi(UINT dpi);
    void OnDpiChanged(UINT dpi, const RECT& suggested);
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
    Layout layout_;
    std::array<ChannelPicture, CHANNEL_COUNT> pictures_;
    std::array<uint8_t, CHANNEL_COUNT> levelShown_{};   // the level each value line shows
    std::vector<POINT> points_;
    bool heldOpen_ = false;
    uint64_t revision_ = ~uint64_t(0);
    bool failureShown_ = false;             // a failed message was reported to the user
    unsigned frame_ = 0;
};

}  // namespace vmod
