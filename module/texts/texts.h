// The program's texts, from the string table of the executable it runs in (VirtualModule.rc;
// the test programs link the same table).
#pragma once

#include "module_resource.h"

#include <windows.h>

#include <initializer_list>
#include <string>

namespace vmod {

// String resource id; empty if there is none.
std::wstring LoadText(UINT id);

// String resource id with %1..%9 replaced by the inserts in that order and %% by %; a number
// without an insert is left as written.
std::wstring FormatText(UINT id, std::initializer_list<std::wstring> inserts);

// A whole number with its thousands grouped: 1234567 -> "1,234,567".
std::wstring Grouped(long long value);

// A message box captioned IDS_MODULE_CAPTION showing string resource id, formatted with the
// inserts; returns the button chosen.
int ShowMessage(HWND owner, UINT id, UINT type, std::initializer_list<std::wstring> inserts = {});

}  // namespace vmod
