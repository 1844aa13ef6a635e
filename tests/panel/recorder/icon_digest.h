// A digest of an icon's look: its pixels drawn at size x size over grey, hashed (FNV-1a). Two
// processes on the same system draw the same icon alike, so equal digests mean the same picture.
#pragma once

#include <windows.h>

#include <cstdint>

inline uint64_t IconDigest(HICON icon, int size)
{
    if (icon == nullptr || size <= 0)
        return 0;
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), size, -size, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    uint64_t digest = 0;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = dc ? CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    if (bitmap) {
        HGDIOBJ old = SelectObject(dc, bitmap);
        auto* pixels = static_cast<uint32_t*>(bits);
        for (int i = 0; i < size * size; ++i)
            pixels[i] = 0x808080;
        if (DrawIconEx(dc, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL)) {
            GdiFlush();
            digest = 14695981039346656037ull;
            for (int i = 0; i < size * size; ++i) {
                digest ^= pixels[i] & 0xFFFFFF;
                digest *= 1099511628211ull;
            }
        }
        SelectObject(dc, old);
        DeleteObject(bitmap);
    }
    if (dc)
        DeleteDC(dc);
    return digest;
}
