/*
 * Reads a signed 32-bit number from text in one pass: cut at the first zero byte, skip spaces,
 * take a sign, choose the base from a prefix, then gather digits to the end.
 */
#include "connection/version_number.h"

std::optional<std::int32_t> ParseVersionNumber(std::string_view text)
{
    if (const auto end = text.find('\0'); end != std::string_view::npos) text = text.substr(0, end);

    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;

    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';

    unsigned base = 10;
    if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }

    // Nothing is left after the blanks, sign or prefix: "", "-" and "0x" all end here.
    if (i == text.size()) return std::nullopt;
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        unsigned digit;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else return std::nullopt;
        value = value * base + digit;
        // Checked after each digit, so the 64-bit value cannot overflow before it is refused.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }

    if (base == 10) {
        // Decimal must fit a signed 32-bit number; hexadecimal may use all 32 bits.
        if (value > (negative ? 0x80000000ull : 0x7FFFFFFFull)) return std::nullopt;
        const auto signed_value = static_cast<std::int64_t>(value);
        return static_cast<std::int32_t>(negative ? -signed_value : signed_value);
    }
    // Subtracting unsigned wraps instead of overflowing: "$FFFFFFFF" and "-$1" both give -1.
    const auto bits = static_cast<std::uint32_t>(value);
    return static_cast<std::int32_t>(negative ? 0u - bits : bits);
}
