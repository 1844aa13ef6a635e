/*
 * Runs modal dialogs over Win32 and moves values between their controls and the program. DoModal
 * hands the object's address to the system, DialogProc stores it in the window at WM_INITDIALOG,
 * and HandleMessage then looks up a handler in the message maps, passing unmatched commands on to
 * the application object. A handler can call Default, which comes back into DialogProc through
 * DefDlgProcW; m_current and m_passToDefault carry the state for that round trip. OnInitDialog
 * loads the controls through DoDataExchange, and OnOK saves from them before closing.
 */
#include "app.h"
#include "wnd.h"

#include <commctrl.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

namespace {

// Messages whose dialog-procedure result is the message result itself, not DWLP_MSGRESULT.
bool ReturnsResultDirectly(UINT message)
{
    switch (message) {
    case WM_CHARTOITEM:
    case WM_COMPAREITEM:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_INITDIALOG:
    case WM_QUERYDRAGICON:
    case WM_VKEYTOITEM:
        return true;
    default:
        return false;
    }
}

template <class T>
T ReadAt(const unsigned char* bytes, std::size_t offset)
{
    T value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

// Style and position from the head of a dialog template, plain or extended.
bool ReadTemplatePlacement(const void* data, std::size_t size, DWORD& style, short& x, short& y)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    // An extended template opens with version 1 and the signature 0xFFFF, where a plain one has
    // its style. That moves the position from offset 10 to 18, so at least 14 or 22 bytes are
    // needed.
    const bool extended = size >= 4 && ReadAt<WORD>(bytes, 0) == 1 && ReadAt<WORD>(bytes, 2) == 0xFFFF;
    const std::size_t styleAt = extended ? 12 : 0;
    const std::size_t xAt = extended ? 18 : 10;
    if (size < xAt + 4)
        return false;
    style = ReadAt<DWORD>(bytes, styleAt);
    x = ReadAt<short>(bytes, xAt);
    y = ReadAt<short>(bytes, xAt + 2);
    return true;
}

// Tells the user that a handler failed, once at a time: a failure while the box is up (a repaint
// behind it, say) is not reported again.
void ReportFailedHandler(const char* what)
{
    static bool reporting = false;
    if (reporting)
        return;
    reporting = true;
    std::wstring text = AfxLoadString(AFX_IDP_COMMAND_FAILURE);
    if (what != nullptr && *what != '\0') {
        const int length = ::MultiByteToWideChar(CP_UTF8, 0, what, -1, nullptr, 0);
        // The length counts the terminating null, so 1 is an empty text and 0 a failed conversion;
        // the null is cut off again after converting.
        if (length > 1) {
            std::wstring detail(static_cast<std::size_t>(length), L'\0');
            ::MultiByteToWideChar(CP_UTF8, 0, what, -1, &detail[0], length);
            detail.resize(static_cast<std::size_t>(length - 1));
            text += L"\n\n" + detail;
        }
    }
    AfxMessageBox(text.c_str(), MB_OK | MB_ICONERROR);
    reporting = false;
}

void InitCommonControlsOnce()
{
    static const bool initialised = [] {
        INITCOMMONCONTROLSEX classes = {sizeof classes, ICC_WIN95_CLASSES};
        return ::InitCommonControlsEx(&classes) != FALSE;
    }();
    (void)initialised;
}

}

// ---- CWnd ----

LRESULT CWnd::Default()
{
    // DefDlgProcW first calls the dialog procedure again with the same message. The flag makes
    // DialogProc answer FALSE there, so the system's own handling follows; without it the same
    // handler would run again and recurse without end.
    m_passToDefault = true;
    const LRESULT result = ::DefDlgProcW(m_hWnd, m_current.message, m_current.wParam, m_current.lParam);
    m_passToDefault = false;
    return result;
}

void CWnd::OnSysCommand(UINT, LPARAM)
{
    Default();
}

void CWnd::OnPaint()
{
    Default();
}

void CWnd::OnDestroy()
{
    Default();
}

HCURSOR CWnd::OnQueryDragIcon()
{
    return reinterpret_cast<HCURSOR>(Default());
}

void CWnd::CenterWindow()
{
    RECT self;
    if (!::GetWindowRect(m_hWnd, &self))
        return;
    HWND owner = ::GetWindow(m_hWnd, GW_OWNER);
    // A hidden or minimised owner gives no useful place to centre on, so the monitor's work area
    // is used instead.
    const bool overOwner = owner != nullptr && ::IsWindowVisible(owner) && !::IsIconic(owner);

    MONITORINFO monitor = {};
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoW(::MonitorFromWindow(overOwner ? owner : m_hWnd, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT area = monitor.rcWork;
    RECT around = area;
    if (overOwner)
        ::GetWindowRect(owner, &around);

    const LONG width = self.right - self.left;
    const LONG height = self.bottom - self.top;
    LONG x = (around.left + around.right - width) / 2;
    LONG y = (around.top + around.bottom - height) / 2;
    // Keep it on the work area; a window larger than the area keeps its top left corner on it.
    x = std::max(area.left, std::min(x, area.right - width));
    // The outer max wins: on an area from 0 to 1040, a window 1200 high has an upper limit of -160
    // and ends at 0.
    y = std::max(area.top, std::min(y, area.bottom - height));
    ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// ---- CDialog ----

const MessageMapEntry CDialog::messageEntries[] = {
    OnCommand(IDOK, &CDialog::OnOK),
    OnCommand(IDCANCEL, &CDialog::OnCancel),
};

const MessageMap CDialog::messageMap = {&CCmdTarget::messageMap, messageEntries, std::size(messageEntries)};

const MessageMap* CDialog::GetMessageMap() const
{
    return &messageMap;
}

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd)
{
}

INT_PTR CDialog::DoModal()
{
    InitCommonControlsOnce();
    HWND owner = m_pParentWnd != nullptr ? m_pParentWnd->m_hWnd : nullptr;
    if (owner == nullptr) {
        CWinApp* app = AfxGetApp();
        // A dialog that is itself the main window must not be taken as its own owner.
        if (app != nullptr && app->m_pMainWnd != nullptr && app->m_pMainWnd != this)
            owner = app->m_pMainWnd->m_hWnd;
    }
    return ::DialogBoxParamW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(m_nIDTemplate), owner,
                             &CDialog::DialogProc, reinterpret_cast<LPARAM>(this));
}

void CDialog::EndDialog(int nResult)
{
    ::EndDialog(m_hWnd, nResult);
}

BOOL CDialog::UpdateData(DataDirection direction)
{
    CDataExchange exchange(this, direction);
    DoDataExchange(&exchange);
    return TRUE;
}

void CDialog::DoDataExchange(CDataExchange*)
{
}

BOOL CDialog::OnInitDialog()
{
    UpdateData(DataDirection::Load);
    return TRUE;
}

void CDialog::OnOK()
{
    if (UpdateData(DataDirection::Save))
        EndDialog(IDOK);
}

void CDialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

bool CDialog::TemplateAtOrigin() const
{
    HINSTANCE instance = AfxGetInstanceHandle();
    HRSRC resource = ::FindResourceW(instance, MAKEINTRESOURCEW(m_nIDTemplate), MAKEINTRESOURCEW(5) /* RT_DIALOG */);
    if (resource == nullptr)
        return false;
    HGLOBAL loaded = ::LoadResource(instance, resource);
    const void* data = loaded != nullptr ? ::LockResource(loaded) : nullptr;
    DWORD style = 0;
    short x = 0, y = 0;
    if (data == nullptr || !ReadTemplatePlacement(data, ::SizeofResource(instance, resource), style, x, y))
        return false;
    // A template with a position of its own keeps it, and one with DS_CENTER is already centred by
    // the system.
    return x == 0 && y == 0 && (style & DS_CENTER) == 0;
}

INT_PTR CALLBACK CDialog::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // lParam is the object DoModal passed. It has to be stored in the window before the lookup
    // below, which serves this message and those after it.
    if (message == WM_INITDIALOG) {
        ::SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        reinterpret_cast<CDialog*>(lParam)->m_hWnd = hwnd;
    }
    auto* dialog = reinterpret_cast<CDialog*>(::GetWindowLongPtrW(hwnd, DWLP_USER));
    if (dialog == nullptr)
        return FALSE;  // messages before WM_INITDIALOG
    if (dialog->m_passToDefault) {
        // Cleared at once, so that it covers this one message: others sent while the default
        // handling runs still reach their handlers.
        dialog->m_passToDefault = false;
        return FALSE;
    }
    // No exception may unwind through the system's frames: a handler that throws is reported,
    // its message counts as handled, and a dialog whose set-up failed ends with -1.
    std::string what;
    try {
        return dialog->HandleMessage(message, wParam, lParam);
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    dialog->m_passToDefault = false;
    // The exception skipped the unlinking at the end of HandleMessage, so it is done here. The
    // window is going away, and no box is shown for it.
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrW(hwnd, DWLP_USER, 0);
        dialog->m_hWnd = nullptr;
        return TRUE;
    }
    ReportFailedHandler(what.c_str());
    if (message == WM_INITDIALOG)
        ::EndDialog(hwnd, -1);
    return TRUE;
}

INT_PTR CDialog::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Puts back the message being handled outside this one, also when a handler throws.
    struct Restore {
        CurrentMessage& current;
        const CurrentMessage outer;
        ~Restore() { current = outer; }
    } restore{m_current, m_current};
    // Default forwards m_current. Handlers can cause nested messages, and unless the outer one is
    // put back, a later Default call in the outer handler would forward the wrong message.
    m_current = {message, wParam, lParam};
    INT_PTR handled = FALSE;

    if (message == WM_INITDIALOG) {
        handled = OnInitDialog();
        // Centring comes after OnInitDialog, so a size changed there is taken into account.
        if (TemplateAtOrigin())
            CenterWindow();
    } else {
        // Code and id count for WM_COMMAND alone. BN_CLICKED is 0, the same code as a menu
        // command, so OnCommand entries match button clicks too.
        const UINT code = message == WM_COMMAND ? HIWORD(wParam) : 0;
        const UINT id = message == WM_COMMAND ? LOWORD(wParam) : 0;
        CCmdTarget* target = this;
        const MessageMapEntry* entry = FindMessageEntry(message, code, id);
        if (entry == nullptr && message == WM_COMMAND && AfxGetApp() != nullptr) {
            // Commands the dialog does not handle go on to the application.
            target = AfxGetApp();
            entry = target->FindMessageEntry(message, code, id);
        }
        if (entry != nullptr) {
            const LRESULT result = target->CallHandler(*entry, wParam, lParam);
            if (ReturnsResultDirectly(message)) {
                handled = static_cast<INT_PTR>(result);
            } else {
                // The handle can be gone by now if the handler destroyed the window.
                if (m_hWnd != nullptr)
                    ::SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, result);
                handled = TRUE;
            }
        }
    }

    // Unlinks only after the handler has run, as it may still need the window. This is a window's
    // last message; with the pointer cleared, DialogProc no longer reaches the object.
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrW(m_hWnd, DWLP_USER, 0);
        m_hWnd = nullptr;
    }
    return handled;
}

// ---- Dialog data exchange ----

void DDX_Radio(CDataExchange* pDX, int nIDC, int& value)
{
    HWND button = pDX->m_pDlgWnd->GetDlgItem(nIDC);
    if (pDX->Saving())
        value = -1;
    // The index counts radio buttons only, from 0 at nIDC: with the third one checked, Save yields
    // 2. If none is checked the value stays -1, and loading -1 clears the whole group.
    int index = 0;
    while (button != nullptr) {
        if (::SendMessageW(button, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON) {
            if (!pDX->Saving())
                ::SendMessageW(button, BM_SETCHECK, index == value ? BST_CHECKED : BST_UNCHECKED, 0);
            else if (value == -1 && ::SendMessageW(button, BM_GETCHECK, 0, 0) == BST_CHECKED)
                value = index;
            ++index;
        }
        // Walks the sibling windows in order until the next control with WS_GROUP, which begins
        // another group.
        button = ::GetWindow(button, GW_HWNDNEXT);
        if (button != nullptr && (::GetWindowLongW(button, GWL_STYLE) & WS_GROUP) != 0)
            break;
    }
}
