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
    DWORD dword() { DWORD low = word(); return low | DWORD(word()) << 16; }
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
    const size_t menuAt = extended ? 26 : 18;   // after the head: (version, signature, help id,) styles, count, place
    if (reader.size < menuAt)
        return std::wstring();
    reader.at = menuAt;
    reader.nameOrOrdinal();      // menu
    reader.nameOrOrdinal();      // class
    const std::wstring caption = reader.nameOrOrdinal();
    return reader.ok ? caption : std::wstring();
}

std::vector<TemplateItem> TemplateItems(HMODULE exe, int templateId)
{
    TemplateReader reader(exe, templateId);
    bool& ok = reader.ok;
    size_t& at = reader.at;
    auto word = [&] { return reader.word(); };
    auto dword = [&] { return reader.dword(); };
    auto nameOrOrdinal = [&] { return reader.nameOrOrdinal(); };
    if (!ok)
        return {};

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
        item.text = nameOrOrdinal();
        at += word();            // creation data
        items.push_back(item);
    }
    return ok ? items : std::vector<TemplateItem>{};
}
