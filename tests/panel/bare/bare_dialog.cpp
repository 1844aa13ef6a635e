// The plainest dialog program: one template shown with DialogBoxW, closed by its buttons. Built
// twice as start-up yardsticks: with a three-control template, and with the panel's own template
// (which needs the common controls for its up-downs).
#include <windows.h>
#include <commctrl.h>

namespace {

INT_PTR CALLBACK BareProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_INITDIALOG)
        return TRUE;
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
    }
    return FALSE;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
#ifdef BARE_COMMON_CONTROLS
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_UPDOWN_CLASS};
    InitCommonControlsEx(&controls);
#endif
    return int(DialogBoxW(instance, MAKEINTRESOURCEW(BARE_TEMPLATE), nullptr, BareProc));
}
