// The system's own text for an error code.
#pragma once

#include <windows.h>

#include <string>

// FormatMessage's text for code as the system gives it (with its line end); empty if it has none.
std::wstring SystemErrorText(DWORD code);
