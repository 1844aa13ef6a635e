// Texts from a program's string table.
#pragma once

#include <windows.h>

#include <string>

// String resource id of module (the program's own for nullptr); empty if there is none.
std::wstring LoadResourceText(UINT id, HINSTANCE module = nullptr);
