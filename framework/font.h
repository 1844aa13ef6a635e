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
    // Creates the font from lpLogFont as it stands (lfHeight in logical units). FALSE if the font
    // could not be created or the object already holds one.
    BOOL CreateFontIndirect(const LOGFONTW* lpLogFont);
    BOOL DeleteObject();
    // Takes ownership of hFont; FALSE (and nothing taken) if the object already holds a font.
    BOOL Attach(HFONT hFont);
    // Gives up ownership of the font held, which the caller then deletes.
    HFONT Detach();

    operator HFONT() const { return m_hObject; }

    HFONT m_hObject = nullptr;
};
