#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The number in a short text read from the meter, by the usual text-to-integer rules:
// leading blanks, one sign, '$', 'x', 'X', "0x" or "0X" for hexadecimal; a character of
// code 0 ends the text. Empty text, stray characters or more than 32 bits: no number.
std::optional<std::int32_t> ParseVersionNumber(std::string_view text);
