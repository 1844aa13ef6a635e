/*
 * Turns the command line into an AppOptions, or into an error line for the first mistake, filling
 * a local copy so that the caller's options change only when every argument was accepted.
 */
#include "sound_options.h"
#include "sound_renderer.h"
#include "texts.h"

namespace vmod {

namespace {

// A whole decimal number of at most 9 digits, or false.
bool ParseCount(const std::wstring& text, uint32_t* value)
{
    // Nine digits give at most 999,999,999, which fits the sum below and the int32_t that RateOk
    // takes.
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
    // Starts from the defaults, not from what the caller's options held; when a switch is
    // repeated, the last one wins.
    AppOptions parsed;
    for (size_t i = 0; i < arguments.size(); ++i) {
        std::wstring name = arguments[i];
        std::wstring value;
        bool hasValue = false;
        const size_t equals = name.find(L'=');
        // Splits at the first '=' only, so --record=a=b.wav keeps the path a=b.wav.
        if (name.rfind(L"--", 0) == 0 && equals != std::wstring::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
            hasValue = true;
        }
        if (name != L"--audio" && name != L"--record" && name != L"--rate") {
            *error = FormatText(IDS_UNKNOWN_ARGUMENT, {arguments[i]});
            return false;
        }
        if (!hasValue) {
            if (i + 1 >= arguments.size()) {
                *error = FormatText(IDS_NO_VALUE, {name});
                return false;
            }
            // Takes the next argument whatever it looks like, and steps past it so that the loop
            // does not read it as a switch.
            value = arguments[++i];
        }
        if (name == L"--audio") {
            if (value != L"on" && value != L"off") {
                *error = FormatText(IDS_AUDIO_VALUE, {value});
                return false;
            }
            parsed.audio = value == L"on";
        } else if (name == L"--record") {
            // Reached by "--record=" or an empty argument. An empty recordPath means no recording,
            // so accepting it would silently record nothing.
            if (value.empty()) {
                *error = LoadText(IDS_RECORD_VALUE);
                return false;
            }
            parsed.recordPath = value;
        } else {
            uint32_t rate = 0;
            if (!ParseCount(value, &rate) || !SoundRenderer::RateOk(int32_t(rate))) {  // at most 9 digits
                *error = FormatText(IDS_RATE_VALUE,
                                    {std::to_wstring(SOUND_MIN_RATE), std::to_wstring(SOUND_MAX_RATE), value});
                return false;
            }
            parsed.recordRate = rate;
        }
    }
    *options = parsed;
    return true;
}

std::wstring OptionsUsage()
{
    return FormatText(IDS_USAGE, {std::to_wstring(SOUND_MIN_RATE), std::to_wstring(SOUND_MAX_RATE),
                                  std::to_wstring(RECORD_RATE_DEFAULT)});
}

}  // namespace vmod
