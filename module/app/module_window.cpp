/*
 * Shows the state of the two channels in a window and keeps it current. Create registers the class
 * and opens the window; Procedure binds the window to its object and hands messages to OnMessage.
 * On a timer tick OnTimer compares the host's revision, refreshes the stored pictures through
 * Fetch and invalidates the rectangles that changed. OnPaint then redraws the touched parts from
 * those stored pictures without asking the host. Invalidation and painting share the same
 * rectangle functions, so a part that moves in one moves in the other.
 */
#include "module_window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace vmod {

namespace {

constexpr UINT_PTR FRAME_TIMER = 1;
constexpr UINT     FRAME_MS = 33;

constexpr int CLIENT_WIDTH  = 830;
constexpr int CLIENT_HEIGHT = 560;
constexpr int HEADER_HEIGHT = 40;
// Title 34, scope 204 and caption 20 add up to 258. Two panels under the 40 pixel header end at
// 556, just inside the client height of 560.
constexpr int PANEL_HEIGHT  = 258;
constexpr int SCOPE_LEFT    = 56;
constexpr int SCOPE_WIDTH   = 520;
constexpr int SCOPE_HEIGHT  = 204;
constexpr int SCOPE_TOP     = 34;     // below the panel's title line
constexpr int SCOPE_PAD     = 6;      // between the frame and levels 255 and 0
constexpr int VALUES_LEFT   = 600;
constexpr int VALUE_COLUMN  = 716;
constexpr int VALUE_LINE    = 28;
constexpr int VALUE_LINES   = 6;
// Both the case in DrawValue that prints the level and the line OnTimer refreshes during play; the
// two must stay the same line.
constexpr int LEVEL_LINE    = 4;
// Six frames of 33 ms make about five level updates a second.
constexpr int LEVEL_EVERY_FRAMES = 6;

const COLORREF BACKGROUND   = RGB(240, 240, 240);
const COLORREF SCOPE_BACK   = RGB(16, 20, 16);
const COLORREF SCOPE_GRID   = RGB(60, 72, 60);
const COLORREF TRACE[2]     = {RGB(64, 240, 96), RGB(255, 210, 64)};
const COLORREF PLAYING      = RGB(0, 150, 40);
const COLORREF STOPPED      = RGB(200, 40, 30);
const COLORREF TEXT         = RGB(0, 0, 0);
const COLORREF DIM_TEXT     = RGB(100, 100, 100);

int PanelTop(int channel) { return HEADER_HEIGHT + channel * PANEL_HEIGHT; }

RECT HeaderRect() { return {0, 0, CLIENT_WIDTH, HEADER_HEIGHT}; }
RECT TitleRect(int channel) { return {0, PanelTop(channel), CLIENT_WIDTH, PanelTop(channel) + SCOPE_TOP}; }
RECT ScopeRect(int channel)
{
    int top = PanelTop(channel) + SCOPE_TOP;
    return {SCOPE_LEFT, top, SCOPE_LEFT + SCOPE_WIDTH, top + SCOPE_HEIGHT};
}
// The level marks left of the scope, and the span caption under it.
RECT MarksRect(int channel)
{
    RECT scope = ScopeRect(channel);
    // The extra 10 pixels above and below leave room for labels centred on levels close to the
    // frame.
    return {0, scope.top - 10, scope.left, scope.bottom + 10};
}
RECT CaptionRect(int channel)
{
    RECT scope = ScopeRect(channel);
    return {scope.left, scope.bottom, scope.right, scope.bottom + 20};
}
RECT ValueLineRect(int channel, int line)
{
    int top = PanelTop(channel) + SCOPE_TOP + 4 + line * VALUE_LINE;
    return {VALUES_LEFT, top, CLIENT_WIDTH, top + VALUE_LINE};
}

// The y of a level inside a scope rectangle: 255 at the top, 0 at the bottom.
int LevelY(const RECT& scope, int level)
{
    // The scope is 204 high, so span is 191. Level 255 lands 6 pixels below the top edge, level 0
    // on bottom - 7, and level 128 at (24448 + 127) / 255 = 96 pixels above that. Adding 127
    // rounds to the nearest pixel.
    int span = scope.bottom - scope.top - 1 - 2 * SCOPE_PAD;
    return scope.bottom - 1 - SCOPE_PAD - (level * span + 127) / 255;
}

// 1234567 -> "1,234,567".
std::wstring Grouped(long long value)
{
    std::wstring digits = std::to_wstring(value < 0 ? -value : value);
    // Works from the right, so an insertion does not shift the places still to come: 1234567
    // becomes 1234,567 and then 1,234,567. The sign is added afterwards, or -123 would be counted
    // as four characters and get a comma.
    for (int i = int(digits.size()) - 3; i > 0; i -= 3)
        digits.insert(size_t(i), L",");
    return value < 0 ? L"-" + digits : digits;
}

// Whole hertz when the value is whole, otherwise two decimals: "1,000 Hz", "12,303.15 Hz".
std::wstring Hertz(double hz)
{
    double whole = std::floor(hz + 0.5);
    // Within 0.005 of a whole number the decimals would round to .00, so they are dropped.
    if (std::fabs(hz - whole) < 0.005)
        return Grouped((long long)whole) + L" Hz";
    // Rounding once to hundredths lets a carry reach the whole part. 12303.15 gives 1230315, which
    // splits into 12,303 and .15; %02 keeps five hundredths as .05.
    long long hundredths = (long long)std::floor(hz * 100.0 + 0.5);
    wchar_t fraction[8];
    swprintf(fraction, 8, L".%02lld", hundredths % 100);
    return Grouped(hundredths / 100) + fraction + L" Hz";
}

std::wstring Duration(Ticks ticks)
{
    // Below a millisecond a third decimal is shown: 0.02 s gives 20.00 ms, 0.0005 s gives 0.500
    // ms.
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
    // The stock DC brush takes its colour from the device context, so there is no brush to create
    // and delete for each fill.
    SetDCBrushColor(dc, color);
    FillRect(dc, &rect, HBRUSH(GetStockObject(DC_BRUSH)));
}

bool Touches(const RECT& a, const RECT& b)
{
    // Rectangles that merely share an edge have an empty intersection and do not count as
    // touching.
    RECT common;
    return IntersectRect(&common, &a, &b) != 0;
}

}

ModuleWindow::~ModuleWindow()
{
    // Still set only if the window was not destroyed before. DestroyWindow sends WM_DESTROY to
    // this object, so it has to run while the members are intact.
    if (window_)
        DestroyWindow(window_);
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
    // A class left registered by an earlier window of this process is used as it is.
    if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return false;

    // The negative heights passed below ask for the height of the characters, without the font's
    // internal leading.
    auto makeFont = [](int height, int weight) {
        return CreateFontW(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, L"ＭＳ Ｐゴシック");
    };
    font_ = makeFont(-16, FW_NORMAL);
    boldFont_ = makeFont(-18, FW_BOLD);
    smallFont_ = makeFont(-12, FW_NORMAL);

    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    // Grows the wanted client area by caption and borders, so that the drawing area is exactly 830
    // by 560. The style has no sizing border, which is why the layout can be fixed.
    RECT frame = {0, 0, CLIENT_WIDTH, CLIENT_HEIGHT};
    AdjustWindowRect(&frame, style, FALSE);
    window_ = CreateWindowExW(0, MODULE_WINDOW_CLASS, L"仮想モジュール - 2チャンネル D/A 出力", style,
                              CW_USEDEFAULT, CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top,
                              nullptr, nullptr, instance, this);
    if (window_ == nullptr)
        return false;
    ShowWindow(window_, show);
    UpdateWindow(window_);
    return true;
}

LRESULT CALLBACK ModuleWindow::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The object pointer given to CreateWindowExW arrives here. window_ is set at once because
    // OnMessage uses it while CreateWindowExW is still running, as in WM_CREATE.
    if (message == WM_NCCREATE) {
        auto* self = static_cast<ModuleWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        self->window_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, LONG_PTR(self));
    }
    auto* self = reinterpret_cast<ModuleWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Messages that come before WM_NCCREATE, or after WM_DESTROY has cleared the pointer, have no
    // object to go to.
    if (self == nullptr)
        return DefWindowProcW(window, message, wParam, lParam);
    // No exception may unwind through the system's frames. A window that cannot be set up is not
    // created; any other failure is told once and the message gets the default handling (which
    // also validates a failed paint, so it is not asked for again at once).
    try {
        return self->OnMessage(message, wParam, lParam);
    } catch (...) {
    }
    // For WM_CREATE, -1 makes CreateWindowExW return null, and Create then returns false.
    if (message == WM_CREATE)
        return -1;
    if (!self->failureShown_) {
        // Set before the box opens: the box runs its own message loop, and a timer or paint
        // message failing again in there would otherwise open another box.
        self->failureShown_ = true;
        MessageBoxW(window, L"仮想モジュールの表示で内部エラーが発生しました。表示が更新されないことがあります。",
                    L"仮想モジュール", MB_OK | MB_ICONERROR);
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT ModuleWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        // Fills the pictures before the first paint. If it throws, Procedure turns that into a
        // failed creation.
        Fetch();
        SetTimer(window_, FRAME_TIMER, FRAME_MS, nullptr);
        return 0;
    case WM_TIMER:
        if (wParam == FRAME_TIMER)
            OnTimer();
        return 0;
    case WM_ERASEBKGND:
        // Claims the background as erased; OnPaint fills it in the back buffer, and erasing on
        // screen would flicker.
        return 1;
    case WM_PAINT:
        OnPaint();
        return 0;
    case WM_DESTROY:
        KillTimer(window_, FRAME_TIMER);
        // Cuts the tie between window and object: later messages get default handling, and the
        // null window_ keeps the destructor from destroying the window again. The quit message
        // ends the program's message loop.
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        window_ = nullptr;
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window_, message, wParam, lParam);
}

void ModuleWindow::Fetch()
{
    for (int channel = 0; channel < 2; ++channel)
        pictures_[size_t(channel)] = host_.Picture(channel, SCOPE_WIDTH - 2);
    heldOpen_ = host_.HeldOpen();
}

void ModuleWindow::OnTimer()
{
    // Read before Fetch, so a change arriving between the two still differs from the stored
    // revision at the next tick and is drawn then.
    const uint64_t revision = host_.Revision();
    const bool changed = revision != revision_;
    if (!changed && !pictures_[0].view.running && !pictures_[1].view.running)
        return;   // nothing moves: stopped outputs hold their level
    revision_ = revision;
    Fetch();
    if (changed) {
        // A new revision may alter any text or scale, so the whole window is repainted.
        InvalidateRect(window_, nullptr, FALSE);
        return;
    }
    // A playing level changes with every sample; a readable figure needs only a few updates a second.
    const bool levelDue = ++frame_ % LEVEL_EVERY_FRAMES == 0;
    for (int channel = 0; channel < 2; ++channel) {
        if (!pictures_[size_t(channel)].view.running)
            continue;
        RECT scope = ScopeRect(channel);
        InvalidateRect(window_, &scope, FALSE);
        if (levelDue) {
            RECT level = ValueLineRect(channel, LEVEL_LINE);
            InvalidateRect(window_, &level, FALSE);
        }
    }
}

void ModuleWindow::OnPaint()
{
    PAINTSTRUCT paint;
    HDC screen = BeginPaint(window_, &paint);
    HDC dc = CreateCompatibleDC(screen);
    if (backBitmap_ == nullptr)
        backBitmap_ = CreateCompatibleBitmap(screen, CLIENT_WIDTH, CLIENT_HEIGHT);
    HGDIOBJ oldBitmap = SelectObject(dc, backBitmap_);
    HGDIOBJ oldFont = SelectObject(dc, font_);
    SetBkMode(dc, TRANSPARENT);

    const RECT& dirty = paint.rcPaint;
    // What lies outside the dirty rectangle in the back buffer may be overdrawn or out of date. It
    // does no harm, since every paint refills the area it is going to copy.
    Fill(dc, dirty, BACKGROUND);
    if (Touches(HeaderRect(), dirty))
        DrawHeader(dc);
    for (int channel = 0; channel < 2; ++channel) {
        if (Touches(TitleRect(channel), dirty))
            DrawTitle(dc, channel);
        if (Touches(MarksRect(channel), dirty) || Touches(CaptionRect(channel), dirty))
            DrawScale(dc, channel);
        if (Touches(ScopeRect(channel), dirty))
            DrawScope(dc, channel);
        for (int line = 0; line < VALUE_LINES; ++line)
            if (Touches(ValueLineRect(channel, line), dirty))
                DrawValue(dc, channel, line);
    }
    BitBlt(screen, dirty.left, dirty.top, dirty.right - dirty.left, dirty.bottom - dirty.top, dc, dirty.left,
           dirty.top, SRCCOPY);
    // The drawing methods select other fonts, so the original goes back here. The bitmap must
    // leave this context too, or the next paint could not select it into a new one.
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
    DeleteDC(dc);
    EndPaint(window_, &paint);
}

void ModuleWindow::DrawHeader(HDC dc)
{
    SelectObject(dc, font_);
    Text(dc, 12, 12, L"モジュール:", TEXT);
    if (heldOpen_)
        Text(dc, 110, 12, L"オープン中 (Ortelix.dll から使用中)", PLAYING);
    else
        Text(dc, 110, 12, L"クローズ (接続待ち)", DIM_TEXT);
    Text(dc, VALUES_LEFT, 12, L"基準クロック 25 MHz", DIM_TEXT);
    RECT line = {12, HEADER_HEIGHT - 2, CLIENT_WIDTH - 12, HEADER_HEIGHT - 1};
    Fill(dc, line, RGB(200, 200, 200));
}

// Channel name, a lamp, and what it does: "出力中 1,000 Hz" or "停止中 レベル 0".
void ModuleWindow::DrawTitle(HDC dc, int channel)
{
    const ChannelView& v = pictures_[size_t(channel)].view;
    const int top = PanelTop(channel);
    SelectObject(dc, boldFont_);
    Text(dc, 12, top + 8, L"チャンネル" + std::to_wstring(channel), TEXT);
    HBRUSH lamp = CreateSolidBrush(v.running ? PLAYING : STOPPED);
    HGDIOBJ oldBrush = SelectObject(dc, lamp);
    // Without a pen the lamp is a plain disc with no outline.
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
    Ellipse(dc, 130, top + 11, 145, top + 26);
    // The brush has to be out of the context before it can be deleted.
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(lamp);
    // A channel can run before its timer is set; the frequency is then left blank.
    if (v.running)
        Text(dc, 152, top + 8, L"出力中   " + (v.timerSet ? Hertz(v.outputFrequencyHz) : std::wstring()), PLAYING);
    else
        Text(dc, 152, top + 8, L"停止中   レベル " + std::to_wstring(v.level), STOPPED);
}

void ModuleWindow::DrawValue(HDC dc, int channel, int line)
{
    const ChannelView& v = pictures_[size_t(channel)].view;
    const std::wstring unset = L"未設定";
    const wchar_t* clocks[] = {L"25 MHz", L"12.5 MHz", L"6.25 MHz", L"3.125 MHz"};
    const wchar_t* label = L"";
    std::wstring value;
    switch (line) {
    case 0:
        label = L"クロック選択";
        // The mask keeps the index within the four names whatever the host reports; a selection of
        // 2 shows 2 (6.25 MHz).
        value = v.timerSet ? std::to_wstring(v.clockSelect) + L" (" + clocks[v.clockSelect & 3] + L")" : unset;
        break;
    case 1:
        label = L"カウント";
        value = v.timerSet ? Grouped(v.count) : unset;
        break;
    case 2:
        label = L"サンプルレート";
        value = v.timerSet ? Hertz(v.sampleRateHz) : unset;
        break;
    case 3:
        label = L"出力周波数";
        value = v.timerSet ? Hertz(v.outputFrequencyHz) : unset;
        break;
    case LEVEL_LINE:
        label = L"D/A レベル";
        // The level needs no settings to be shown, unlike the other lines. When stopped it is
        // marked as held.
        value = std::to_wstring(v.level) + (v.running ? L"" : L" (保持)");
        break;
    case 5:
        label = L"テーブル";
        value = v.parmSet ? std::to_wstring(v.length) + L" バイト" : unset;
        break;
    }
    const RECT area = ValueLineRect(channel, line);
    SelectObject(dc, font_);
    Text(dc, VALUES_LEFT, area.top, label, DIM_TEXT);
    Text(dc, VALUE_COLUMN, area.top, value, TEXT);
}

// Level marks left of the scope and the time span under it; they change only with the settings.
void ModuleWindow::DrawScale(HDC dc, int channel)
{
    const ChannelPicture& picture = pictures_[size_t(channel)];
    const RECT scope = ScopeRect(channel);
    SelectObject(dc, smallFont_);
    SIZE size;
    // The same levels as the grid lines in DrawScope, placed by the same LevelY, so each mark
    // stands beside its line.
    for (int level : {0, 64, 128, 192, 255}) {
        std::wstring label = std::to_wstring(level);
        GetTextExtentPoint32W(dc, label.c_str(), int(label.size()), &size);
        // Right-aligned to end 6 pixels left of the scope, and centred on the level's height.
        Text(dc, SCOPE_LEFT - 6 - size.cx, LevelY(scope, level) - size.cy / 2, label, DIM_TEXT);
    }
    std::wstring span = L"横軸 " + Duration(picture.windowTicks)
                      + (picture.view.timerSet ? L" (1 目盛 = 1 周期)" : L"");
    GetTextExtentPoint32W(dc, span.c_str(), int(span.size()), &size);
    Text(dc, scope.right - size.cx, scope.bottom + 3, span, DIM_TEXT);
}

void ModuleWindow::DrawScope(HDC dc, int channel)
{
    const ChannelPicture& picture = pictures_[size_t(channel)];
    const RECT scope = ScopeRect(channel);
    // Drawn from back to front: background, grid, frame, then the trace on top.
    Fill(dc, scope, SCOPE_BACK);
    for (int level : {0, 64, 128, 192, 255}) {
        int y = LevelY(scope, level);
        RECT grid = {scope.left + 1, y, scope.right - 1, y + 1};
        Fill(dc, grid, SCOPE_GRID);
    }
    // Vertical divisions: one per period shown.
    for (int i = 1; i < SCOPE_PERIODS; ++i) {
        // Multiplying before dividing keeps the rounding error under a pixel instead of adding it
        // up from line to line. The outer edges need no line because the frame is there.
        int x = scope.left + i * (scope.right - scope.left) / SCOPE_PERIODS;
        RECT grid = {x, scope.top + 1, x + 1, scope.bottom - 1};
        Fill(dc, grid, SCOPE_GRID);
    }
    FrameRect(dc, &scope, HBRUSH(GetStockObject(GRAY_BRUSH)));

    // The limit of 518 keeps the points inside the array of 520 and the trace inside the frame.
    // With fewer than two values there is no line to draw.
    const int count = int(std::min<size_t>(picture.trace.size(), SCOPE_WIDTH - 2));
    if (count < 2)
        return;
    // Two one-pixel lines a pixel apart: as bold as a wide pen at a fraction of its cost.
    POINT points[SCOPE_WIDTH];
    SetDCPenColor(dc, TRACE[channel & 1]);
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(DC_PEN));
    for (int offset = 0; offset < 2; ++offset) {
        // The second pass lies one pixel higher, and the maximum keeps it off the top frame line.
        // Column 0 starts just right of the left frame line.
        for (int i = 0; i < count; ++i)
            points[i] = {scope.left + 1 + i, std::max(int(scope.top) + 1, LevelY(scope, picture.trace[size_t(i)]) - offset)};
        Polyline(dc, points, count);
    }
    SelectObject(dc, oldPen);
}

}  // namespace vmod
