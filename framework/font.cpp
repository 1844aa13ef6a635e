/*
 * Creates, adopts and releases the one GDI font an object owns. Creating and attaching refuse
 * while a font is held, so DeleteObject or Detach has to come first; otherwise the held handle
 * would be lost.
 */
#include "font.h"

#include <cstdlib>

BOOL CFont::CreatePointFontIndirect(const LOGFONTW* lpLogFont, HDC hDC)
{
    if (lpLogFont == nullptr || m_hObject != nullptr)
        return FALSE;
    HDC dc = hDC != nullptr ? hDC : ::GetDC(nullptr);
    if (dc == nullptr)
        return FALSE;

    // Tenths of a point to device pixels, then to the DC's logical units.
    LOGFONTW logFont = *lpLogFont;
    // A height of 120, or 12 points, at 96 dots per inch gives 96 * 120 / 720 = 16 pixels.
    POINT size = {0, ::MulDiv(::GetDeviceCaps(dc, LOGPIXELSY), logFont.lfHeight, 720)};
    POINT origin = {0, 0};
    ::DPtoLP(dc, &size, 1);
    ::DPtoLP(dc, &origin, 1);
    // Subtracting the converted origin leaves a pure length, whatever offset the DC's mapping has.
    logFont.lfHeight = -std::abs(size.y - origin.y);  // negative: the em height, as a point size means

    if (hDC == nullptr)
        ::ReleaseDC(nullptr, dc);
    return CreateFontIndirect(&logFont);
}

BOOL CFont::CreateFontIndirect(const LOGFONTW* lpLogFont)
{
    if (lpLogFont == nullptr || m_hObject != nullptr)
        return FALSE;
    m_hObject = ::CreateFontIndirectW(lpLogFont);
    return m_hObject != nullptr;
}

BOOL CFont::Attach(HFONT hFont)
{
    if (hFont == nullptr || m_hObject != nullptr)
        return FALSE;
    m_hObject = hFont;
    return TRUE;
}

HFONT CFont::Detach()
{
    const HFONT font = m_hObject;
    m_hObject = nullptr;
    return font;
}

BOOL CFont::DeleteObject()
{
    if (m_hObject == nullptr)
        return FALSE;
    const BOOL deleted = ::DeleteObject(m_hObject);
    m_hObject = nullptr;
    return deleted;
}
