// The texts of VirtualModule.exe's string table, read from the executable beside the test
// program loaded as a data file, so that a test expects what the program shows without a copy.
#pragma once

#include "module_resource.h"

#include <windows.h>

#include <initializer_list>
#include <string>

// String id with %1..%9 replaced by the inserts; adds a test failure and gives "" when the
// program has no such string.
std::wstring ModuleText(UINT id, std::initializer_list<std::wstring> inserts = {});
