/*
 * Reads JSON by recursive descent: Document asks Value for one value, Value chooses a method by
 * the next character, and Object and Array call Value again for what they hold. The methods share
 * one position, which moves forward as text is accepted. The first false ends the whole parse, and
 * Document then drops the partly filled value. Strings are checked as UTF-8 while they are copied,
 * so the text needs no check beforehand.
 */
#include "core/json.h"

#include <charconv>
#include <string_view>
#include <system_error>

#include "core/decimal_number.h"

namespace {

// Reads a number the grammar accepted. An out-of-range one is still a number; it leaves
// `number` as it was. from_chars has no locale at all (strtod reads the C locale's form only
// where the program never sets another locale).
bool ReadNumber(const std::string& text, double& number)
{
    const auto [end, error] = DecimalFromChars(text.data(), text.data() + text.size(), number);
    return error == std::errc{} || error == std::errc::result_out_of_range;
}

class Parser {
public:
    // Keeps a reference to the text, which must outlive the parser.
    Parser(const std::string& text, int max_depth) : text_(text), max_depth_(max_depth) {}

    std::optional<JsonValue> Document()
    {
        JsonValue value;
        SkipSpace();
        if (!Value(value, 0)) return std::nullopt;
        SkipSpace();
        // Anything after the value refuses the document, which also catches leftovers such as the
        // x in "truex".
        if (pos_ != text_.size()) return std::nullopt;
        return value;
    }

private:
    bool AtEnd() const { return pos_ >= text_.size(); }
    // At the end this gives a zero character, which begins no token, so callers can test for the
    // character they want without asking for the end first.
    char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }

    void SkipSpace()
    {
        while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) ++pos_;
    }

    bool Literal(const char* word)
    {
        const std::string_view w(word);
        if (text_.compare(pos_, w.size(), w) != 0) return false;
        pos_ += w.size();
        return true;
    }

    bool Value(JsonValue& out, int depth)
    {
        // Bounds the recursion, and so the stack. The outermost value has depth 0: with max_depth
        // 1, [[]] is read but [[1]] is refused.
        if (depth > max_depth_) return false;
        switch (Peek()) {
        case '{': return Object(out, depth);
        case '[': return Array(out, depth);
        case '"': out.kind = JsonValue::Kind::String; return String(out.text);
        case 't': out.kind = JsonValue::Kind::Bool; out.boolean = true; return Literal("true");
        case 'f': out.kind = JsonValue::Kind::Bool; out.boolean = false; return Literal("false");
        case 'n': out.kind = JsonValue::Kind::Null; return Literal("null");
        default: return Number(out);
        }
    }

    bool Object(JsonValue& out, int depth)
    {
        out.kind = JsonValue::Kind::Object;
        ++pos_;
        SkipSpace();
        if (Peek() == '}') {
            ++pos_;
            return true;
        }
        for (;;) {
            std::string key;
            SkipSpace();
            if (Peek() != '"' || !String(key)) return false;
            SkipSpace();
            if (Peek() != ':') return false;
            ++pos_;
            SkipSpace();
            JsonValue member;
            if (!Value(member, depth + 1)) return false;
            out.members[key] = std::move(member);  // a repeated key: the last one counts
            SkipSpace();
            // After a comma the loop demands another key, so {"a":1,} is refused.
            if (Peek() == ',') {
                ++pos_;
                continue;
            }
            if (Peek() != '}') return false;
            ++pos_;
            return true;
        }
    }

    bool Array(JsonValue& out, int depth)
    {
        out.kind = JsonValue::Kind::Array;
        ++pos_;
        SkipSpace();
        if (Peek() == ']') {
            ++pos_;
            return true;
        }
        for (;;) {
            SkipSpace();
            JsonValue item;
            if (!Value(item, depth + 1)) return false;
            out.items.push_back(std::move(item));
            SkipSpace();
            // After a comma Value must find an item; a closing bracket there falls to Number and
            // fails, so [1,] is refused.
            if (Peek() == ',') {
                ++pos_;
                continue;
            }
            if (Peek() != ']') return false;
            ++pos_;
            return true;
        }
    }

    bool Number(JsonValue& out)
    {
        const std::size_t first = pos_;
        const auto digits = [&] {
            const std::size_t start = pos_;
            while (!AtEnd() && Peek() >= '0' && Peek() <= '9') ++pos_;
            return pos_ > start;
        };
        if (Peek() == '-') ++pos_;
        // A leading zero stands alone: in "01" the number ends after the 0, and the caller refuses
        // the 1 that follows.
        if (Peek() == '0') ++pos_;
        else if (!digits()) return false;
        if (Peek() == '.') {
            ++pos_;
            if (!digits()) return false;
        }
        if (Peek() == 'e' || Peek() == 'E') {
            ++pos_;
            if (Peek() == '+' || Peek() == '-') ++pos_;
            if (!digits()) return false;
        }
        out.kind = JsonValue::Kind::Number;
        out.text = text_.substr(first, pos_ - first);
        return ReadNumber(out.text, out.number);
    }

    bool Hex4(unsigned& code)
    {
        if (pos_ + 4 > text_.size()) return false;
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[pos_++];
            code <<= 4;
            if (c >= '0' && c <= '9') code |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') code |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') code |= static_cast<unsigned>(c - 'A' + 10);
            else return false;
        }
        return true;
    }

    // Writes one code point in one to four bytes: 0xE9 becomes C3 A9. It does not check its
    // argument; Escape must keep surrogates away from it.
    static void AppendUtf8(std::string& out, char32_t c)
    {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }

    bool Escape(std::string& out)
    {
        const char c = Peek();
        ++pos_;
        switch (c) {
        case '"': out += '"'; return true;
        case '\\': out += '\\'; return true;
        case '/': out += '/'; return true;
        case 'b': out += '\b'; return true;
        case 'f': out += '\f'; return true;
        case 'n': out += '\n'; return true;
        case 'r': out += '\r'; return true;
        case 't': out += '\t'; return true;
        case 'u': break;
        default: return false;
        }
        unsigned code = 0;
        if (!Hex4(code)) return false;
        if (code >= 0xD800 && code <= 0xDBFF && text_.compare(pos_, 2, "\\u") == 0) {
            const std::size_t back = pos_;
            pos_ += 2;
            unsigned low = 0;
            if (Hex4(low) && low >= 0xDC00 && low <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00));
                return true;
            }
            pos_ = back;
        }
        if (code >= 0xDC80 && code <= 0xDCFF) {
            out += static_cast<char>(code - 0xDC00);  // the writer's escape of a byte
            return true;
        }
        // Left here are a high surrogate without its low half and a low one outside the byte
        // range; neither stands for a character or a byte.
        if (code >= 0xD800 && code <= 0xDFFF) return false;
        AppendUtf8(out, code);
        return true;
    }

    // Appends to `out`, so callers pass an empty string. The position must be at the opening
    // quote.
    bool String(std::string& out)
    {
        ++pos_;  // the opening quote
        // Start of the stretch not yet copied, which is checked and added whole at an escape or
        // the closing quote. Looking byte by byte is enough, since the bytes of a longer UTF-8
        // sequence are all 0x80 or above and cannot look like a quote or backslash.
        std::size_t run = pos_;
        while (!AtEnd()) {
            // Unsigned, since a signed char of 0x80 or above would be negative and be refused as a
            // control character below.
            const auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') {
                if (!Utf8(run, pos_, out)) return false;
                ++pos_;
                return true;
            }
            if (c < 0x20) return false;
            if (c == '\\') {
                if (!Utf8(run, pos_, out)) return false;
                ++pos_;
                if (AtEnd() || !Escape(out)) return false;
                run = pos_;
                continue;
            }
            ++pos_;
        }
        return false;
    }

    // Appends text_[first, last) when it is well-formed UTF-8.
    bool Utf8(std::size_t first, std::size_t last, std::string& out) const
    {
        const std::string part = text_.substr(first, last - first);
        bool ok = true;
        // The second callback receives bytes that are not part of well-formed UTF-8; a single one
        // refuses the stretch, and nothing of it is added.
        WalkUtf8(part, [](char32_t, std::size_t, std::size_t) {}, [&](unsigned char) { ok = false; });
        if (ok) out += part;
        return ok;
    }

    const std::string& text_;
    int max_depth_;
    std::size_t pos_ = 0;
};

}  // namespace

// The pointer leads into this value's own map, so it is good only while the value lives and the
// member stays in it.
const JsonValue* JsonValue::Member(const std::string& key) const
{
    if (kind != Kind::Object) return nullptr;
    const auto it = members.find(key);
    return it == members.end() ? nullptr : &it->second;
}

std::optional<JsonValue> ParseJson(const std::string& text, int max_depth)
{
    return Parser(text, max_depth).Document();
}
