/*
 * Walks the text once and builds a copy in which well-formed printable characters keep their bytes
 * and the rest become escapes.
 */
#include "core/printable_text.h"

#include <cstdio>

#include "core/utf8_walk.h"

std::string Printable(const std::string& text)
{
    std::string out;
    const auto escape = [&](unsigned code) {
        char escaped[16];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", code);
        out += escaped;
    };
    WalkUtf8(
        text,
        [&](char32_t c, std::size_t first, std::size_t length) {
            // U+0085, stored as the bytes C2 85, becomes one \x85, not two escapes.
            if (IsControlCharacter(c))
                escape(static_cast<unsigned>(c));
            else
                out.append(text, first, length);
        },
        [&](unsigned char byte) { escape(byte); });
    return out;
}
