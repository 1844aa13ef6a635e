#include "module_window.h"
#include "texts.h"
#include "window_dpi.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace vmod {

namespace {

constexpr UINT_PTR FRAME_TIMER = 1;
constexpr UINT FRAME_MS = 33;
// A playing level changes with every sample: it is shown this often.
constexpr UINT LEVEL_MS = 200;
// Once the outputs have played this many frames without a change, only their levels move: the
// frame timer slows to the levels' rate and a change of the module wakes the window at once.
constexpr unsigned STEADY_AFTER_FRAMES = 6;
constexpr DWORD WINDOW_STYLE = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;

// The layout at 96 DPI; every length is scaled to the window's DPI when used.
constexpr int CLIENT_WIDTH = 830;
constexpr int CLIENT_HEIGHT = 560;
constexpr int HEADER_HEIGHT = 40;
constexpr int PANEL_HEIGHT = 258;
constexpr int SCOPE_LEFT = 56;
constexpr int SCOPE_WIDTH = 520;
constexpr int SCOPE_HEIGHT = 204;
constexpr int SCOPE_TOP = 34;  // below the panel's title line
constexpr int SCOPE_PAD = 6;   // between the frame and levels 255 and 0
constexpr int VALUES_LEFT = 600;
constexpr int VALUE_COLUMN = 716;
constexpr int VALUE_LINE = 28;
constexpr int VALUE_LINES = 7;
constexpr int MEASURED_LINE = 4;
constexpr int LEVEL_LINE = 5;
constexpr int FOOTER_HEIGHT = 60;  // below the panels, with a sound player only
constexpr int FOOTER_LINE = 26;
constexpr int MUTE_WIDTH = 76;
constexpr int BASE_DPI = 96;

const COLORREF BACKGROUND = RGB(240, 240, 240);
const COLORREF SCOPE_BACK = RGB(16, 20, 16);
const COLORREF SCOPE_GRID = RGB(60, 72, 60);
const COLORREF TRACE[CHANNEL_COUNT] = {RGB(64, 240, 96), RGB(255, 210, 64)};
const COLORREF PLAYING = RGB(0, 150, 40);
const COLORREF STOPPED = RGB(200, 40, 30);
const COLORREF TEXT = RGB(0, 0, 0);
const COLORREF DIM_TEXT = RGB(100, 100, 100);

// The outer size of a window whose client area is client, at dpi.
SIZE FrameSize(SIZE client, DWORD style, UINT dpi)
{
    using AdjustForDpiFn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
    static const auto adjustForDpi = reinterpret_cast<AdjustForDpiFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
    RECT frame = {0, 0, client.cx, client.cy};
    if (adjustForDpi == nullptr || !adjustForDpi(&frame, style, FALSE, 0, dpi))
        AdjustWindowRect(&frame, style, FALSE);
    return {frame.right - frame.left, frame.bottom - frame.top};
}

}

// ---- Layout ----

int ModuleWindow::Layout::operator()(int length96) const
{
    return MulDiv(length96, int(dpi), BASE_DPI);
}

int ModuleWindow::Layout::PanelTop(int channel) const { return (*this)(HEADER_HEIGHT + channel * PANEL_HEIGHT); }
RECT ModuleWindow::Layout::Client() const
{
    return {0, 0, (*this)(CLIENT_WIDTH), (*this)(CLIENT_HEIGHT + (footer ? FOOTER_HEIGHT : 0))};
}
RECT ModuleWindow::Layout::Footer() const
{
    return {0, (*this)(CLIENT_HEIGHT), (*this)(CLIENT_WIDTH), (*this)(CLIENT_HEIGHT + FOOTER_HEIGHT)};
}
// The footer's two lines: the mute box and the sound's line, then the recording's.
RECT ModuleWindow::Layout::FooterLine(int line) const
{
    const int top = (*this)(CLIENT_HEIGHT + 6 + line * FOOTER_LINE);
    const int left = (*this)(line == 0 ? 12 + MUTE_WIDTH + 12 : 12);
    return {left, top + (*this)(3), (*this)(CLIENT_WIDTH - 12), top + (*this)(FOOTER_LINE)};
}
RECT ModuleWindow::Layout::Mute() const
{
    const int top = (*this)(CLIENT_HEIGHT + 6);
    return {(*this)(12), top, (*this)(12 + MUTE_WIDTH), top + (*this)(FOOTER_LINE)};
}
RECT ModuleWindow::Layout::Panel(int channel) const
{
    return {0, PanelTop(channel), (*this)(CLIENT_WIDTH), PanelTop(channel) + (*this)(PANEL_HEIGHT)};
}
RECT ModuleWindow::Layout::Header() const { return {0, 0, (*this)(CLIENT_WIDTH), (*this)(HEADER_HEIGHT)}; }
RECT ModuleWindow::Layout::Title(int channel) const
{
    return {0, PanelTop(channel), (*this)(CLIENT_WIDTH), PanelTop(channel) + (*this)(SCOPE_TOP)};
}
RECT ModuleWindow::Layout::Scope(int channel) const
{
    const int top = PanelTop(channel) + (*this)(SCOPE_TOP);
    const int left = (*this)(SCOPE_LEFT);
    return {left, top, left + (*this)(SCOPE_WIDTH), top + (*this)(SCOPE_HEIGHT)};
}
// The level marks left of the scope, and the span caption under it.
RECT ModuleWindow::Layout::Marks(int channel) const
{
    const RECT scope = Scope(channel);
    return {0, scope.top - (*this)(10), scope.left, scope.bottom + (*this)(10)};
}
RECT ModuleWindow::Layout::Caption(int channel) const
{
    const RECT scope = Scope(channel);
    return {scope.left, scope.bottom, scope.right, scope.bottom + (*this)(20)};
}
RECT ModuleWindow::Layout::ValueLine(int channel, int line) const
{
    const int top = PanelTop(channel) + (*this)(SCOPE_TOP + 4 + line * VALUE_LINE);
    return {(*this)(VALUES_LEFT), top, (*this)(CLIENT_WIDTH), top + (*this)(VALUE_LINE)};
}
// The scope's trace is one sample per pixel column inside its frame.
int ModuleWindow::Layout::TraceColumns() const { return (*this)(SCOPE_WIDTH)-2; }

// The y of a level inside a scope rectangle: 255 at the top, 0 at the bottom.
int ModuleWindow::Layout::LevelY(const RECT& scope, int level) const
{
    const int pad = (*this)(SCOPE_PAD);
    const int span = scope.bottom - scope.top - 1 - 2 * pad;
    return scope.bottom - 1 - pad - (level * span + 127) / 255;
}

namespace {

// Always two decimals, the counter's resolution: "1,000.00 Hz".
std::wstring MeasuredHertz(double hz)
{
    const long long hundredths = (long long)std::floor(hz * 100.0 + 0.5);
    wchar_t fraction[8];
    swprintf(fraction, 8, L".%02lld", hundredths % 100);
    return Grouped(hundredths / 100) + fraction + L" Hz";
}

// Whole hertz when the value is whole, otherwise two decimals: "1,000 Hz", "12,303.15 Hz".
std::wstring Hertz(double hz)
{
    double whole = std::floor(hz + 0.5);
    if (std::fabs(hz - whole) < 0.005)
        return Grouped((long long)whole) + L" Hz";
    return MeasuredHertz(hz);
}

std::wstring Duration(Ticks ticks)
{
    double seconds = double(ticks) / double(TICKS_PER_SECOND);
    wchar_t text[32];
    if (seconds >= 1.0)
        swprintf(text, 32, L"%.2f s", seconds);
    else if (seconds >= 0.001)
        swprintf(text, 32, L"%.2f ms", seconds * 1e3);
    else
        swprintf(text, 32, L"%.3f ms", seconds * 1e3);
    return text;
}

void Text(HDC dc, int x, int y, const std::wstring& text, COLORREF color)
{
    SetTextColor(dc, color);
    TextOutW(dc, x, y, text.c_str(), int(text.size()));
}

void Fill(HDC dc, const RECT& rect, COLORREF color)
{
    SetDCBrushColor(dc, color);
    FillRect(dc, &rect, HBRUSH(GetStockObject(DC_BRUSH)));
}

bool Touches(const RECT& a, const RECT& b)
{
    RECT common;
    return IntersectRect(&common, &a, &b) != 0;
}

// Whether a channel's panel shows anything else for b than for a; a playing level aside, which
// the frames show at their own rate.
bool PanelDiffers(const ChannelPicture& a, const ChannelPicture& b)
{
    const ChannelView& x = a.view;
    const ChannelView& y = b.view;
    return x.running != y.running || x.timerSet != y.timerSet || x.clockSelect != y.clockSelect || x.count != y.count ||
           x.parmSet != y.parmSet || x.address != y.address || x.length != y.length || x.step != y.step ||
           (!y.running && x.level != y.level) || a.trace != b.trace || a.windowTicks != b.windowTicks;
}

}

ModuleWindow::ModuleWindow(ModuleHost& host, SoundPlayer* sound)
    : host_(host), sound_(sound)
{
    host_.OnChange([waker = waker_] { waker->flag.Wake(); });
    if (sound_ != nullptr)
        sound_->OnStatusChange([waker = waker_] { waker->flag.Wake(); });
}

ModuleWindow::~ModuleWindow()
{
    if (window_)
        DestroyWindow(window_);
    if (backBrush_)
        DeleteObject(backBrush_);
    for (HGDIOBJ object : {HGDIOBJ(font_), HGDIOBJ(boldFont_), HGDIOBJ(smallFont_), HGDIOBJ(backBitmap_)})
        if (object)
            DeleteObject(object);
}

bool ModuleWindow::Create(HINSTANCE instance, int show)
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = Procedure;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    windowClass.lpszClassName = MODULE_WINDOW_CLASS;
    if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return false;

    // Sized for the screen's DPI first; once the window exists, for its own monitor's.
    layout_.footer = sound_ != nullptr;
    SetDpi(WindowDpi(nullptr));
    const RECT client = layout_.Client();
    const SIZE frame = FrameSize({client.right, client.bottom}, WINDOW_STYLE, layout_.dpi);
    window_ = CreateWindowExW(0, MODULE_WINDOW_CLASS, LoadText(IDS_WINDOW_TITLE).c_str(), WINDOW_STYLE,
                              CW_USEDEFAULT, CW_USEDEFAULT, frame.cx, frame.cy, nullptr, nullptr, instance, this);
    if (window_ == nullptr)
        return false;
    const UINT dpi = WindowDpi(window_);
    if (dpi != layout_.dpi) {
        SetDpi(dpi);
        const RECT scaled = layout_.Client();
        const SIZE outer = FrameSize({scaled.right, scaled.bottom}, WINDOW_STYLE, dpi);
        SetWindowPos(window_, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    PlaceControls();
    ShowWindow(window_, show);
    UpdateWindow(window_);
    return true;
}

LRESULT CALLBACK ModuleWindow::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        auto* self = static_cast<ModuleWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        self->window_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, LONG_PTR(self));
    }
    auto* self = reinterpret_cast<ModuleWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr)
        return DefWindowProcW(window, message, wParam, lParam);
    // No exception may unwind through the system's frames. A window that cannot be set up is not
    // created; any other failure is told once and the message gets the default handling (which
    // also validates a failed paint, so it is not asked for again at once).
    try {
        return self->OnMessage(message, wParam, lParam);
    } catch (...) {
    }
    if (message == WM_CREATE)
        return -1;
    if (!self->failureShown_) {
        self->failureShown_ = true;
        ShowMessage(window, IDS_DISPLAY_FAILED, MB_OK | MB_ICONERROR);
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT ModuleWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        Fetch();
        CreateControls();
        waker_->window.store(window_);
        RunFrameTimer(FRAME_MS);
        return 0;
    case WM_APP_WAKE:
        if (!timerOn_)
            RunFrameTimer(FRAME_MS);
        OnTimer();
        return 0;
    case WM_COMMAND:
        if (LOWORD(wParam) == MODULE_MUTE_ID && HIWORD(wParam) == BN_CLICKED && sound_ != nullptr)
            sound_->SetMuted(SendMessageW(mute_, BM_GETCHECK, 0, 0) == BST_CHECKED);
        return 0;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: {
        HDC dc = reinterpret_cast<HDC>(wParam);
        SetBkColor(dc, BACKGROUND);
        SetTextColor(dc, TEXT);
        if (backBrush_ == nullptr)
            backBrush_ = CreateSolidBrush(BACKGROUND);
        return reinterpret_cast<LRESULT>(backBrush_);
    }
    case WM_TIMER:
        if (wParam == FRAME_TIMER)
            OnTimer();
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT:
        OnPaint();
        return 0;
    case WM_DPICHANGED:
        OnDpiChanged(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
        return 0;
    case WM_DESTROY:
        waker_->window.store(nullptr);
        KillTimer(window_, FRAME_TIMER);
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        window_ = nullptr;
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window_, message, wParam, lParam);
}

void ModuleWindow::SetDpi(UINT dpi)
{
    layout_.dpi = dpi;
    auto makeFont = [this](int height, int weight) {
        return CreateFontW(-layout_(height), 0, 0, 0, weight, FALSE, FALSE, FALSE, SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, L"ＭＳ Ｐゴシック");
    };
    for (HGDIOBJ object : {HGDIOBJ(font_), HGDIOBJ(boldFont_), HGDIOBJ(smallFont_), HGDIOBJ(backBitmap_)})
        if (object)
            DeleteObject(object);
    font_ = makeFont(16, FW_NORMAL);
    boldFont_ = makeFont(18, FW_BOLD);
    smallFont_ = makeFont(12, FW_NORMAL);
    backBitmap_ = nullptr;  // made again at the new size by the next paint
    for (HWND control : {mute_, soundLine_, recordLine_, measured_[0], measured_[1]})
        if (control)
            SendMessageW(control, WM_SETFONT, WPARAM(font_), FALSE);
}

// The sound's controls, with a sound player only: their text is what the player last said.
void ModuleWindow::CreateControls()
{
    if (sound_ == nullptr)
        return;
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(window_, GWLP_HINSTANCE));
    auto make = [&](const wchar_t* cls, const wchar_t* text, DWORD style, int id) {
        HWND control = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, window_,
                                       reinterpret_cast<HMENU>(INT_PTR(id)), instance, nullptr);
        if (control == nullptr)
            throw std::runtime_error("control not created");
        SendMessageW(control, WM_SETFONT, WPARAM(font_), FALSE);
        return control;
    };
    mute_ = make(L"BUTTON", LoadText(IDS_MUTE).c_str(), BS_AUTOCHECKBOX | WS_TABSTOP, MODULE_MUTE_ID);
    SendMessageW(mute_, BM_SETCHECK, sound_->Muted() ? BST_CHECKED : BST_UNCHECKED, 0);
    soundLine_ = make(L"STATIC", L"", SS_LEFTNOWORDWRAP | SS_NOPREFIX, MODULE_SOUND_LINE_ID);
    recordLine_ = make(L"STATIC", L"", SS_LEFTNOWORDWRAP | SS_NOPREFIX, MODULE_RECORD_LINE_ID);
    for (int channel = 0; channel < CHANNEL_COUNT; ++channel)
        measured_[size_t(channel)] = make(L"STATIC", L"-", SS_LEFTNOWORDWRAP | SS_NOPREFIX, MODULE_MEASURED_ID + channel);
    ShowSound();
}

void ModuleWindow::PlaceControls()
{
    if (sound_ == nullptr)
        return;
    auto place = [](HWND control, const RECT& r) {
        SetWindowPos(control, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
    };
    place(mute_, layout_.Mute());
    place(soundLine_, layout_.FooterLine(0));
    place(recordLine_, layout_.FooterLine(1));
    for (int channel = 0; channel < CHANNEL_COUNT; ++channel) {
        RECT line = layout_.ValueLine(channel, MEASURED_LINE);
        line.left = layout_(VALUE_COLUMN);
        line.bottom = line.top + layout_(20);
        place(measured_[size_t(channel)], line);
    }
}

// Brings the sound's controls up to date when the player has news.
void ModuleWindow::ShowSound()
{
    if (sound_ == nullptr)
        return;
    const uint64_t revision = sound_->StatusRevision();
    if (revision == soundRevision_)
        return;
    soundRevision_ = revision;
    const SoundStatus status = sound_->Status();
    auto show = [](HWND control, const std::wstring& text) {
        wchar_t shown[512] = L"";
        GetWindowTextW(control, shown, 512);
        if (text != shown)
            SetWindowTextW(control, text.c_str());
    };
    show(soundLine_, status.sound);
    show(recordLine_, status.recording);
    for (int channel = 0; channel < CHANNEL_COUNT; ++channel) {
        const double hz = status.measuredHz[size_t(channel)];
        show(measured_[size_t(channel)], hz > 0.0 ? MeasuredHertz(hz) : std::wstring(L"-"));
    }
}

// The window moved to a monitor of another DPI (or that monitor's scale changed): lay out and
// make the fonts again for it, in the size and place the system suggests.
void ModuleWindow::OnDpiChanged(UINT dpi, const RECT& suggested)
{
    SetDpi(dpi);
    Fetch();
    SetWindowPos(window_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    PlaceControls();
    InvalidateRect(window_, nullptr, FALSE);
}

void ModuleWindow::Fetch()
{
    for (int channel = 0; channel < CHANNEL_COUNT; ++channel)
        pictures_[size_t(channel)] = TakePicture(host_, channel, layout_.TraceColumns());
    heldOpen_ = host_.HeldOpen();
}

void ModuleWindow::RunFrameTimer(UINT ms)
{
    if (timerOn_ && frameMs_ == ms)
        return;
    timerOn_ = SetTimer(window_, FRAME_TIMER, ms, nullptr) != 0;
    frameMs_ = ms;
}

// Raises the waker's flag for a window about to wait longer than a frame; false when news came
// meanwhile, which the next frame then takes.
bool ModuleWindow::MayWait()
{
    waker_->flag.Sleeping();
    if (host_.Revision() != revision_ || (sound_ != nullptr && sound_->StatusRevision() != soundRevision_)) {
        waker_->flag.Awake();
        return false;
    }
    return true;
}

void ModuleWindow::OnTimer()
{
    const bool soundNews = sound_ != nullptr && sound_->StatusRevision() != soundRevision_;
    ShowSound();
    const uint64_t revision = host_.Revision();
    const bool changed = revision != revision_;
    bool running = false;
    for (const ChannelPicture& picture : pictures_)
        running = running || picture.view.running;
    if (!changed && !running) {
        // Nothing moves (stopped outputs hold their level): the timer stops until news comes.
        if (!soundNews && timerOn_ && MayWait()) {
            KillTimer(window_, FRAME_TIMER);
            timerOn_ = false;
        }
        return;
    }
    revision_ = revision;
    const std::array<ChannelPicture, CHANNEL_COUNT> shown = pictures_;
    const bool heldOpen = heldOpen_;
    Fetch();
    if (changed) {
        // Clients may change the module many times a frame: only what looks different is drawn.
        steadyFrames_ = 0;
        waker_->flag.Awake();
        RunFrameTimer(FRAME_MS);
        if (heldOpen_ != heldOpen) {
            const RECT header = layout_.Header();
            InvalidateRect(window_, &header, FALSE);
        }
        for (int channel = 0; channel < CHANNEL_COUNT; ++channel) {
            if (PanelDiffers(shown[size_t(channel)], pictures_[size_t(channel)])) {
                const RECT panel = layout_.Panel(channel);
                InvalidateRect(window_, &panel, FALSE);
            }
        }
        return;
    }
    // Only what changed is drawn again: a steady signal's trace stands still, and a playing
    // level, which changes with every sample, is shown a few times a second.
    if (++steadyFrames_ >= STEADY_AFTER_FRAMES && MayWait())
        RunFrameTimer(LEVEL_MS);
    const ULONGLONG tick = GetTickCount64();
    const bool levelDue = tick >= levelAt_ + LEVEL_MS - FRAME_MS / 2;
    if (levelDue)
        levelAt_ = tick;
    for (int channel = 0; channel < CHANNEL_COUNT; ++channel) {
        const ChannelPicture& now = pictures_[size_t(channel)];
        const ChannelPicture& before = shown[size_t(channel)];
        if (!now.view.running)
            continue;
        if (now.trace != before.trace || now.windowTicks != before.windowTicks) {
            const RECT scope = layout_.Scope(channel);
            InvalidateRect(window_, &scope, FALSE);
        }
        if (levelDue && now.view.level != levelShown_[size_t(channel)]) {
            const RECT level = layout_.ValueLine(channel, LEVEL_LINE);
            InvalidateRect(window_, &level, FALSE);
        }
    }
}

void ModuleWindow::OnPaint()
{
    PAINTSTRUCT paint;
    HDC screen = BeginPaint(window_, &paint);
    HDC dc = CreateCompatibleDC(screen);
    const RECT client = layout_.Client();
    if (backBitmap_ == nullptr)
        backBitmap_ = CreateCompatibleBitmap(screen, client.right, client.bottom);
    HGDIOBJ oldBitmap = SelectObject(dc, backBitmap_);
    HGDIOBJ oldFont = SelectObject(dc, font_);
    SetBkMode(dc, TRANSPARENT);

    const RECT& dirty = paint.rcPaint;
    Fill(dc, dirty, BACKGROUND);
    if (Touches(layout_.Header(), dirty))
        DrawHeader(dc);
    for (int channel = 0; channel < CHANNEL_COUNT; ++channel) {
        if (Touches(layout_.Title(channel), dirty))
            DrawTitle(dc, channel);
        if (Touches(layout_.Marks(channel), dirty) || Touches(layout_.Caption(channel), dirty))
            DrawScale(dc, channel);
        if (Touches(layout_.Scope(channel), dirty))
            DrawScope(dc, channel);
        for (int line = 0; line < VALUE_LINES; ++line)
            if (Touches(layout_.ValueLine(channel, line), dirty))
                DrawValue(dc, channel, line);
    }
    if (layout_.footer && Touches(layout_.Footer(), dirty))
        DrawFooter(dc);
    BitBlt(screen, dirty.left, dirty.top, dirty.right - dirty.left, dirty.bottom - dirty.top, dc, dirty.left,
           dirty.top, SRCCOPY);
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
    DeleteDC(dc);
    EndPaint(window_, &paint);
}

void ModuleWindow::DrawHeader(HDC dc)
{
    const Layout& at = layout_;
    SelectObject(dc, font_);
    Text(dc, at(12), at(12), LoadText(IDS_HEADER_MODULE), TEXT);
    if (heldOpen_)
        Text(dc, at(110), at(12), LoadText(IDS_HEADER_OPEN), PLAYING);
    else
        Text(dc, at(110), at(12), LoadText(IDS_HEADER_CLOSED), DIM_TEXT);
    Text(dc, at(VALUES_LEFT), at(12), LoadText(IDS_HEADER_CLOCK), DIM_TEXT);
    const RECT header = at.Header();
    RECT line = {at(12), header.bottom - at(2), header.right - at(12), header.bottom - at(2) + std::max(1, at(1))};
    Fill(dc, line, RGB(200, 200, 200));
}

// Channel name, a lamp, and what it does: "出力中 1,000 Hz" or "停止中 レベル 0".
void ModuleWindow::DrawTitle(HDC dc, int channel)
{
    const Layout& at = layout_;
    const ChannelView& v = pictures_[size_t(channel)].view;
    const int top = at.PanelTop(channel);
    SelectObject(dc, boldFont_);
    Text(dc, at(12), top + at(8), FormatText(IDS_CHANNEL, {std::to_wstring(channel)}), TEXT);
    HBRUSH lamp = CreateSolidBrush(v.running ? PLAYING : STOPPED);
    HGDIOBJ oldBrush = SelectObject(dc, lamp);
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
    Ellipse(dc, at(130), top + at(11), at(145), top + at(26));
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(lamp);
    if (v.running)
        Text(dc, at(152), top + at(8),
             FormatText(IDS_CHANNEL_PLAYING, {v.timerSet ? Hertz(v.outputFrequencyHz) : std::wstring()}), PLAYING);
    else
        Text(dc, at(152), top + at(8), FormatText(IDS_CHANNEL_STOPPED, {std::to_wstring(v.level)}), STOPPED);
}

void ModuleWindow::DrawValue(HDC dc, int channel, int line)
{
    const ChannelView& v = pictures_[size_t(channel)].view;
    const std::wstring unset = LoadText(IDS_UNSET);
    const wchar_t* clocks[CLOCK_SELECT_COUNT] = {L"25 MHz", L"12.5 MHz", L"6.25 MHz", L"3.125 MHz"};
    UINT label = 0;
    std::wstring value;
    switch (line) {
    case 0:
        label = IDS_CLOCK_SELECT;
        value = v.timerSet ? std::to_wstring(v.clockSelect) + L" (" + clocks[v.clockSelect & 3] + L")" : unset;
        break;
    case 1:
        label = IDS_COUNT;
        value = v.timerSet ? Grouped(v.count) : unset;
        break;
    case 2:
        label = IDS_SAMPLE_RATE;
        value = v.timerSet ? Hertz(v.sampleRateHz) : unset;
        break;
    case 3:
        label = IDS_OUTPUT_FREQUENCY;
        value = v.timerSet ? Hertz(v.outputFrequencyHz) : unset;
        break;
    case MEASURED_LINE:
        label = IDS_MEASURED_FREQUENCY;
        value = sound_ == nullptr ? L"-" : L"";  // the value is its control's
        break;
    case LEVEL_LINE:
        label = IDS_LEVEL;
        value = v.running ? std::to_wstring(v.level) : FormatText(IDS_LEVEL_HELD, {std::to_wstring(v.level)});
        levelShown_[size_t(channel)] = v.level;
        break;
    case 6:
        label = IDS_TABLE;
        value = v.parmSet ? FormatText(IDS_TABLE_BYTES, {std::to_wstring(v.length)}) : unset;
        break;
    }
    const RECT area = layout_.ValueLine(channel, line);
    SelectObject(dc, font_);
    Text(dc, area.left, area.top, label != 0 ? LoadText(label) : std::wstring(), DIM_TEXT);
    Text(dc, layout_(VALUE_COLUMN), area.top, value, TEXT);
}

// A rule between the panels and the footer; the footer's text is its controls'.
void ModuleWindow::DrawFooter(HDC dc)
{
    const RECT footer = layout_.Footer();
    RECT line = {layout_(12), footer.top, footer.right - layout_(12), footer.top + std::max(1, layout_(1))};
    Fill(dc, line, RGB(200, 200, 200));
}

// Level marks left of the scope and the time span under it; they change only with the settings.
void ModuleWindow::DrawScale(HDC dc, int channel)
{
    const Layout& at = layout_;
    const ChannelPicture& picture = pictures_[size_t(channel)];
    const RECT scope = at.Scope(channel);
    SelectObject(dc, smallFont_);
    SIZE size;
    for (int level : {0, 64, 128, 192, 255}) {
        std::wstring label = std::to_wstring(level);
        GetTextExtentPoint32W(dc, label.c_str(), int(label.size()), &size);
        Text(dc, scope.left - at(6) - size.cx, at.LevelY(scope, level) - size.cy / 2, label, DIM_TEXT);
    }
    const std::wstring span = FormatText(picture.view.timerSet ? IDS_SPAN_PERIOD : IDS_SPAN, {Duration(picture.windowTicks)});
    GetTextExtentPoint32W(dc, span.c_str(), int(span.size()), &size);
    Text(dc, scope.right - size.cx, scope.bottom + at(3), span, DIM_TEXT);
}

void ModuleWindow::DrawScope(HDC dc, int channel)
{
    const Layout& at = layout_;
    const ChannelPicture& picture = pictures_[size_t(channel)];
    const RECT scope = at.Scope(channel);
    Fill(dc, scope, SCOPE_BACK);
    for (int level : {0, 64, 128, 192, 255}) {
        int y = at.LevelY(scope, level);
        RECT grid = {scope.left + 1, y, scope.right - 1, y + 1};
        Fill(dc, grid, SCOPE_GRID);
    }
    // Vertical divisions: one per period shown.
    for (int i = 1; i < SCOPE_PERIODS; ++i) {
        int x = scope.left + i * (scope.right - scope.left) / SCOPE_PERIODS;
        RECT grid = {x, scope.top + 1, x + 1, scope.bottom - 1};
        Fill(dc, grid, SCOPE_GRID);
    }
    FrameRect(dc, &scope, HBRUSH(GetStockObject(GRAY_BRUSH)));

    const int count = int(std::min<size_t>(picture.trace.size(), size_t(at.TraceColumns())));
    if (count < 2)
        return;
    // One-pixel lines a pixel apart, as many as the DPI makes a pixel at 96 DPI: as bold as a
    // wide pen at a fraction of its cost.
    points_.resize(size_t(count));
    SetDCPenColor(dc, TRACE[channel]);
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(DC_PEN));
    const int strokes = std::max(2, at(2));
    for (int offset = 0; offset < strokes; ++offset) {
        for (int i = 0; i < count; ++i)
            points_[size_t(i)] = {scope.left + 1 + i, std::max(int(scope.top) + 1, at.LevelY(scope, picture.trace[size_t(i)]) - offset)};
        Polyline(dc, points_.data(), count);
    }
    SelectObject(dc, oldPen);
}

}  // namespace vmod
