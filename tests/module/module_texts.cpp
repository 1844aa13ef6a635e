/*
 * Looks up strings in the program's table, loaded once, on the first ModuleText call.
 */
#include "module_texts.h"

#include "string_table.h"

namespace {

std::wstring BesideThisProgram(const wchar_t* name)
{
    std::wstring path(MAX_PATH, L'\0');
    path.resize(GetModuleFileNameW(nullptr, &path[0], DWORD(path.size())));
    path.resize(path.find_last_of(L"\\/") + 1);
    return path + name;
}

}  // namespace

std::wstring ModuleText(UINT id, std::initializer_list<std::wstring> inserts)
{
    static const ProgramTexts texts(BesideThisProgram(L"VirtualModule.exe"));
    return texts(id, inserts);
}
