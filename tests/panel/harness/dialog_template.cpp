#include "dialog_template.h"

std::vector<TemplateItem> TemplateItems(HMODULE exe, int templateId)
{
    HRSRC found = FindResourceExW(exe, MAKEINTRESOURCEW(5), MAKEINTRESOURCEW(templateId),
                                  MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT));
    if (!found)
        return {};
    const auto* data = static_cast<const BYTE*>(LockResource(LoadResource(exe, found)));
    const size_t size = SizeofResource(exe, found);
    size_t at = 0;
    bool ok = data != nullptr;
    auto word = [&]() -> WORD {
        if (at + 2 > size) {
            ok = false;
            return 0;
        }
        WORD value = WORD(data[at] | data[at + 1] << 8);
        at += 2;
        return value;
    };
    auto dword = [&]() -> DWORD { DWORD low = word(); return low | DWORD(word()) << 16; };
    auto nameOrOrdinal = [&]() {
        WORD first = word();
        if (first == 0xFFFF)
            word();
        else
            while (ok && first != 0)
                first = word();
    };

    if (word() != 1 || word() != 0xFFFF)
        return {};
    dword();                     // help id
    dword();                     // extended style
    DWORD style = dword();
    WORD count = word();
    for (int i = 0; i < 4; ++i)  // x, y, cx, cy
        word();
    nameOrOrdinal();             // menu
    nameOrOrdinal();             // class
    nameOrOrdinal();             // caption
    if (style & (DS_SETFONT | DS_SHELLFONT)) {
        word();                  // point size
        word();                  // weight
        word();                  // italic, character set
        nameOrOrdinal();         // typeface
    }
    std::vector<TemplateItem> items;
    for (WORD i = 0; i < count && ok; ++i) {
        at = (at + 3) & ~size_t(3);
        dword();                 // help id
        dword();                 // extended style
        TemplateItem item{};
        item.style = dword();
        for (int j = 0; j < 4; ++j)
            word();
        item.id = dword();
        nameOrOrdinal();         // class
        nameOrOrdinal();         // text
        at += word();            // creation data
        items.push_back(item);
    }
    return ok ? items : std::vector<TemplateItem>{};
}
