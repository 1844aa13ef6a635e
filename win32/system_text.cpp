/*
 * Has the system allocate and format the message, then copies it into a string and frees the
 * buffer.
 */
#include "system_text.h"

std::wstring SystemErrorText(DWORD code)
{
    wchar_t* buffer = nullptr;
    // No arguments are passed, so placeholders such as %1 must stay unexpanded.
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::wstring text = length > 0 && buffer != nullptr ? std::wstring(buffer, length) : std::wstring();
    if (buffer != nullptr)
        LocalFree(buffer);
    return text;
}
