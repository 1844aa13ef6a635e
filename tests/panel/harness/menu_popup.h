// The menus a program opens are windows of their own; another process finds them by class.
#pragma once

#include <windows.h>

// The visible popup menu of the process, waited for up to PanelProgram::ANSWER_MS; null if none.
HWND WaitForMenuPopup(DWORD process);
