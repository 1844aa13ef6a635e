/*
 * Polls the desktop's top-level windows until one is a visible popup menu of the given process,
 * and hands back its handle.
 */
#include "menu_popup.h"

#include "panel_program.h"

#include <string>
#include <utility>

namespace {

BOOL CALLBACK FindMenuPopup(HWND window, LPARAM param)
{
    auto* search = reinterpret_cast<std::pair<DWORD, HWND>*>(param);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    wchar_t name[16] = {};
    GetClassNameW(window, name, 16);
    // "#32768" is the window class Windows gives popup menus; TRUE sends the enumeration on to the
    // next window.
    if (process != search->first || !IsWindowVisible(window) || std::wstring(name) != L"#32768")
        return TRUE;
    search->second = window;
    return FALSE;
}

}  // namespace

HWND WaitForMenuPopup(DWORD process)
{
    for (DWORD waited = 0; waited < PanelProgram::ANSWER_MS; waited += 10) {
        std::pair<DWORD, HWND> search{process, nullptr};
        EnumWindows(FindMenuPopup, reinterpret_cast<LPARAM>(&search));
        if (search.second)
            return search.second;
        Sleep(10);
    }
    return nullptr;
}
