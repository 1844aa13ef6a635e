// A GDI font owned by the object: deleted when the object goes.
#pragma once

#include <windows.h>

class CFont {
public:
    CFont() = default;
    ~CFont() { DeleteObject(); }

    CFont(const CFont&) = delete;
    CFont& operator=(const CFont&) = delete;

    // Creates the font from lpLogFont with lfHeight read as tenths of a point, scaled to the
    // vertical resolution of hDC (of the screen when hDC is null). FALSE if the font could not be
    // created or the object already holds one.
    BOOL CreatePointFontIndirect(const LOGFONTW* lpLogFont, HDC hDC = nullptr);
    BOOL DeleteObject();

    operator HFONT() const { return m_hObject; }

    HFONT m_hObject = nullptr;
};
