// Reading and writing a channel's frequency as five digit fields, most significant first.
// Portable: no window system here, the panel hands over and takes back the field texts.
//
// A field may hold any text. It is read like atoi: leading white space, an optional sign, then
// decimal digits up to the first other character; no digits give 0. A number beyond the 32-bit
// range saturates. The fields compose as value = number + value * 10 for each field in turn,
// wrapping in 32-bit two's complement, so typed text can give a negative or wrapped frequency
// but never undefined behaviour.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

constexpr int DIGIT_FIELD_COUNT = 5;

// The number a field's text stands for. White space and digits are the C locale's: full-width
// digits, as an IME may type them, are other characters and read as 0.
int32_t ParseDigitField(std::wstring_view text);

// value = number + value * 10 in 32-bit two's complement.
int32_t AppendDigitField(int32_t value, int32_t number);

// The frequency that the five field texts compose to.
int32_t ComposeDigitFields(const std::array<std::wstring, DIGIT_FIELD_COUNT>& texts);

// The numbers the five fields show for value, most significant first: the last is value mod 10,
// the one before (value / 10) mod 10 and so on, dividing toward zero. Digits above the five
// fields are dropped; a negative value gives negative numbers.
std::array<int32_t, DIGIT_FIELD_COUNT> SplitIntoDigitFields(int32_t value);

// The text of a field showing number, as "%d" formats it.
std::wstring FormatDigitField(int32_t number);
