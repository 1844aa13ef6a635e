/*
 * Converts between digit field texts and one 32-bit value. Reading parses each field by itself and
 * folds the numbers together from the most significant on; showing peels decimal digits off the
 * value, last field first. No state is kept between calls.
 */
#include "digit_entry.h"

#include <cstddef>

namespace {

bool IsFieldSpace(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

// The digit's value, or -1 for any other character.
int DigitValue(wchar_t c)
{
    return c >= L'0' && c <= L'9' ? c - L'0' : -1;
}

}

int32_t ParseDigitField(std::wstring_view text)
{
    std::size_t i = 0;
    while (i < text.size() && IsFieldSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) {
        negative = text[i] == L'-';
        ++i;
    }
    // Magnitude in 64 bits, held just past the 32-bit range once it gets there.
    constexpr int64_t ceiling = int64_t(INT32_MAX) + 1;
    int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const int digit = DigitValue(text[i]);
        if (digit < 0)
            break;
        // Tested before multiplying, so the largest step is 2147483647 followed by a 9, giving
        // 21474836479, which fits 64 bits; later digits then change nothing.
        if (magnitude < ceiling)
            magnitude = magnitude * 10 + digit;
    }
    if (magnitude > ceiling)
        magnitude = ceiling;
    if (negative)
        return static_cast<int32_t>(-magnitude);  // -2^31 at most
    return magnitude > INT32_MAX ? INT32_MAX : static_cast<int32_t>(magnitude);
}

int32_t AppendDigitField(int32_t value, int32_t number)
{
    // Unsigned arithmetic wraps by definition, where signed overflow would be undefined.
    const uint32_t wrapped = static_cast<uint32_t>(number) + static_cast<uint32_t>(value) * 10u;
    return static_cast<int32_t>(wrapped);
}

int32_t ComposeDigitFields(const std::array<std::wstring, DIGIT_FIELD_COUNT>& texts)
{
    int32_t value = 0;
    // A field above 9 carries into the places before it: 0, 0, 0, 12, 3 gives 123.
    for (const std::wstring& text : texts)
        value = AppendDigitField(value, ParseDigitField(text));
    return value;
}

std::array<int32_t, DIGIT_FIELD_COUNT> SplitIntoDigitFields(int32_t value)
{
    std::array<int32_t, DIGIT_FIELD_COUNT> numbers{};
    for (int field = DIGIT_FIELD_COUNT - 1; field >= 0; --field) {
        // The remainder takes the value's sign: -12 gives 0, 0, 0, -1, -2, which composes back to
        // -12.
        numbers[static_cast<std::size_t>(field)] = value % 10;
        value /= 10;
    }
    return numbers;
}

std::wstring FormatDigitField(int32_t number)
{
    return std::to_wstring(number);
}
