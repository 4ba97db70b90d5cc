#pragma once

#include <cstddef>
#include <string>

// DEL and the C1 controls, which a terminal obeys as it does C0: 0x80..0x9F of the meter's
// bytes become these.
constexpr bool IsDelOrC1(char32_t c) { return c >= 0x7F && c <= 0x9F; }
// Every character that steers a terminal rather than shows.
constexpr bool IsControlCharacter(char32_t c) { return c < 0x20 || IsDelOrC1(c); }

// Walks UTF-8 text: `on_char(code_point, first, length)` for each well-formed character (its
// bytes at text[first..first+length)), `on_byte(byte)` for each byte that begins none
// (stray continuation bytes, overlong forms, surrogates, truncated sequences).
template <typename OnChar, typename OnByte>
void WalkUtf8(const std::string& text, OnChar on_char, OnByte on_byte)
{
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        char32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        bool ok = length != 0 && i + length <= size;
        for (std::size_t k = 1; ok && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            ok = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        ok = ok && code >= kLeast[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        if (ok) {
            on_char(code, i, length);
            i += length;
        } else {
            on_byte(lead);
            ++i;
        }
    }
}
