// The DPI a per-monitor aware program draws a window at.
#pragma once

#include <windows.h>

// Dots per inch of the monitor the window is on where the system tells (Windows 10 1607 and
// later); otherwise, and for nullptr, the screen's; 96 if even that is unknown.
UINT WindowDpi(HWND window);
