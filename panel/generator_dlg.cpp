#include "generator_dlg.h"

#include "about_dlg.h"
#include "channel_output.h"
#include "digit_entry.h"
#include "ortx_binding.h"
#include "remote_host.h"
#include "version.h"
#include "window_dpi.h"

#include <commctrl.h>

#include <array>
#include <string>

namespace {

// First (most significant) digit field and first up-down of each channel; the other four follow.
constexpr int FIRST_DIGIT_FIELD[CHANNEL_COUNT] = {IDC_FREQ0_DIGIT1, IDC_FREQ1_DIGIT1};
constexpr int FIRST_SPIN[CHANNEL_COUNT] = {IDC_SPIN0_DIGIT1, IDC_SPIN1_DIGIT1};

// Remote changes reach the controls at most this often, so a script's pace is not the repaint's.
constexpr UINT_PTR SHOW_REMOTE_TIMER = 1;
constexpr UINT_PTR SWEEP_TIMER = 2;  // steps the remote instrument's sweeps
constexpr UINT SHOW_REMOTE_MS = 40;

std::wstring WindowText(HWND window)
{
    const int length = ::GetWindowTextLengthW(window);
    if (length <= 0)
        return std::wstring();
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(window, &text[0], length + 1)));
    return text;
}

}

const MessageMapEntry CGeneratorDlg::messageEntries[] = {
    OnMessage(WM_SYSCOMMAND, &CGeneratorDlg::OnSysCommand),
    OnMessage(WM_DPICHANGED, &CGeneratorDlg::OnDpiChanged),
    OnMessage(WM_PAINT, &CGeneratorDlg::OnPaint),
    OnMessage(WM_QUERYDRAGICON, &CGeneratorDlg::OnQueryDragIcon),
    OnNotify(BN_CLICKED, IDC_CONNECT, &CGeneratorDlg::OnConnect),
    OnMessage(WM_DESTROY, &CGeneratorDlg::OnDestroy),
    OnNotify(BN_CLICKED, IDC_SET0, &CGeneratorDlg::OnSet0),
    OnNotify(BN_CLICKED, IDC_SET1, &CGeneratorDlg::OnSet1),
    OnNotify(BN_CLICKED, IDC_WAVE0_STOP, &CGeneratorDlg::OnWave0),
    OnNotify(BN_CLICKED, IDC_WAVE0_SQUARE, &CGeneratorDlg::OnWave0),
    OnNotify(BN_CLICKED, IDC_WAVE0_SAWTOOTH, &CGeneratorDlg::OnWave0),
    OnNotify(BN_CLICKED, IDC_WAVE0_TRIANGLE, &CGeneratorDlg::OnWave0),
    OnNotify(BN_CLICKED, IDC_WAVE0_SINE, &CGeneratorDlg::OnWave0),
    OnNotify(BN_CLICKED, IDC_WAVE1_STOP, &CGeneratorDlg::OnWave1),
    OnNotify(BN_CLICKED, IDC_WAVE1_SQUARE, &CGeneratorDlg::OnWave1),
    OnNotify(BN_CLICKED, IDC_WAVE1_SAWTOOTH, &CGeneratorDlg::OnWave1),
    OnNotify(BN_CLICKED, IDC_WAVE1_TRIANGLE, &CGeneratorDlg::OnWave1),
    OnNotify(BN_CLICKED, IDC_WAVE1_SINE, &CGeneratorDlg::OnWave1),
    OnMessage(REMOTE_CALL_MESSAGE, &CGeneratorDlg::OnRemoteCall),
    OnMessage(WM_TIMER, &CGeneratorDlg::OnTimer),
};

const MessageMap CGeneratorDlg::messageMap = {&CDialog::messageMap, messageEntries, std::size(messageEntries)};

const MessageMap* CGeneratorDlg::GetMessageMap() const
{
    return &messageMap;
}

// No parent: the panel is the main window and opens in the middle of the screen.
CGeneratorDlg::CGeneratorDlg(CWnd* pParent)
    : CDialog(IDD, pParent), m_hDevice(0), m_channels(m_hDevice), m_nWave0(0), m_nWave1(0),
      m_hIcon(::LoadIconW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(IDR_MAINFRAME)))
{
}

// m_fontDigits deletes its font as the members go.
CGeneratorDlg::~CGeneratorDlg() = default;

void CGeneratorDlg::ServeRemote(const RemoteOptions& options)
{
    m_remoteOptions = options;
}

void CGeneratorDlg::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Radio(pDX, IDC_WAVE0_STOP, m_nWave0);
    DDX_Radio(pDX, IDC_WAVE1_STOP, m_nWave1);
}

BOOL CGeneratorDlg::OnInitDialog()
{
    CDialog::OnInitDialog();

    static_assert((IDM_ABOUTBOX & 0xFFF0) == IDM_ABOUTBOX, "system menu ids keep the low four bits clear");
    static_assert(IDM_ABOUTBOX < 0xF000, "system menu ids stay below the system's own commands");
    if (HMENU systemMenu = GetSystemMenu(FALSE)) {
        const std::wstring aboutItem = AfxLoadString(IDS_ABOUTBOX);
        if (!aboutItem.empty()) {
            ::AppendMenuW(systemMenu, MF_SEPARATOR, 0, nullptr);
            ::AppendMenuW(systemMenu, MF_STRING, IDM_ABOUTBOX, aboutItem.c_str());
        }
    }

    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));

    m_hDevice = 0;

    SetDigitFont(WindowDpi(m_hWnd));

    // The ten-thousands digits go up to 1, the others up to 9.
    for (int channel = 0; channel < CHANNEL_COUNT; ++channel) {
        for (int digit = 0; digit < DIGIT_FIELD_COUNT; ++digit) {
            const short upper = digit == 0 ? 1 : 9;
            SendDlgItemMessage(FIRST_SPIN[channel] + digit, UDM_SETRANGE, 0, MAKELPARAM(upper, 0));
        }
    }

    if (m_remoteOptions.serve)
        StartRemote();
    return TRUE;
}

void CGeneratorDlg::StartRemote()
{
    // A script's next start uses the frequency the fields hold, so they show it from the start.
    ShowChannel(0);
    ShowChannel(1);
    auto host = std::make_unique<CRemoteHost>(m_channels, TAVOLIN_VERSION_TEXT);
    std::wstring error;
    if (!host->Start(m_hWnd, m_remoteOptions, error)) {
        AfxMessageBox(IDS_REMOTE_FAILED, MB_OK, {error});
        return;
    }
    std::string where = host->Where();
    if (!host->WebPage().empty())
        where += " " + host->WebPage();
    const std::wstring caption =
        AfxFormatString(IDS_REMOTE_CAPTION, {WindowText(m_hWnd), std::wstring(where.begin(), where.end())});
    ::SetWindowTextW(m_hWnd, caption.c_str());
    const std::string webProblem = host->WebProblem();
    m_remote = std::move(host);
    // Scripts are served meanwhile: the box runs their calls.
    if (!webProblem.empty())
        AfxMessageBox(IDS_WEB_FAILED, MB_OK, {std::wstring(webProblem.begin(), webProblem.end())});
}

// A remote call waits for the panel: it runs here. The channels it changed are shown shortly
// after (OnTimer), or at once when the user works the panel first (ShowRemoteChanges).
void CGeneratorDlg::OnRemoteCall(UINT, LPARAM)
{
    if (!m_remote)
        return;
    uint32_t before[CHANNEL_COUNT];
    for (int32_t channel = 0; channel < CHANNEL_COUNT; ++channel)
        before[channel] = m_channels.Revision(channel);
    m_remote->RunPendingCall();
    bool changed = false;
    for (int32_t channel = 0; channel < CHANNEL_COUNT; ++channel) {
        if (m_channels.Revision(channel) != before[channel]) {
            m_remoteChanged[channel] = true;
            changed = true;
        }
    }
    if (changed && !m_showTimerSet)
        m_showTimerSet = ::SetTimer(m_hWnd, SHOW_REMOTE_TIMER, SHOW_REMOTE_MS, nullptr) != 0;
    if (changed && !m_showTimerSet)
        ShowRemoteChanges();
    if (m_remote->Sweeping() && !m_sweepTimerSet)
        m_sweepTimerSet = ::SetTimer(m_hWnd, SWEEP_TIMER, scpi::SWEEP_TICK_MS, nullptr) != 0;
}

void CGeneratorDlg::OnTimer(UINT nIDEvent, LPARAM)
{
    if (nIDEvent == SHOW_REMOTE_TIMER) {
        ShowRemoteChanges();
    } else if (nIDEvent == SWEEP_TIMER) {
        if (m_remote)
            m_remote->Tick();
        if (!m_remote || !m_remote->Sweeping()) {
            ::KillTimer(m_hWnd, SWEEP_TIMER);
            m_sweepTimerSet = false;
        }
    } else {
        Default();
    }
}

void CGeneratorDlg::ShowRemoteChanges(int32_t keepRadioOf)
{
    if (m_showTimerSet) {
        ::KillTimer(m_hWnd, SHOW_REMOTE_TIMER);
        m_showTimerSet = false;
    }
    for (int32_t channel = 0; channel < CHANNEL_COUNT; ++channel) {
        if (m_remoteChanged[channel]) {
            m_remoteChanged[channel] = false;
            ShowChannel(channel, channel != keepRadioOf);
        }
    }
}

// Only what differs is written, so a control that already shows the setting is not redrawn.
void CGeneratorDlg::ShowChannel(int32_t channel, bool radio)
{
    const ChannelSetting& setting = m_channels.Channel(channel);
    if (radio) {
        const int wave = setting.output ? setting.kind : WAVE_STOP;
        const int first = channel == 0 ? IDC_WAVE0_STOP : IDC_WAVE1_STOP;
        for (int kind = WAVE_STOP; kind <= WAVE_SINE; ++kind) {
            const WPARAM check = kind == wave ? BST_CHECKED : BST_UNCHECKED;
            if (static_cast<WPARAM>(SendDlgItemMessage(first + kind, BM_GETCHECK)) != check)
                SendDlgItemMessage(first + kind, BM_SETCHECK, check);
        }
        (channel == 0 ? m_nWave0 : m_nWave1) = wave;
    }
    const auto numbers = SplitIntoDigitFields(setting.output ? setting.achieved : setting.frequency);
    for (int digit = DIGIT_FIELD_COUNT - 1; digit >= 0; --digit) {
        const std::wstring text = FormatDigitField(numbers[static_cast<std::size_t>(digit)]);
        const HWND field = GetDlgItem(FIRST_DIGIT_FIELD[channel] + digit);
        if (WindowText(field) != text)
            ::SetWindowTextW(field, text.c_str());
    }
}

void CGeneratorDlg::SetDigitFont(UINT dpi)
{
    LOGFONTW logFont;
    const auto dialogFont = reinterpret_cast<HFONT>(SendMessage(WM_GETFONT));
    if (dpi == 0 || dialogFont == nullptr || ::GetObjectW(dialogFont, sizeof logFont, &logFont) != sizeof logFont)
        return;
    logFont.lfHeight = -::MulDiv(240, static_cast<int>(dpi), 720);  // tenths of a point to pixels
    logFont.lfWidth = 0;
    logFont.lfWeight = FW_BOLD;
    CFont font;
    if (!font.CreateFontIndirect(&logFont))
        return;
    for (int channel = 0; channel < CHANNEL_COUNT; ++channel) {
        for (int digit = 0; digit < DIGIT_FIELD_COUNT; ++digit)
            SendDlgItemMessage(FIRST_DIGIT_FIELD[channel] + digit, WM_SETFONT,
                               reinterpret_cast<WPARAM>(static_cast<HFONT>(font)), TRUE);
    }
    // The fields no longer use the old font.
    m_fontDigits.DeleteObject();
    m_fontDigits.Attach(font.Detach());
}

// Called when the panel moves to a monitor of another DPI: the dialog manager scales the panel
// and its own font, then the digit fields get their font made again for the new DPI.
void CGeneratorDlg::OnDpiChanged(UINT nDpi, LPARAM)
{
    Default();
    SetDigitFont(HIWORD(nDpi));
}

void CGeneratorDlg::OnSysCommand(UINT nID, LPARAM lParam)
{
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg dlgAbout;
        dlgAbout.DoModal();
    } else {
        CDialog::OnSysCommand(nID, lParam);
    }
}

// Minimised, the panel draws its icon in the middle of the client area.
void CGeneratorDlg::OnPaint()
{
    if (!IsIconic()) {
        CDialog::OnPaint();
        return;
    }
    PAINTSTRUCT paint;
    HDC dc = ::BeginPaint(m_hWnd, &paint);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    const int iconWidth = ::GetSystemMetrics(SM_CXICON);
    const int iconHeight = ::GetSystemMetrics(SM_CYICON);
    RECT client;
    ::GetClientRect(m_hWnd, &client);
    const int x = (client.right - client.left - iconWidth + 1) / 2;
    const int y = (client.bottom - client.top - iconHeight + 1) / 2;
    ::DrawIcon(dc, x, y, m_hIcon);
    ::EndPaint(m_hWnd, &paint);
}

HCURSOR CGeneratorDlg::OnQueryDragIcon()
{
    return static_cast<HCURSOR>(m_hIcon);
}

void CGeneratorDlg::OnConnect()
{
    ShowRemoteChanges();
    if (m_hDevice != 0) {
        ORTX_Close(m_hDevice);
        m_hDevice = 0;
        ::SetDlgItemTextW(m_hWnd, IDC_CONNECT, AfxLoadString(IDS_CONNECT).c_str());
        TellRemote();
        return;
    }
    m_hDevice = ORTX_Open(0);
    if (m_hDevice == 0) {
        // A library that could not be bound is named with the reason, after a blank line.
        const std::wstring reason = OrtxBindFailureText();
        if (reason.empty())
            AfxMessageBox(IDS_OPEN_FAILED, MB_OK);
        else
            AfxMessageBox(IDS_OPEN_FAILED_REASON, MB_OK, {reason});
        return;
    }
    // Status not examined: nothing here could act on it; a module that cannot serve fails the next channel operation.
    ORTX_Initialize(m_hDevice);
    ::SetDlgItemTextW(m_hWnd, IDC_CONNECT, AfxLoadString(IDS_DISCONNECT).c_str());
    TellRemote();
}

void CGeneratorDlg::TellRemote()
{
    if (m_remote)
        m_remote->PanelChanged();
}

// However the panel ends, an open module is closed with the window, after the remote service
// (and its sockets) has stopped.
void CGeneratorDlg::OnDestroy()
{
    CDialog::OnDestroy();
    m_remote.reset();  // stops the service first
    if (m_hDevice != 0) {
        ORTX_Close(m_hDevice);
        m_hDevice = 0;
    }
}

void CGeneratorDlg::OnSet0()
{
    ShowRemoteChanges();
    if (m_hDevice != 0)
        OnWave0();
}

void CGeneratorDlg::OnSet1()
{
    ShowRemoteChanges();
    if (m_hDevice != 0)
        OnWave1();
}

// The radio just clicked stays as clicked, though a remote change of the channel is still to show.
void CGeneratorDlg::OnWave0()
{
    UpdateData(DataDirection::Save);
    ShowRemoteChanges(0);
    if (m_hDevice != 0)
        ApplyChannel(0);
}

// The radio just clicked stays as clicked, though a remote change of the channel is still to show.
void CGeneratorDlg::OnWave1()
{
    UpdateData(DataDirection::Save);
    ShowRemoteChanges(1);
    if (m_hDevice != 0)
        ApplyChannel(1);
}

void CGeneratorDlg::ApplyChannel(int32_t channel)
{
    int32_t frequency = ReadFrequency(channel);
    const int32_t status = m_channels.Play(channel, channel == 0 ? m_nWave0 : m_nWave1, &frequency, KeptFrequency::Shown);
    ShowFrequency(channel, frequency);
    TellRemote();
    if (status != 0)
        AfxMessageBox(IDS_DEVICE_FAILED, MB_OK);
}

int32_t CGeneratorDlg::ReadFrequency(int32_t channel)
{
    if (channel < 0 || channel >= CHANNEL_COUNT)
        return 0;
    std::array<std::wstring, DIGIT_FIELD_COUNT> texts;
    for (int digit = 0; digit < DIGIT_FIELD_COUNT; ++digit)
        texts[static_cast<std::size_t>(digit)] = WindowText(GetDlgItem(FIRST_DIGIT_FIELD[channel] + digit));
    return ComposeDigitFields(texts);
}

void CGeneratorDlg::ShowFrequency(int32_t channel, int32_t value)
{
    if (channel < 0 || channel >= CHANNEL_COUNT)
        return;
    const auto numbers = SplitIntoDigitFields(value);
    for (int digit = DIGIT_FIELD_COUNT - 1; digit >= 0; --digit) {
        const std::wstring text = FormatDigitField(numbers[static_cast<std::size_t>(digit)]);
        ::SetDlgItemTextW(m_hWnd, FIRST_DIGIT_FIELD[channel] + digit, text.c_str());
    }
}
