/*
 * Turns the command-line arguments into an AppOptions and holds the usage text for when that
 * fails. ParseOptions goes through the arguments from left to right and checks each option's value
 * before storing it. Results gather in a local AppOptions that is copied out at the end, so after
 * a failure *options is as it was and *error tells what was wrong.
 */
#include "app_options.h"
#include "sound_renderer.h"

namespace vmod {

namespace {

// A whole decimal number of at most 9 digits, or false.
bool ParseCount(const std::wstring& text, uint32_t* value)
{
    // Nine digits reach at most 999999999, which fits in uint32_t, so the sum below cannot
    // overflow. An empty text has to fail here, or it would count as 0.
    if (text.empty() || text.size() > 9)
        return false;
    uint32_t result = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9')
            return false;
        result = result * 10 + uint32_t(c - L'0');
    }
    *value = result;
    return true;
}

}

bool ParseOptions(const std::vector<std::wstring>& arguments, AppOptions* options, std::wstring* error)
{
    AppOptions parsed;
    for (size_t i = 0; i < arguments.size(); ++i) {
        std::wstring name = arguments[i];
        std::wstring value;
        bool hasValue = false;
        const size_t equals = name.find(L'=');
        // The split is at the first equals sign, so a value may hold more of them:
        // --record=a=b.wav gives the value a=b.wav.
        if (name.rfind(L"--", 0) == 0 && equals != std::wstring::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
            hasValue = true;
        }
        if (name != L"--audio" && name != L"--record" && name != L"--rate") {
            *error = L"不明な引数です: " + arguments[i];
            return false;
        }
        if (!hasValue) {
            if (i + 1 >= arguments.size()) {
                *error = name + L" に値がありません。";
                return false;
            }
            // Stepping i here keeps the loop from reading the value as an option name.
            value = arguments[++i];
        }
        if (name == L"--audio") {
            if (value != L"on" && value != L"off") {
                *error = L"--audio には on か off を指定してください: " + value;
                return false;
            }
            parsed.audio = value == L"on";
        } else if (name == L"--record") {
            if (value.empty()) {
                *error = L"--record に録音するファイル名を指定してください。";
                return false;
            }
            parsed.recordPath = value;
        } else {
            uint32_t rate = 0;
            if (!ParseCount(value, &rate) || rate < uint32_t(SOUND_MIN_RATE) || rate > uint32_t(SOUND_MAX_RATE)) {
                *error = L"--rate には 8000 から 192000 までの整数を指定してください: " + value;
                return false;
            }
            parsed.recordRate = rate;
        }
    }
    *options = parsed;
    return true;
}

const wchar_t* OptionsUsage()
{
    return L"使い方: VirtualModule.exe [--audio on|off] [--record ファイル.wav] [--rate 8000..192000]\n"
           L"  --audio   既定の出力デバイスで両チャンネルを鳴らす (既定 on)\n"
           L"  --record  両チャンネルを WAV ファイルに録音する (起動から終了まで)\n"
           L"  --rate    録音のサンプルレート (既定 48000)";
}

}  // namespace vmod
