// Digit field reading on arbitrary text: five fields cut from the input at each 0x01 byte, every
// pair of bytes one UTF-16 unit as the edit controls hold them. Besides the sanitizers' checks,
// reading must agree with a plain reference, and a frequency written into the fields must read
// back as itself.
#include "digit_entry.h"

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

namespace {

// atoi on the C locale's white space and digits, saturating at the 32-bit range.
int64_t ReferenceParse(const std::wstring& text)
{
    std::size_t i = text.find_first_not_of(L" \t\n\v\f\r");
    if (i == std::wstring::npos)
        return 0;
    int64_t sign = 1;
    if (text[i] == L'+' || text[i] == L'-')
        sign = text[i++] == L'-' ? -1 : 1;
    int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i)
        magnitude = std::min<int64_t>(magnitude * 10 + (text[i] - L'0'), int64_t(INT32_MAX) + 1);
    const int64_t value = sign * magnitude;
    return std::min<int64_t>(value, INT32_MAX);
}

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    std::array<std::wstring, DIGIT_FIELD_COUNT> fields;
    std::size_t field = 0;
    for (std::size_t i = 0; i + 1 < size && field < fields.size(); i += 2) {
        const wchar_t unit = wchar_t(data[i] | data[i + 1] << 8);
        if (unit == 0x01)
            ++field;
        else
            fields[field] += unit;
    }

    uint32_t composed = 0;
    for (const std::wstring& text : fields) {
        const int32_t number = ParseDigitField(text);
        Check(number == ReferenceParse(text));
        composed = uint32_t(number) + composed * 10u;
    }
    const int32_t value = ComposeDigitFields(fields);
    Check(value == int32_t(composed));

    // Whatever a frequency composes to, the fields that show it read back to it modulo 10^5.
    const auto numbers = SplitIntoDigitFields(value);
    std::array<std::wstring, DIGIT_FIELD_COUNT> shown;
    for (std::size_t i = 0; i < shown.size(); ++i)
        shown[i] = FormatDigitField(numbers[i]);
    Check(ComposeDigitFields(shown) == value % 100000);
    return 0;
}
