/*
 * Formats bytes as rows of text, with line breaks only between rows, so the result has no trailing
 * newline and empty input gives an empty string.
 */
#include "demo/hex_dump.h"

#include <cstdio>

namespace {
constexpr std::size_t kRowSize = 16;
}  // namespace

std::string HexDump(std::span<const std::uint8_t> bytes)
{
    std::string text;
    // Only a capacity estimate: a full row takes 53 characters plus its line break.
    text.reserve(bytes.size() / kRowSize * 56);
    char cell[24];
    for (std::size_t row = 0; row < bytes.size(); row += kRowSize) {
        if (row > 0) text += '\n';
        std::snprintf(cell, sizeof cell, "%03zX:", row);
        text += cell;
        for (std::size_t i = row; i < row + kRowSize && i < bytes.size(); ++i) {
            if (i == row + kRowSize / 2) text += ' ';
            std::snprintf(cell, sizeof cell, " %02X", bytes[i]);
            text += cell;
        }
    }
    return text;
}
