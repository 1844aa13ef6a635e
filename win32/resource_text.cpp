#include "resource_text.h"

std::wstring LoadResourceText(UINT id, HINSTANCE module)
{
    // With a zero buffer size LoadString hands out a pointer to the resource text itself.
    const wchar_t* text = nullptr;
    const int length = LoadStringW(module != nullptr ? module : GetModuleHandleW(nullptr), id,
                                   reinterpret_cast<LPWSTR>(&text), 0);
    if (length <= 0 || text == nullptr)
        return std::wstring();
    return std::wstring(text, std::size_t(length));
}
