/*
 * Reads strings from the running executable's resources, fills in their inserts and shows them in
 * message boxes.
 */
#include "texts.h"

#include "text_inserts.h"

namespace vmod {

std::wstring LoadText(UINT id)
{
    // With a zero buffer size LoadString hands out a pointer to the resource text itself.
    const wchar_t* text = nullptr;
    const int length = LoadStringW(GetModuleHandleW(nullptr), id, reinterpret_cast<LPWSTR>(&text), 0);
    if (length <= 0 || text == nullptr)
        return std::wstring();
    // The resource text need not end in a null, so the length must be passed.
    return std::wstring(text, size_t(length));
}

std::wstring FormatText(UINT id, std::initializer_list<std::wstring> inserts)
{
    return FillInserts(LoadText(id), inserts);
}

std::wstring Grouped(long long value)
{
    std::wstring digits = std::to_wstring(value < 0 ? -value : value);
    // Works from the right: 1234567 becomes 1234,567, then 1,234,567. The sign is added afterwards
    // so it never counts as a digit.
    for (int i = int(digits.size()) - 3; i > 0; i -= 3)
        digits.insert(size_t(i), L",");
    return value < 0 ? L"-" + digits : digits;
}

int ShowMessage(HWND owner, UINT id, UINT type, std::initializer_list<std::wstring> inserts)
{
    return MessageBoxW(owner, FormatText(id, inserts).c_str(), LoadText(IDS_MODULE_CAPTION).c_str(), type);
}

}  // namespace vmod
