/*
 * Loads an executable as data, finds a string by id in its resources and expands the numbered
 * inserts. The module handle taken at construction serves the lookups until the destructor
 * releases it.
 */
#include "string_table.h"

#include <gtest/gtest.h>

ProgramTexts::ProgramTexts(const std::wstring& exe)
    : exe_(exe),
      image_(LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE))
{
}

ProgramTexts::~ProgramTexts()
{
    if (image_ != nullptr)
        FreeLibrary(image_);
}

std::wstring ProgramTexts::operator()(UINT id, std::initializer_list<std::wstring> inserts) const
{
    const wchar_t* text = nullptr;
    // A zero buffer size makes LoadStringW store a pointer to the resource text itself, which need
    // not be null-terminated, so the returned length bounds the copy.
    const int length = image_ != nullptr ? LoadStringW(image_, id, reinterpret_cast<wchar_t*>(&text), 0) : 0;
    if (length <= 0 || text == nullptr) {
        ADD_FAILURE() << "no string " << id << " in " << exe_;
        return std::wstring();
    }
    // The inserts are written out here, not with the program's own code, so a fault there shows.
    const std::wstring format(text, static_cast<std::size_t>(length));
    std::wstring result;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == L'%' && i + 1 < format.size()) {
            const wchar_t next = format[i + 1];
            // With one insert, %1 gives index 0 and is replaced, while %2 gives index 1 and stays
            // as written.
            const std::size_t index = static_cast<std::size_t>(next - L'1');
            if (next == L'%' || (next >= L'1' && next <= L'9' && index < inserts.size())) {
                result += next == L'%' ? std::wstring(L"%") : inserts.begin()[index];
                ++i;
                continue;
            }
        }
        result += format[i];
    }
    return result;
}
