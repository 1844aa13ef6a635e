// VirtualModule.exe's command line:
//   --audio on|off     play both outputs on the default output device (default on)
//   --record FILE.wav  write both outputs to a WAV file from start to exit
//   --rate N           the recording's frames per second, 8,000..192,000 (default 48,000)
// Each switch also takes its value after '=' (--audio=off).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vmod {

constexpr uint32_t RECORD_RATE_DEFAULT = 48000;

struct AppOptions {
    bool audio = true;
    std::wstring recordPath;  // empty: no recording
    uint32_t recordRate = RECORD_RATE_DEFAULT;
};

// Reads the arguments after the program's name. False on a mistake, with one Japanese line that
// names it in error.
bool ParseOptions(const std::vector<std::wstring>& arguments, AppOptions* options, std::wstring* error);

// How to use the switches, in Japanese, for a message box.
std::wstring OptionsUsage();

}  // namespace vmod
