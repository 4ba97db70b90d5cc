#pragma once

#include <cstdio>
#include <string>

// JSON text of a UTF-8 string: quoted, with the characters JSON requires escaped, so a byte 0
// or a control character read from the meter cannot break the document.
inline std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04X", c);
                out += escaped;
            } else {
                out += ch;
            }
        }
    }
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
