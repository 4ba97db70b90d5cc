#pragma once

#include <cstdio>
#include <string>

#include "core/utf8_walk.h"

// JSON text of a UTF-8 string: quoted, with the characters JSON requires escaped, so a byte 0
// or a control character read from the meter cannot break the document. A byte that is not
// UTF-8 (a file name in another encoding) becomes \uDC80..\uDCFF, as a surrogate escape, so
// the document stays UTF-8 and the byte can still be told.
inline std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    const auto escape = [&](unsigned code) {
        char escaped[16];
        std::snprintf(escaped, sizeof escaped, "\\u%04X", code);
        out += escaped;
    };
    WalkUtf8(
        text,
        [&](char32_t c, std::size_t first, std::size_t length) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F)
                    escape(static_cast<unsigned>(c));
                else
                    out.append(text, first, length);
            }
        },
        [&](unsigned char byte) { escape(0xDC00u + byte); });
    return out + "\"";
}

inline std::string JsonBool(bool value) { return value ? "true" : "false"; }

// A number with enough digits to read back, without locale.
inline std::string JsonNumber(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}
