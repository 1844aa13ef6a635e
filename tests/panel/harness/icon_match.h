// Icons drawn here and compared with what another process showed on the screen.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// An icon's pixels (0x00RRGGBB) as DrawIconEx draws it at size x size over a background colour.
std::vector<uint32_t> DrawnIcon(HICON icon, int size, uint32_t background);

// The program's own icon, IDR_MAINFRAME, read from its file at the given size.
HICON ProgramIcon(const std::wstring& exe, int size);

// How many pixels of the icon that are opaque (the same over black and over white) differ from
// the pixels given, and how many opaque ones there are.
struct IconMatch {
    int opaque = 0;
    int differing = 0;
};
IconMatch MatchIcon(HICON icon, int size, const std::vector<uint32_t>& seen);
