// The program's window: for each channel a live scope trace of its D/A output and its settings.
// Drawn into a back buffer and copied to the screen, so nothing flickers. A 30 Hz timer fetches
// new traces only while a channel plays or something changed, and repaints only what changed.
// Layout and fonts follow the DPI of the window's monitor, also when it changes. With a sound
// player, each channel also shows the frequency its counter measures in the sound, and a footer
// holds the mute box, how the sound goes out (or why there is none) and the recording.
#pragma once

#include "module_host.h"
#include "scope_picture.h"
#include "sound_player.h"
#include "wake_flag.h"

#include <windows.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace vmod {

constexpr wchar_t MODULE_WINDOW_CLASS[] = L"TavolinVirtualModuleWindow";

// The window's controls, for whoever drives or reads it from outside.
constexpr int MODULE_MUTE_ID = 1001;         // check box "消音"
constexpr int MODULE_SOUND_LINE_ID = 1002;   // how the sound goes out, or why there is none
constexpr int MODULE_RECORD_LINE_ID = 1003;  // the recording; empty without one
constexpr int MODULE_MEASURED_ID = 1010;     // + channel: the measured frequency, "1,000.00 Hz" or "-"

class ModuleWindow {
public:
    // Wakes on changes of the host and the sound player: register before either serves.
    explicit ModuleWindow(ModuleHost& host, SoundPlayer* sound = nullptr);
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
        bool footer = false;
        int operator()(int length96) const;
        int PanelTop(int channel) const;
        RECT Client() const;
        RECT Header() const;
        RECT Panel(int channel) const;
        RECT Title(int channel) const;
        RECT Scope(int channel) const;
        RECT Marks(int channel) const;
        RECT Caption(int channel) const;
        RECT ValueLine(int channel, int line) const;
        int TraceColumns() const;
        int LevelY(const RECT& scope, int level) const;
        RECT Footer() const;
        RECT FooterLine(int line) const;
        RECT Mute() const;
    };

    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void SetDpi(UINT dpi);
    void OnDpiChanged(UINT dpi, const RECT& suggested);
    void RunFrameTimer(UINT ms);
    bool MayWait();
    void OnTimer();
    void OnPaint();
    void Fetch();
    void DrawHeader(HDC dc);
    void DrawTitle(HDC dc, int channel);
    void DrawScale(HDC dc, int channel);
    void DrawScope(HDC dc, int channel);
    void DrawValue(HDC dc, int channel, int line);
    void DrawFooter(HDC dc);
    void CreateControls();
    void PlaceControls();
    void ShowSound();

    // Starts the frame timer again, or at its full rate, from the threads that change the module
    // or the sound; the timer stops while nothing moves and slows while only levels move. Shared with those threads' wakes, which may outlive the window.
    struct Waker {
        std::atomic<HWND> window{nullptr};
        WakeFlag flag{[this] {
            if (HWND w = window.load())
                PostMessageW(w, WM_APP_WAKE, 0, 0);
        }};
    };
    static constexpr UINT WM_APP_WAKE = WM_APP + 1;

    ModuleHost& host_;
    SoundPlayer* sound_;
    std::shared_ptr<Waker> waker_ = std::make_shared<Waker>();
    bool timerOn_ = false;
    UINT frameMs_ = 0;
    unsigned steadyFrames_ = 0;  // frames in a row without a change of the module
    HWND window_ = nullptr;
    HWND mute_ = nullptr;
    HWND soundLine_ = nullptr;
    HWND recordLine_ = nullptr;
    std::array<HWND, CHANNEL_COUNT> measured_{};
    HBRUSH backBrush_ = nullptr;
    uint64_t soundRevision_ = ~uint64_t(0);
    HFONT font_ = nullptr;
    HFONT boldFont_ = nullptr;
    HFONT smallFont_ = nullptr;
    HBITMAP backBitmap_ = nullptr;
    Layout layout_;
    std::array<ChannelPicture, CHANNEL_COUNT> pictures_;
    std::array<uint8_t, CHANNEL_COUNT> levelShown_{};  // the level each value line shows
    std::vector<POINT> points_;
    bool heldOpen_ = false;
    uint64_t revision_ = ~uint64_t(0);
    bool failureShown_ = false;  // a failed message was reported to the user
    ULONGLONG levelAt_ = 0;      // when the levels were last looked at
};

}  // namespace vmod
