/*
 * Compares an icon with given pixels by drawing it over black and over white and counting
 * differences only where both drawings agree. ProgramIcon loads an icon from a program file, and
 * DrawnIcon renders one into memory for MatchIcon.
 */
#include "icon_match.h"

#include "resource.h"

#include <algorithm>

std::vector<uint32_t> DrawnIcon(HICON icon, int size, uint32_t background)
{
    std::vector<uint32_t> pixels;
    BITMAPINFO info{};
    // The negative height makes the rows run top-down, so pixel (x, y) is at y * size + x.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), size, -size, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (dc && bitmap) {
        HGDIOBJ old = SelectObject(dc, bitmap);
        std::fill_n(static_cast<uint32_t*>(bits), size * size, background);
        if (DrawIconEx(dc, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL)) {
            // GDI may batch drawing, so it is flushed before the bitmap's memory is read directly.
            GdiFlush();
            pixels.assign(static_cast<uint32_t*>(bits), static_cast<uint32_t*>(bits) + size * size);
        }
        SelectObject(dc, old);
    }
    if (bitmap)
        DeleteObject(bitmap);
    if (dc)
        DeleteDC(dc);
    return pixels;
}

HICON ProgramIcon(const std::wstring& exe, int size)
{
    HMODULE file = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (file == nullptr)
        return nullptr;
    // Loaded without LR_SHARED, so the caller has to release the icon with DestroyIcon.
    HICON icon = static_cast<HICON>(LoadImageW(file, MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON, size, size, 0));
    FreeLibrary(file);
    return icon;
}

IconMatch MatchIcon(HICON icon, int size, const std::vector<uint32_t>& seen)
{
    IconMatch match;
    const std::vector<uint32_t> overBlack = DrawnIcon(icon, size, 0x000000), overWhite = DrawnIcon(icon, size, 0xFFFFFF);
    // A failed drawing or a wrong pixel count gives -1, which counting cannot.
    if (overBlack.size() != size_t(size * size) || overWhite.size() != overBlack.size() || seen.size() != overBlack.size())
        return {0, -1};
    for (size_t i = 0; i < overBlack.size(); ++i) {
        // A fully transparent pixel reads 0x000000, then 0xFFFFFF, and is skipped.
        if ((overBlack[i] & 0xFFFFFF) != (overWhite[i] & 0xFFFFFF))
            continue;
        ++match.opaque;
        // seen is not masked here, so its top bytes must be 0.
        match.differing += (overBlack[i] & 0xFFFFFF) != seen[i];
    }
    return match;
}
