#include "module_texts.h"

#include <gtest/gtest.h>

namespace {

HMODULE ModuleImage()
{
    static const HMODULE image = [] {
        std::wstring path(MAX_PATH, L'\0');
        path.resize(GetModuleFileNameW(nullptr, &path[0], DWORD(path.size())));
        path.resize(path.find_last_of(L"\\/") + 1);
        path += L"VirtualModule.exe";
        return LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    }();
    return image;
}

}  // namespace

std::wstring ModuleText(UINT id, std::initializer_list<std::wstring> inserts)
{
    const wchar_t* text = nullptr;
    const HMODULE image = ModuleImage();
    const int length = image != nullptr ? LoadStringW(image, id, reinterpret_cast<wchar_t*>(&text), 0) : 0;
    if (length <= 0 || text == nullptr) {
        ADD_FAILURE() << "no string " << id << " in VirtualModule.exe beside the test";
        return std::wstring();
    }
    // The inserts are written out here, not with the program's own code, so a fault there shows.
    const std::wstring format(text, size_t(length));
    std::wstring result;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == L'%' && i + 1 < format.size()) {
            const wchar_t next = format[i + 1];
            const size_t index = size_t(next - L'1');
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
