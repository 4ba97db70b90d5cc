#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/utf8_walk.h"

// JSON text of a UTF-8 string: quoted, with the characters JSON requires escaped, so a byte 0
// or a control character read from the meter cannot break the document; DEL and the C1
// controls too, which JSON allows as they are, so that the history file or --json's output
// shown on a terminal cannot steer it. A byte that is not UTF-8 (a file name in another
// encoding) becomes \uDC80..\uDCFF, as a surrogate escape, so the document stays UTF-8 and
// the byte can still be told.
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
                if (IsControlCharacter(c))
                    escape(static_cast<unsigned>(c));
                else
                    out.append(text, first, length);
            }
        },
        [&](unsigned char byte) { escape(0xDC00u + byte); });
    return out + "\"";
}

// A JSON document read as it was written (a history line of an earlier version), with DEL and
// the C1 controls escaped as JsonString escapes them: valid JSON holds them only inside
// strings, where the escape means the same character.
inline std::string JsonControlsEscaped(const std::string& json)
{
    std::string out;
    WalkUtf8(
        json,
        [&](char32_t c, std::size_t first, std::size_t length) {
            if (IsDelOrC1(c)) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
                out += escaped;
            } else {
                out.append(json, first, length);
            }
        },
        [&](unsigned char byte) { out += static_cast<char>(byte); });
    return out;
}

inline std::string JsonBool(bool value) { return value ? "true" : "false"; }

// A number with enough digits to read back, without locale.
inline std::string JsonNumber(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// A JSON value as read back: what the history needs of a document, not a general library.
struct JsonValue {
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string text;  // a string, as UTF-8; a number, as written
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members;

    // The member `key` of an object; null for anything else, or a missing key.
    const JsonValue* Member(const std::string& key) const;
};

// Reads one whole JSON document (RFC 8259, surrounding white space allowed); nullopt when the
// text is not exactly that, or is not UTF-8, or nests deeper than `max_depth`. A \u escape
// of a lone surrogate (the writer's \uDC80..\uDCFF for a byte that was not UTF-8) comes back
// as that byte.
std::optional<JsonValue> ParseJson(const std::string& text, int max_depth = 32);
