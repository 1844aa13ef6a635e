// The framework against real dialogs: message map dispatch and default handling, command routing
// to the application, radio group exchange, placement and ownership of dialogs, point fonts, the
// message box and the application title.
#include "framework.h"
#include "probe_ids.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Counts the commands that reach the application, so a test can tell whether a dialog took a
// command or passed it on.
class TestApp : public CWinApp {
public:
    int appCommands = 0;
    int sharedOnApp = 0;

    void OnAppCommand() { ++appCommands; }
    void OnShared() { ++sharedOnApp; }

protected:
    const MessageMap* GetMessageMap() const override { return &messageMap; }

private:
    static const MessageMapEntry messageEntries[];
    static const MessageMap messageMap;
};

// ID_SHARED_COMMAND is mapped by ProbeDlg too. The two counters show which of the handlers ran.
const MessageMapEntry TestApp::messageEntries[] = {
    OnCommand(ID_APP_COMMAND, &TestApp::OnAppCommand),
    OnCommand(ID_SHARED_COMMAND, &TestApp::OnShared),
};
// A map names its base map, its own entries and their number. Taking the number from std::size
// keeps it right when entries are added.
const MessageMap TestApp::messageMap = {&CWinApp::messageMap, messageEntries, std::size(messageEntries)};

// Lives as long as the program and is the object AfxGetApp returns, so its counters and m_pMainWnd
// carry over from one test to the next.
TestApp testApp;

// Differs from IDOK, IDCANCEL and the -1 of a failed set-up, so a timeout cannot pass for an
// expected result.
constexpr INT_PTR TIMED_OUT = -2;

// A dialog that runs a script once its modal loop is going, and records what reaches it.
class ProbeDlg : public CDialog {
public:
    explicit ProbeDlg(UINT id = IDD_PROBE, CWnd* parent = nullptr) : CDialog(id, parent) {}

    // Blocks until the dialog has ended, so a script may capture the caller's locals by reference.
    // The script has to end the dialog itself, through End, a click or a close message, or the
    // timer ends it with TIMED_OUT.
    INT_PTR Run(std::function<void(ProbeDlg&)> s)
    {
        script = std::move(s);
        return DoModal();
    }
    void End(int result) { EndDialog(result); }

    std::function<void(ProbeDlg&)> script;
    int mappedClicks = 0;
    int okCalls = 0;
    int sharedOnDialog = 0;
    int paints = 0;
    std::vector<UINT> sysCommands;
    // Index of the checked button in each radio group, or -1 for none. UpdateData moves these to
    // and from the buttons.
    int groupA = 0;
    int groupB = 0;
    HCURSOR dragIcon = nullptr;

protected:
    const MessageMap* GetMessageMap() const override { return &messageMap; }

    // WM_APP is posted, not sent, so the script starts from the message loop after the set-up is
    // over. Running it from here would act on a dialog that is still being made.
    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        ::PostMessageW(m_hWnd, WM_APP, 0, 0);
        ::SetTimer(m_hWnd, 1, 10000, nullptr);  // a script that never ends the dialog fails, not hangs
        // TRUE lets the dialog manager set the starting focus.
        return TRUE;
    }
    // One function serves both directions: pDX tells DDX_Radio whether to set the buttons or read
    // them. Each group is named by its first button.
    void DoDataExchange(CDataExchange* pDX) override
    {
        DDX_Radio(pDX, IDC_A0, groupA);
        DDX_Radio(pDX, IDC_B0, groupB);
    }
    void OnOK() override
    {
        ++okCalls;
        CDialog::OnOK();
    }

    // The script is moved out and the member emptied before it runs, so a second WM_APP finds
    // nothing to do. The explicit nullptr is needed because a moved-from std::function has no
    // defined content.
    void OnRunScript()
    {
        auto s = std::move(script);
        script = nullptr;
        if (s)
            s(*this);
    }
    void OnTimeout() { EndDialog(static_cast<int>(TIMED_OUT)); }
    void OnMapped() { ++mappedClicks; }
    void OnShared() { ++sharedOnDialog; }
    void OnSysCommand(UINT nID, LPARAM lParam)
    {
        // Windows uses the low four bits of the command for itself, so they are masked off before
        // a comparison with SC_CLOSE. The base class gets the value unmasked.
        sysCommands.push_back(nID & 0xFFF0);
        CDialog::OnSysCommand(nID, lParam);
    }
    // The base call is what validates the window. Without it the update region would stay and
    // WM_PAINT would keep coming.
    void OnPaint()
    {
        ++paints;
        CDialog::OnPaint();
    }
    HCURSOR OnQueryDragIcon() { return dragIcon; }

    static const MessageMapEntry messageEntries[];
    static const MessageMap messageMap;
};

// IDC_UNMAPPED has no entry here. One test uses that to see default handling, and ThrowingProbe
// maps the control for itself.
const MessageMapEntry ProbeDlg::messageEntries[] = {
    OnMessage(WM_APP, &ProbeDlg::OnRunScript),
    OnMessage(WM_TIMER, &ProbeDlg::OnTimeout),
    OnMessage(WM_SYSCOMMAND, &ProbeDlg::OnSysCommand),
    OnMessage(WM_PAINT, &ProbeDlg::OnPaint),
    OnMessage(WM_QUERYDRAGICON, &ProbeDlg::OnQueryDragIcon),
    OnNotify(BN_CLICKED, IDC_MAPPED, &ProbeDlg::OnMapped),
    OnCommand(ID_SHARED_COMMAND, &ProbeDlg::OnShared),
};
const MessageMap ProbeDlg::messageMap = {&CDialog::messageMap, messageEntries, std::size(messageEntries)};

// Maps the same control again: its entry must shadow the base class's.
class DerivedProbe : public ProbeDlg {
public:
    int derivedClicks = 0;

protected:
    const MessageMap* GetMessageMap() const override { return &messageMap; }
    void OnDerivedMapped() { ++derivedClicks; }

private:
    static const MessageMapEntry messageEntries[];
    static const MessageMap messageMap;
};

const MessageMapEntry DerivedProbe::messageEntries[] = {
    OnNotify(BN_CLICKED, IDC_MAPPED, &DerivedProbe::OnDerivedMapped),
};
// Linked to ProbeDlg's map, so the script message, the timer and the other entries still work in
// the derived class.
const MessageMap DerivedProbe::messageMap = {&ProbeDlg::messageMap, messageEntries, std::size(messageEntries)};

// BM_CLICK makes the button notify its parent as a mouse click would. It is sent, so the handler
// has finished when this returns.
void Click(HWND dialog, int id)
{
    ::SendDlgItemMessageW(dialog, id, BM_CLICK, 0, 0);
}

// In screen coordinates. Halving whole pixels can lose one, which is why the tests that compare
// centres allow a difference of 1.
POINT Centre(HWND window)
{
    RECT r;
    ::GetWindowRect(window, &r);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

class Framework : public testing::Test {
protected:
    void SetUp() override
    {
        testApp.SetCurrentHandles(::GetModuleHandleW(nullptr));
        testApp.m_pMainWnd = nullptr;
    }
    // Tests point m_pMainWnd at a dialog on their own stack, so it must not outlive them.
    void TearDown() override { testApp.m_pMainWnd = nullptr; }
};

TEST_F(Framework, MappedNotificationReachesItsHandlerAndTheRestGetsDefaultHandling)
{
    ProbeDlg dlg;
    LRESULT queried = 0;
    const INT_PTR result = dlg.Run([&](ProbeDlg& d) {
        Click(d.m_hWnd, IDC_MAPPED);
        Click(d.m_hWnd, IDC_MAPPED);
        Click(d.m_hWnd, IDC_UNMAPPED);
        d.dragIcon = ::LoadCursorW(nullptr, IDC_CROSS);
        // WM_QUERYDRAGICON is one of the few messages whose result a dialog procedure returns
        // directly, so the cursor handle must come back whole and not as a mere TRUE.
        queried = ::SendMessageW(d.m_hWnd, WM_QUERYDRAGICON, 0, 0);
        ::SendMessageW(d.m_hWnd, WM_CLOSE, 0, 0);  // not mapped: the dialog manager turns it into IDCANCEL
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(dlg.mappedClicks, 2);
    EXPECT_EQ(dlg.okCalls, 0);
    // System cursors are shared, so loading the same one again gives the same handle.
    EXPECT_EQ(queried, reinterpret_cast<LRESULT>(::LoadCursorW(nullptr, IDC_CROSS)));
}

TEST_F(Framework, MostDerivedEntryWinsAndBaseEntriesCallOverriddenMembers)
{
    DerivedProbe dlg;
    const INT_PTR result = dlg.Run([](ProbeDlg& d) {
        Click(d.m_hWnd, IDC_MAPPED);
        // ProbeDlg has no entry for IDOK, so the click is handled through the base map and must
        // still arrive in the OnOK override, which okCalls shows.
        Click(d.m_hWnd, IDOK);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(dlg.derivedClicks, 1);
    EXPECT_EQ(dlg.mappedClicks, 0);
    EXPECT_EQ(dlg.okCalls, 1);
}

TEST_F(Framework, DefaultInsideAHandlerDoesWhatTheDialogManagerWould)
{
    ProbeDlg dlg;
    BOOL stillInvalid = TRUE;
    int paintsAfterUpdate = 0;
    const INT_PTR result = dlg.Run([&](ProbeDlg& d) {
        ::InvalidateRect(d.m_hWnd, nullptr, TRUE);
        ::UpdateWindow(d.m_hWnd);
        // UpdateWindow sends WM_PAINT straight to the window, so the count already includes that
        // paint.
        paintsAfterUpdate = d.paints;
        // Must be asked while the window exists. FALSE keeps the question from erasing the
        // background.
        stillInvalid = ::GetUpdateRect(d.m_hWnd, nullptr, FALSE);
        ::SendMessageW(d.m_hWnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    });
    // At least one, not exactly one, because the window may also have been painted when it was
    // first shown.
    EXPECT_GE(paintsAfterUpdate, 1);
    EXPECT_FALSE(stillInvalid) << "the default painting must validate the window";
    EXPECT_EQ(result, IDCANCEL) << "SC_CLOSE passed on must close the dialog";
    ASSERT_FALSE(dlg.sysCommands.empty());
    EXPECT_EQ(dlg.sysCommands.front(), static_cast<UINT>(SC_CLOSE));
}

TEST_F(Framework, CommandsTheDialogDoesNotHandleGoToTheApplication)
{
    ProbeDlg dlg;
    // The application object outlasts each test, so its counters start from zero here.
    testApp.appCommands = testApp.sharedOnApp = 0;
    dlg.Run([](ProbeDlg& d) {
        ::SendMessageW(d.m_hWnd, WM_COMMAND, ID_APP_COMMAND, 0);
        ::SendMessageW(d.m_hWnd, WM_COMMAND, ID_SHARED_COMMAND, 0);
        d.End(IDCANCEL);
    });
    EXPECT_EQ(testApp.appCommands, 1);
    // The dialog's entry comes first and ends the search, so the application must not see this
    // command as well.
    EXPECT_EQ(dlg.sharedOnDialog, 1);
    EXPECT_EQ(testApp.sharedOnApp, 0);
}

struct LoadCase {
    int groupA;
    int groupB;
    bool a[4];  // A0, A1, A2, A3 checked
    bool b[2];
};

TEST_F(Framework, RadioGroupLoadChecksTheIndexedButtonOnly)
{
    // Indexes count radio buttons only, so the edit control between A2 and A3 takes no number and
    // A3 is 3. The value -1 and values past the end leave the whole group unchecked.
    const LoadCase cases[] = {
        {0, 0, {true, false, false, false}, {true, false}},
        {2, 1, {false, false, true, false}, {false, true}},
        {3, 0, {false, false, false, true}, {true, false}},  // the radio after the edit
        {-1, -1, {false, false, false, false}, {false, false}},
        {7, 2, {false, false, false, false}, {false, false}},  // out of range: none
    };
    for (const LoadCase& c : cases) {
        ProbeDlg dlg;
        bool a[4] = {}, b[2] = {};
        dlg.Run([&](ProbeDlg& d) {
            // Checking every button first makes the test fail if a load sets the chosen button but
            // does not clear the others.
            for (int id : {IDC_A0, IDC_A1, IDC_A2, IDC_A3, IDC_B0, IDC_B1})
                ::SendDlgItemMessageW(d.m_hWnd, id, BM_SETCHECK, BST_CHECKED, 0);
            d.groupA = c.groupA;
            d.groupB = c.groupB;
            // The members were changed after the dialog started, so they reach the buttons only
            // through this call.
            d.UpdateData(DataDirection::Load);
            const int ids[] = {IDC_A0, IDC_A1, IDC_A2, IDC_A3};
            // The button states are copied out while the window exists. The comparison follows
            // once Run has returned.
            for (int i = 0; i < 4; ++i)
                a[i] = ::IsDlgButtonChecked(d.m_hWnd, ids[i]) == BST_CHECKED;
            b[0] = ::IsDlgButtonChecked(d.m_hWnd, IDC_B0) == BST_CHECKED;
            b[1] = ::IsDlgButtonChecked(d.m_hWnd, IDC_B1) == BST_CHECKED;
            d.End(IDCANCEL);
        });
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(a[i], c.a[i]) << "groupA " << c.groupA << ", button A" << i;
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(b[i], c.b[i]) << "groupB " << c.groupB << ", button B" << i;
    }
}

// The buttons to check before saving, and the index each group must then give.
struct SaveCase {
    std::vector<int> checked;
    int groupA;
    int groupB;
};

TEST_F(Framework, RadioGroupSaveGivesTheCheckedIndexOrMinusOne)
{
    const SaveCase cases[] = {
        {{IDC_A1}, 1, -1},
        {{}, -1, -1},
        {{IDC_A3, IDC_B0}, 3, 0},
        {{IDC_B1}, -1, 1},  // the next group's button is not counted in the first
    };
    for (const SaveCase& c : cases) {
        ProbeDlg dlg;
        // 99 is neither an index nor -1, so a save that leaves a member alone is noticed.
        dlg.groupA = dlg.groupB = 99;
        dlg.Run([&](ProbeDlg& d) {
            // BM_SETCHECK changes one button and does not clear its neighbours, so whatever the
            // start-up load checked is removed by hand.
            for (int id : {IDC_A0, IDC_A1, IDC_A2, IDC_A3, IDC_B0, IDC_B1})
                ::SendDlgItemMessageW(d.m_hWnd, id, BM_SETCHECK, BST_UNCHECKED, 0);
            for (int id : c.checked)
                ::SendDlgItemMessageW(d.m_hWnd, id, BM_SETCHECK, BST_CHECKED, 0);
            d.UpdateData(DataDirection::Save);
            d.End(IDCANCEL);
        });
        EXPECT_EQ(dlg.groupA, c.groupA);
        EXPECT_EQ(dlg.groupB, c.groupB);
    }
}

TEST_F(Framework, OkSavesTheDataBeforeEnding)
{
    ProbeDlg dlg;
    // The script never calls UpdateData. Both members start at 0, so the values 2 and 1 can only
    // come from the save that OK makes.
    const INT_PTR result = dlg.Run([](ProbeDlg& d) {
        Click(d.m_hWnd, IDC_A2);
        Click(d.m_hWnd, IDC_B1);
        Click(d.m_hWnd, IDOK);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(dlg.groupA, 2);
    EXPECT_EQ(dlg.groupB, 1);
}

TEST_F(Framework, DialogAtOriginWithoutOwnerOpensInTheMiddleOfTheWorkArea)
{
    ProbeDlg dlg;
    // Starts as a value no window lookup gives, so the nullptr expected below proves that the
    // script ran and found no owner.
    HWND owner = reinterpret_cast<HWND>(1);
    POINT centre = {};
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof monitor;
    dlg.Run([&](ProbeDlg& d) {
        owner = ::GetWindow(d.m_hWnd, GW_OWNER);
        centre = Centre(d.m_hWnd);
        ::GetMonitorInfoW(::MonitorFromWindow(d.m_hWnd, MONITOR_DEFAULTTONEAREST), &monitor);
        d.End(IDCANCEL);
    });
    EXPECT_EQ(owner, nullptr);
    EXPECT_NEAR(centre.x, (monitor.rcWork.left + monitor.rcWork.right) / 2, 1);
    EXPECT_NEAR(centre.y, (monitor.rcWork.top + monitor.rcWork.bottom) / 2, 1);
}

TEST_F(Framework, DialogWithoutParentIsOwnedByTheMainWindowAndCentredOverIt)
{
    ProbeDlg main;
    // Set before the dialog has a window. The handle is there by the time the inner dialogs open
    // from the script.
    testApp.m_pMainWnd = &main;
    HWND mainWindow = nullptr;
    HWND innerOwner = nullptr;
    POINT innerCentre = {}, mainCentre = {};
    HWND placedOwner = nullptr;
    POINT placed = {};
    POINT placedExpected = {};
    main.Run([&](ProbeDlg& m) {
        // Off the middle of the screen, so that centring over it differs from centring on the screen.
        ::SetWindowPos(m.m_hWnd, nullptr, 40, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        mainWindow = m.m_hWnd;
        mainCentre = Centre(m.m_hWnd);
        // Runs a second modal loop inside the script of the first, so the main window stays open
        // for as long as the inner dialogs need an owner.
        ProbeDlg inner;
        inner.Run([&](ProbeDlg& i) {
            innerOwner = ::GetWindow(i.m_hWnd, GW_OWNER);
            innerCentre = Centre(i.m_hWnd);
            i.End(IDCANCEL);
        });
        // A template with a position of its own stays there: its client area at that point of the
        // owner's client area.
        ProbeDlg placedDlg(IDD_PLACED);
        placedDlg.Run([&](ProbeDlg& p) {
            placedOwner = ::GetWindow(p.m_hWnd, GW_OWNER);
            ::ClientToScreen(p.m_hWnd, &placed);
            // The template's position is in dialog units, which depend on the dialog's font.
            // MapDialogRect turns 10, 10 into pixels, and ClientToScreen then counts them from the
            // main window's client corner.
            RECT units = {10, 10, 0, 0};
            ::MapDialogRect(p.m_hWnd, &units);
            placedExpected = {units.left, units.top};
            ::ClientToScreen(m.m_hWnd, &placedExpected);
            p.End(IDCANCEL);
        });
        m.End(IDCANCEL);
    });
    EXPECT_EQ(innerOwner, mainWindow);
    EXPECT_NEAR(innerCentre.x, mainCentre.x, 1);
    EXPECT_NEAR(innerCentre.y, mainCentre.y, 1);
    EXPECT_EQ(placedOwner, mainWindow);
    EXPECT_NEAR(placed.x, placedExpected.x, 1);
    EXPECT_NEAR(placed.y, placedExpected.y, 1);
}

TEST_F(Framework, PointFontIsScaledToTheDeviceAndDeletedWithItsObject)
{
    LOGFONTW wanted = {};
    // Tenths of a point, so this is 24 point.
    wanted.lfHeight = 240;
    wanted.lfWeight = FW_BOLD;
    wcscpy(wanted.lfFaceName, L"Tahoma");

    HDC screen = ::GetDC(nullptr);
    // 720 is 72 points to the inch times ten. At 96 dots per inch the result is 96 * 240 / 720 =
    // 32 pixels, and the font is then made with height -32. The minus sign asks for character
    // height, not cell height.
    const int expectedPixels = ::MulDiv(::GetDeviceCaps(screen, LOGPIXELSY), 240, 720);
    ::ReleaseDC(nullptr, screen);

    HFONT held = nullptr;
    {
        CFont font;
        ASSERT_TRUE(font.CreatePointFontIndirect(&wanted));
        // The bare handle is kept so that the font can still be asked about after its CFont has
        // gone.
        held = font;
        LOGFONTW made = {};
        ASSERT_EQ(::GetObjectW(held, sizeof made, &made), static_cast<int>(sizeof made));
        EXPECT_EQ(made.lfHeight, -expectedPixels);
        EXPECT_EQ(made.lfWeight, FW_BOLD);
        EXPECT_STREQ(made.lfFaceName, L"Tahoma");

        EXPECT_FALSE(font.CreatePointFontIndirect(&wanted)) << "a second font must not replace the first";
        EXPECT_EQ(static_cast<HFONT>(font), held);
    }
    // GetObjectType gives 0 for a handle that no longer names an object.
    EXPECT_EQ(::GetObjectType(held), 0u) << "the font outlives its object";

    // A DC in tenths of a millimetre: 24 point is a third of an inch, 84.7 units.
    HDC metric = ::CreateCompatibleDC(nullptr);
    ::SetMapMode(metric, MM_LOMETRIC);
    CFont font;
    ASSERT_TRUE(font.CreatePointFontIndirect(&wanted, metric));
    LOGFONTW made = {};
    ::GetObjectW(font, sizeof made, &made);
    // The height stays negative although y runs upward in this mapping mode. The tolerance of 2
    // units, a fifth of a millimetre, leaves room for rounding to device pixels.
    EXPECT_NEAR(made.lfHeight, -85, 2);
    ::DeleteDC(metric);
}

// A font made at a pixel height changes hands whole: the object it leaves no longer deletes it.
TEST_F(Framework, FontMadeAsGivenChangesOwnerOnAttach)
{
    LOGFONTW wanted = {};
    wanted.lfHeight = -37;
    wcscpy(wanted.lfFaceName, L"Tahoma");

    CFont owner;
    HFONT held = nullptr;
    {
        CFont maker;
        ASSERT_TRUE(maker.CreateFontIndirect(&wanted));
        EXPECT_FALSE(maker.CreateFontIndirect(&wanted)) << "a second font must not replace the first";
        LOGFONTW made = {};
        ASSERT_EQ(::GetObjectW(maker, sizeof made, &made), static_cast<int>(sizeof made));
        // Unlike the point font above, this height is taken as given, with no scaling to the
        // device.
        EXPECT_EQ(made.lfHeight, -37);
        // Detach empties maker, so the end of this block must leave the font alive for its new
        // owner.
        held = maker.Detach();
        EXPECT_EQ(static_cast<HFONT>(maker), nullptr);
        ASSERT_TRUE(owner.Attach(held));
    }
    EXPECT_NE(::GetObjectType(held), 0u) << "the object that gave the font up deleted it";
    EXPECT_FALSE(owner.Attach(held)) << "an object holding a font must not take another";
    // The new owner is now the one that deletes the font, which the last check confirms through
    // the bare handle.
    owner.DeleteObject();
    EXPECT_EQ(::GetObjectType(held), 0u);
}

struct StyleCase {
    UINT given;
    UINT shown;
};

TEST_F(Framework, MessageBoxAddsTheWarningIconOnlyWhenNoneIsGiven)
{
    // The icon is a number within the style, not a set of separate flags. Question is 0x20 and
    // exclamation 0x30, so adding the second to the first would give 0x30 and swap the icon. An
    // icon already given must therefore keep the default out.
    const StyleCase cases[] = {
        {MB_OK, MB_OK | MB_ICONEXCLAMATION},
        {MB_OKCANCEL, MB_OKCANCEL | MB_ICONEXCLAMATION},
        {MB_OK | MB_ICONINFORMATION, MB_OK | MB_ICONINFORMATION},
        {MB_YESNO | MB_ICONQUESTION, MB_YESNO | MB_ICONQUESTION},
        {MB_OK | MB_ICONSTOP, MB_OK | MB_ICONSTOP},
    };
    for (const StyleCase& c : cases)
        EXPECT_EQ(AfxMessageBoxStyle(c.given), c.shown) << "given 0x" << std::hex << c.given;
}

// Filled in by the window callbacks, which cannot capture a test's locals. A test assigns a fresh
// SeenBox before each box, or found would still be true from the last one.
struct SeenBox {
    std::wstring caption;
    std::wstring text;
    HWND owner = nullptr;
    HICON icon = nullptr;
    bool found = false;
} seenBox;
// The probe has the same window class as a message box, so FindBox needs its handle to pass it
// over.
HWND boxMainWindow = nullptr;

BOOL CALLBACK FindIconStatic(HWND child, LPARAM)
{
    wchar_t cls[32] = L"";
    ::GetClassNameW(child, cls, 32);
    // The static's type is a value under SS_TYPEMASK, not a single bit, so it is masked and
    // compared whole.
    if (_wcsicmp(cls, L"Static") == 0 && (::GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
        seenBox.icon = reinterpret_cast<HICON>(::SendMessageW(child, STM_GETICON, 0, 0));
        // FALSE ends the enumeration at the first icon.
        return FALSE;
    }
    return TRUE;
}

// Looks for a visible message box among the thread's windows, copies what it shows into seenBox
// and answers it with OK.
BOOL CALLBACK FindBox(HWND window, LPARAM)
{
    wchar_t cls[32] = L"";
    ::GetClassNameW(window, cls, 32);
    // Message boxes and plain dialogs share the class #32770. TRUE here means go on to the next
    // window.
    if (window == boxMainWindow || wcscmp(cls, L"#32770") != 0 || !::IsWindowVisible(window))
        return TRUE;
    wchar_t text[256] = L"";
    ::GetWindowTextW(window, text, 256);
    seenBox.caption = text;
    ::GetDlgItemTextW(window, 0xFFFF, text, 256);
    // 0xFFFF is the control id under which a message box holds its text.
    seenBox.text = text;
    seenBox.owner = ::GetWindow(window, GW_OWNER);
    ::EnumChildWindows(window, FindIconStatic, 0);
    // All details are read before the box is told to close. The IDOK is posted, so it is handled
    // after this callback has returned and becomes the answer of the message box.
    seenBox.found = true;
    ::PostMessageW(window, WM_COMMAND, IDOK, 0);
    return FALSE;
}

// The box blocks the test, but its own message loop still delivers this timer on the same thread,
// so the search covers the current thread's windows. The timer stops itself once a box is found,
// or it would go on to answer later ones.
void CALLBACK WatchForBox(HWND, UINT, UINT_PTR timer, DWORD)
{
    ::EnumThreadWindows(::GetCurrentThreadId(), FindBox, 0);
    if (seenBox.found)
        ::KillTimer(nullptr, timer);
}

TEST_F(Framework, MessageBoxIsOwnedByTheMainWindowAndCaptionedWithTheTitle)
{
    ProbeDlg main;
    testApp.m_pMainWnd = &main;
    seenBox = SeenBox();
    int answer = 0;
    main.Run([&](ProbeDlg& m) {
        boxMainWindow = m.m_hWnd;
        ::SetTimer(nullptr, 0, 50, WatchForBox);
        // Returns only after the box is answered, so the watching timer has to be running before
        // this call.
        answer = AfxMessageBox(L"テスト");
        m.End(IDCANCEL);
    });
    ASSERT_TRUE(seenBox.found);
    EXPECT_EQ(answer, IDOK);
    EXPECT_EQ(seenBox.caption, L"framework_test");
    EXPECT_EQ(seenBox.text, L"テスト");
    EXPECT_EQ(seenBox.owner, boxMainWindow);
    // System icons are shared, so equal handles mean the same icon.
    EXPECT_EQ(seenBox.icon, ::LoadIconW(nullptr, IDI_EXCLAMATION));
}

// Handlers that throw: the exception never crosses the dialog procedure. The user is told in a
// message box, the dialog goes on, and a dialog whose set-up throws ends with -1.
class ThrowingProbe : public ProbeDlg {
public:
    bool throwOnInit = false;
    int thrown = 0;

protected:
    const MessageMap* GetMessageMap() const override { return &messageMap; }
    BOOL OnInitDialog() override
    {
        // Thrown before the base class posts WM_APP or starts the timer, so no script runs and
        // nothing but the failed set-up can end the dialog.
        if (throwOnInit)
            throw std::runtime_error("init failed");
        return ProbeDlg::OnInitDialog();
    }
    void OnThrow()
    {
        ++thrown;
        throw std::runtime_error("handler failed");
    }
    void OnThrowOther()
    {
        ++thrown;
        // An int carries no message, unlike a std::exception, so this row of the test expects no
        // detail in the box.
        throw 42;
    }

private:
    static const MessageMapEntry messageEntries[];
    static const MessageMap messageMap;
};

// Gives IDC_UNMAPPED a handler that throws. IDC_MAPPED is still found through the base map and
// serves to show that the dialog goes on working.
const MessageMapEntry ThrowingProbe::messageEntries[] = {
    OnNotify(BN_CLICKED, IDC_UNMAPPED, &ThrowingProbe::OnThrow),
    OnCommand(ID_SHARED_COMMAND, &ThrowingProbe::OnThrowOther),
};
const MessageMap ThrowingProbe::messageMap = {&ProbeDlg::messageMap, messageEntries, std::size(messageEntries)};

TEST_F(Framework, HandlerExceptionsAreReportedAndTheDialogGoesOn)
{
    struct Case {
        const char* what;
        std::function<void(HWND)> send;
        // Text that must appear somewhere in the box, or nullptr when there is none to look for.
        const wchar_t* detail;
    };
    const Case cases[] = {
        {"std::exception from a notification", [](HWND d) { Click(d, IDC_UNMAPPED); }, L"handler failed"},
        {"other exception from a command",
         [](HWND d) { ::SendMessageW(d, WM_COMMAND, ID_SHARED_COMMAND, 0); }, nullptr},
    };
    for (const Case& c : cases) {
        ThrowingProbe dialog;
        testApp.m_pMainWnd = &dialog;
        seenBox = SeenBox();
        dialog.Run([&](ProbeDlg& d) {
            boxMainWindow = d.m_hWnd;
            ::SetTimer(nullptr, 0, 50, WatchForBox);
            c.send(d.m_hWnd);
            // Reached only if the throwing handler's message has returned normally, and counted
            // only if the dialog still dispatches.
            Click(d.m_hWnd, IDC_MAPPED);
            d.End(IDCANCEL);
        });
        EXPECT_EQ(dialog.thrown, 1) << c.what;
        EXPECT_EQ(dialog.mappedClicks, 1) << c.what << ": the dialog must keep handling messages";
        ASSERT_TRUE(seenBox.found) << c.what;
        // rfind with position 0 tests the beginning of the text: it gives 0 when the box starts
        // with this sentence and npos otherwise.
        EXPECT_EQ(seenBox.text.rfind(L"内部エラーのため、操作を完了できませんでした。", 0), 0u) << c.what;
        if (c.detail != nullptr) {
            EXPECT_NE(seenBox.text.find(c.detail), std::wstring::npos) << c.what;
        }
        EXPECT_EQ(seenBox.owner, boxMainWindow) << c.what;
        EXPECT_EQ(seenBox.icon, ::LoadIconW(nullptr, IDI_HAND)) << c.what;
    }
}

TEST_F(Framework, DialogWhoseSetUpThrowsEndsWithMinusOne)
{
    ThrowingProbe dialog;
    dialog.throwOnInit = true;
    seenBox = SeenBox();
    // No script runs to supply the probe's handle, so only the visibility check in FindBox can
    // tell the unfinished dialog from the box.
    boxMainWindow = nullptr;
    ::SetTimer(nullptr, 0, 50, WatchForBox);
    // DoModal is called directly, as a script given to Run would never start.
    EXPECT_EQ(dialog.DoModal(), -1);
    EXPECT_TRUE(seenBox.found);
    EXPECT_NE(seenBox.text.find(L"init failed"), std::wstring::npos);
}

struct TitleCase {
    const wchar_t* path;
    const wchar_t* title;
};

TEST(AppTitle, IsTheFileNameWithoutDirectoryAndExtension)
{
    // The directory ends at the last slash, backslash or drive colon, and only the last dot after
    // that starts the extension: archive.tar.exe gives archive.tar.
    const TitleCase cases[] = {
        {L"C:\\Program Files\\Tavolin\\Tavolin.exe", L"Tavolin"},
        {L"Tavolin.exe", L"Tavolin"},
        {L"Z:\\work\\v1.2\\tool", L"tool"},  // a dot in a folder is no extension
        {L"C:\\x\\archive.tar.exe", L"archive.tar"},
        {L"/home/user/prog.exe", L"prog"},
        {L"C:prog.exe", L"prog"},
    };
    for (const TitleCase& c : cases)
        EXPECT_EQ(AppTitleFromPath(c.path), c.title);
}

TEST_F(Framework, ApplicationTitleComesFromTheExecutable)
{
    EXPECT_STREQ(AfxGetAppName(), L"framework_test");
    EXPECT_EQ(AfxGetApp(), &testApp);
}

TEST_F(Framework, StringResourcesLoadOrComeBackEmpty)
{
    EXPECT_EQ(AfxLoadString(IDS_PROBE_TEXT), L"プローブ");
    // An id with no string gives an empty text, not an error.
    EXPECT_EQ(AfxLoadString(9999), L"");
}

// Inserts go where their number stands, however often and in whatever order; an insert that
// holds a % sign is not read again; a number without an insert stays as written.
TEST(FormatText, ReplacesNumberedInserts)
{
    struct Case {
        const wchar_t* text;
        // An initializer_list only refers to its strings. They live as long as cases because the
        // rows are initialised in place.
        std::initializer_list<std::wstring> inserts;
        const wchar_t* result;
    };
    // A number is a single digit from 1 to 9, so %10 is insert 1 followed by 0. In "%1%2" the
    // first insert is itself "%2", which must come out as written, giving "%2x". A doubled %%
    // becomes one sign, while %0 and a % at the end stay.
    const Case cases[] = {
        {L"%1", {L"a"}, L"a"},
        {L"%2, %1 and %1", {L"a", L"b"}, L"b, a and a"},
        {L"%1%2", {L"%2", L"x"}, L"%2x"},
        {L"100%% of %1", {L"n"}, L"100% of n"},
        {L"%3 %0 %", {L"a", L"b"}, L"%3 %0 %"},
        {L"%9", {L"1", L"2", L"3", L"4", L"5", L"6", L"7", L"8", L"9"}, L"9"},
        {L"%10", {L"x"}, L"x0"},
        {L"", {L"a"}, L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AfxFormatText(c.text, c.inserts), c.result) << "text " << testing::PrintToString(std::wstring(c.text));
}

TEST_F(Framework, FormattedStringResources)
{
    // The resource names its second insert before its first, so the order in the result comes from
    // the string and not from the call.
    EXPECT_EQ(AfxFormatString(IDS_PROBE_FORMAT, {L"甲", L"乙", L"丙"}), L"乙 と 甲、100% 丙");
}

TEST_F(Framework, MessageBoxTakesItsTextFromTheStringTable)
{
    ProbeDlg main;
    testApp.m_pMainWnd = &main;
    const struct {
        // A callable for each row, so that both forms of the call, with inserts and without, go
        // through the same loop.
        std::function<int()> show;
        const wchar_t* text;
    } cases[] = {
        {[] { return AfxMessageBox(IDS_PROBE_TEXT, MB_OK); }, L"プローブ"},
        {[] { return AfxMessageBox(IDS_PROBE_FORMAT, MB_OK | MB_ICONINFORMATION, {L"1", L"2", L"3"}); },
         L"2 と 1、100% 3"},
    };
    for (const auto& c : cases) {
        seenBox = SeenBox();
        int answer = 0;
        // The same object is run twice. OnRunScript emptied the first script, and Run supplies
        // another before opening the dialog again.
        main.Run([&](ProbeDlg& m) {
            // Each run makes a new window, so the handle has to be taken again before the timer
            // starts looking.
            boxMainWindow = m.m_hWnd;
            ::SetTimer(nullptr, 0, 50, WatchForBox);
            answer = c.show();
            m.End(IDCANCEL);
        });
        ASSERT_TRUE(seenBox.found);
        EXPECT_EQ(answer, IDOK);
        EXPECT_EQ(seenBox.caption, L"framework_test");
        EXPECT_EQ(seenBox.text, c.text);
        EXPECT_EQ(seenBox.owner, boxMainWindow);
    }
}

}
