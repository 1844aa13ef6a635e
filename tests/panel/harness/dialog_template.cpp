#include "dialog_template.h"

namespace {

// The bytes of a dialog template, read in order; any read past the end marks the reading failed.
struct TemplateReader {
    TemplateReader(HMODULE exe, int templateId)
    {
        HRSRC found = FindResourceExW(exe, MAKEINTRESOURCEW(5), MAKEINTRESOURCEW(templateId),
                                      MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT));
        if (found) {
            data = static_cast<const BYTE*>(LockResource(LoadResource(exe, found)));
            size = SizeofResource(exe, found);
        }
        ok = data != nullptr;
    }
    WORD word()
    {
        if (at + 2 > size) {
            ok = false;
            return 0;
        }
        WORD value = WORD(data[at] | data[at + 1] << 8);
        at += 2;
        return value;
    }
    DWORD dword()
    {
        DWORD low = word();
        return low | DWORD(word()) << 16;
    }
    // A string, or an ordinal (0xFFFF and a number), which gives "".
    std::wstring nameOrOrdinal()
    {
        std::wstring text;
        WORD first = word();
        if (first == 0xFFFF)
            word();
        else
            for (; ok && first != 0; first = word())
                text += wchar_t(first);
        return text;
    }

    const BYTE* data = nullptr;
    size_t size = 0;
    size_t at = 0;
    bool ok = false;
};

}  // namespace

std::wstring TemplateCaption(HMODULE exe, int templateId)
{
    TemplateReader reader(exe, templateId);
    if (!reader.ok)
        return std::wstring();
    const bool extended = reader.size >= 4 && reader.data[0] == 1 && reader.data[1] == 0 && reader.data[2] == 0xFF &&
                          reader.data[3] == 0xFF;
    const size_t menuAt = extended ? 26 : 18;  // after the head: (version, signature, help id,) styles, count, place
    if (reader.size < menuAt)
        return std::wstring();
    reader.at = menuAt;
    reader.nameOrOrdinal();  // menu
    reader.nameOrOrdinal();  // class
    const std::wstring caption = reader.nameOrOrdinal();
    return reader.ok ? caption : std::wstring();
}

std::vector<TemplateItem> TemplateItems(HMODULE exe, int templateId)
{
    TemplateReader reader(exe, templateId);
    if (!reader.ok)
        return {};

    if (reader.word() != 1 || reader.word() != 0xFFFF)
        return {};
    reader.dword();  // help id
    reader.dword();  // extended style
    DWORD style = reader.dword();
    WORD count = reader.word();
    for (int i = 0; i < 4; ++i)  // x, y, cx, cy
        reader.word();
    reader.nameOrOrdinal();  // menu
    reader.nameOrOrdinal();  // class
    reader.nameOrOrdinal();  // caption
    if (style & (DS_SETFONT | DS_SHELLFONT)) {
        reader.word();           // point size
        reader.word();           // weight
        reader.word();           // italic, character set
        reader.nameOrOrdinal();  // typeface
    }
    std::vector<TemplateItem> items;
    for (WORD i = 0; i < count && reader.ok; ++i) {
        reader.at = (reader.at + 3) & ~size_t(3);
        reader.dword();  // help id
        reader.dword();  // extended style
        TemplateItem item{};
        item.style = reader.dword();
        for (int j = 0; j < 4; ++j)
            reader.word();
        item.id = reader.dword();
        reader.nameOrOrdinal();  // class
        item.text = reader.nameOrOrdinal();
        reader.at += reader.word();  // creation data
        items.push_back(item);
    }
    return reader.ok ? items : std::vector<TemplateItem>{};
}
