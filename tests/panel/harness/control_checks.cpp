/*
 * Walks a dialog's child windows in z order beside a list of expected controls and checks each
 * pair with GoogleTest. PanelUnits measures the pixels per dialog unit, and ExpectControls uses
 * that scale to turn template places into pixels, with 2.5 pixels of slack for rounding. A
 * mismatch within one control is reported and the walk goes on; a surplus control ends it early.
 */
#include "control_checks.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <string>

DialogUnits PanelUnits(HWND panel)
{
    RECT client{};
    GetClientRect(panel, &client);
    // A client area of 412 x 582 pixels gives 2.0 both ways; the decimal divisors keep fractions
    // that integer division would drop.
    return {client.right / 206.0, client.bottom / 291.0};
}

void ExpectControls(const PanelProgram& program, HWND dialog, const std::vector<Control>& expected, DialogUnits units)
{
    size_t index = 0;
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT), ++index) {
        // On failure this returns from the function, which keeps expected[index] in range and
        // skips the count check at the end.
        ASSERT_LT(index, expected.size()) << "more controls than the template has";
        const Control& want = expected[index];
        SCOPED_TRACE("control #" + std::to_string(index + 1) + " (id " + std::to_string(want.id) + ")");

        wchar_t className[64] = {};
        GetClassNameW(child, className, 64);
        const wchar_t* wantClass = want.kind == Edit ? L"Edit" : want.kind == Spin                    ? L"msctls_updown32"
                                                             : want.kind == Text || want.kind == Icon ? L"Static"
                                                                                                      : L"Button";
        EXPECT_EQ(_wcsicmp(className, wantClass), 0) << Narrow(className);
        int id = GetDlgCtrlID(child);
        // A control without an id may report -1 as a full int or as its low 16 bits, 0xFFFF.
        if (want.id == -1)
            EXPECT_TRUE(id == -1 || id == 0xFFFF) << id;
        else
            EXPECT_EQ(id, want.id);
        if (want.kind != Icon) {
            std::wstring text = program.Text(child);
            // Erases the '\r' of each pair, so L"a\r\nb" is compared as L"a\nb"; each pass
            // shortens the text, so the loop ends.
            for (size_t crlf; (crlf = text.find(L"\r\n")) != std::wstring::npos;)
                text.erase(crlf, 1);
            if (want.text)
                EXPECT_EQ(Narrow(text), Narrow(want.text));
            else
                EXPECT_FALSE(text.empty());
        }

        RECT rect{};
        GetWindowRect(child, &rect);
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
        EXPECT_NEAR(rect.left, want.x * units.x, 2.5);
        EXPECT_NEAR(rect.top, want.y * units.y, 2.5);
        // An icon control takes the size of its icon, whatever the template says.
        if (want.kind != Icon) {
            EXPECT_NEAR(rect.right - rect.left, want.w * units.x, 2.5);
            EXPECT_NEAR(rect.bottom - rect.top, want.h * units.y, 2.5);
        }

        LONG style = GetWindowLongW(child, GWL_STYLE);
        EXPECT_TRUE(style & WS_VISIBLE);
        EXPECT_EQ(style & want.style, want.style) << "style 0x" << std::hex << style;
        switch (want.kind) {
        case Push:
            // The dialog manager swaps these two styles as focus moves between buttons, so either
            // is accepted.
            EXPECT_TRUE((style & BS_TYPEMASK) == BS_PUSHBUTTON || (style & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
            EXPECT_TRUE(style & WS_TABSTOP);
            break;
        case DefaultPush:
            EXPECT_EQ(style & BS_TYPEMASK, BS_DEFPUSHBUTTON);
            EXPECT_TRUE(style & WS_TABSTOP);
            EXPECT_EQ(bool(style & WS_GROUP), want.group);
            break;
        case Edit:
            EXPECT_EQ(style & (ES_CENTER | ES_AUTOHSCROLL | WS_TABSTOP), ES_CENTER | ES_AUTOHSCROLL | WS_TABSTOP);
            EXPECT_EQ(style & (ES_NUMBER | WS_BORDER | ES_MULTILINE), 0) << "any text must be typable";
            EXPECT_TRUE(GetWindowLongW(child, GWL_EXSTYLE) & WS_EX_STATICEDGE);
            break;
        case Spin:
            EXPECT_EQ(style & (UDS_SETBUDDYINT | UDS_AUTOBUDDY | UDS_ARROWKEYS),
                      UDS_SETBUDDYINT | UDS_AUTOBUDDY | UDS_ARROWKEYS);
            EXPECT_EQ(style & (UDS_HORZ | UDS_ALIGNLEFT | UDS_ALIGNRIGHT | UDS_WRAP), 0);
            break;
        case Radio:
            EXPECT_EQ(style & BS_TYPEMASK, BS_AUTORADIOBUTTON);
            EXPECT_EQ(bool(style & WS_GROUP), want.group);
            break;
        case Text:
            EXPECT_EQ(style & SS_TYPEMASK, SS_LEFT);
            EXPECT_TRUE(style & WS_GROUP);
            break;
        case Icon: {
            EXPECT_EQ(style & SS_TYPEMASK, SS_ICON);
            DWORD_PTR icon = 0;
            // icon stays 0 if the other process does not answer in time, so a hung program fails
            // the check below instead of blocking the test.
            SendMessageTimeoutW(child, STM_GETICON, 0, 0, SMTO_NORMAL, PanelProgram::ANSWER_MS, &icon);
            EXPECT_NE(icon, 0u) << "no icon shown";
            break;
        }
        case Group:
            EXPECT_EQ(style & BS_TYPEMASK, BS_GROUPBOX);
            break;
        }
    }
    // With too few children the loop ends with index short of the list, for example 3 of 5.
    EXPECT_EQ(index, expected.size()) << "fewer controls than the template has";
}
