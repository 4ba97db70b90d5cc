/*
 * Turns trace lines into text and text back into trace lines. ParseTrace reads line by line: it
 * skips blank and comment lines, demands the header first, then hands each line to ParseDevice or
 * ParseReport, which fill a TraceLine or return the reason they refuse it. The first refusal ends
 * the parse. The Format functions write the same syntax, so a change to one side needs its match
 * on the other.
 */
#include "trace/trace_format.h"

#include <charconv>
#include <sstream>

namespace {

constexpr const char* kMagic = "lm-updater-trace";
constexpr const char* kFailed = "failed";
constexpr const char* kHex = "0123456789abcdef";

// Two lower-case digits with the leading zero kept: 0x0f gives "0f". ParseReport refuses a byte of
// any other width.
std::string Hex2(std::uint8_t b) { return {kHex[b >> 4], kHex[b & 15]}; }

std::vector<std::string> Words(const std::string& line)
{
    // Splitting on runs of whitespace means a blank line gives no words and extra spaces do no
    // harm.
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

template <typename Number>
bool ParseNumber(const std::string& text, Number& value, int base = 10)
{
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value, base);
    // The whole text must be the number: "12x" stops at the x and is refused, as is a value too
    // large for Number. The value may already have been overwritten when this returns false.
    return !text.empty() && error == std::errc{} && at == end;
}

std::string At(int line_number, const std::string& why) { return "line " + std::to_string(line_number) + ": " + why; }

// "device N VVVV:PPPP LEN"
std::optional<std::string> ParseDevice(const std::vector<std::string>& words, TraceLine& line)
{
    // The size and colon tests make both halves exactly four characters, so "2e3c:af01" splits
    // into 2e3c and af01 and each fits 16 bits. The word count is tested first because the
    // indexing relies on it.
    if (words.size() != 4 || words[2].size() != 9 || words[2][4] != ':')
        return "a device line is 'device NUMBER VENDOR:PRODUCT LENGTH'";
    if (!ParseNumber(words[1], line.device) || line.device < 1 ||
        !ParseNumber(words[2].substr(0, 4), line.vendor_id, 16) ||
        !ParseNumber(words[2].substr(5), line.product_id, 16) || !ParseNumber(words[3], line.report_length) ||
        line.report_length > 4096)
        return "a device line is 'device NUMBER VENDOR:PRODUCT LENGTH'";
    line.kind = TraceLine::Kind::Device;
    return std::nullopt;
}

// "TIME > BYTES... [failed]"
std::optional<std::string> ParseReport(const std::vector<std::string>& words, TraceLine& line)
{
    long long us = 0;
    if (words.size() < 2 || !ParseNumber(words[0], us) || us < 0 || (words[1] != ">" && words[1] != "<"))
        return "a report line is 'MICROSECONDS > BYTES' or 'MICROSECONDS < BYTES'";
    line.kind = words[1] == ">" ? TraceLine::Kind::Sent : TraceLine::Kind::Fetched;
    line.time = std::chrono::microseconds(us);
    std::size_t end = words.size();
    // The failed word is taken off the end before the bytes are read. A line such as "5 > failed"
    // then has no bytes left and is refused below.
    if (words.back() == kFailed) {
        line.ok = false;
        --end;
    }
    for (std::size_t i = 2; i < end; ++i) {
        const std::string& w = words[i];
        // In a sent line "==" falls through to the byte test and is refused, since there is no
        // earlier byte for it to refer to.
        if (w == ".." || (w == "==" && line.kind == TraceLine::Kind::Fetched)) {
            // The zero holds the place, so that index i stays the byte's position in the report;
            // only the mark tells it from a real 00.
            line.bytes.push_back(0);
            line.marks.push_back(w == ".." ? ByteMark::Blanked : ByteMark::BlankedAsSent);
            continue;
        }
        std::uint8_t b = 0;
        if (w.size() != 2 || !ParseNumber(w, b, 16)) return "'" + w + "' is not a byte (two hexadecimal digits)";
        line.bytes.push_back(b);
        line.marks.push_back(ByteMark::Kept);
    }
    if (line.bytes.empty()) return "a report line without bytes";
    return std::nullopt;
}

}  // namespace

std::string TraceHeader(const std::string& program, const std::string& version, bool blanked)
{
    // ParseTrace checks only the first two words, the magic and the format number; the rest of the
    // line and the # lines are for the reader.
    return std::string(kMagic) + " " + std::to_string(kTraceFormat) + " " + program + " " + version +
           (blanked ? " blanked" : " whole") +
           "\n# microseconds since the first report; > sent to the meter, < fetched from it"
           "\n# .. a byte left out (the meter's identity or calibration); == left out, the same as the byte sent there\n";
}

std::string FormatTraceBytes(const std::vector<std::uint8_t>& bytes, const std::vector<ByteMark>& marks)
{
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Bytes beyond the end of marks count as kept, so an empty marks vector prints every byte.
        const ByteMark mark = i < marks.size() ? marks[i] : ByteMark::Kept;
        if (i > 0) text += ' ';
        text += mark == ByteMark::Kept ? Hex2(bytes[i]) : mark == ByteMark::Blanked ? ".." : "==";
    }
    return text;
}

std::string FormatTraceLine(const TraceLine& line)
{
    if (line.kind == TraceLine::Kind::Device) {
        // Each ID is written high byte first, 0x2e3c as "2e" and "3c", which gives the four digits
        // ParseDevice requires.
        return "device " + std::to_string(line.device) + " " + Hex2(line.vendor_id >> 8) + Hex2(line.vendor_id & 0xFF) +
               ":" + Hex2(line.product_id >> 8) + Hex2(line.product_id & 0xFF) + " " +
               std::to_string(line.report_length) + "\n";
    }
    std::string text = std::to_string(line.time.count()) + (line.kind == TraceLine::Kind::Sent ? " > " : " < ") +
                       FormatTraceBytes(line.bytes, line.marks);
    if (!line.ok) text += std::string(" ") + kFailed;
    return text + "\n";
}

ParsedTrace ParseTrace(const std::string& text)
{
    ParsedTrace parsed;
    std::istringstream in(text);
    std::string raw;
    int number = 0;
    bool header = false;
    bool seen_device = false;
    while (std::getline(in, raw)) {
        ++number;
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();  // a trace that went through a mailer
        const std::vector<std::string> words = Words(raw);
        // Skipped lines have already been counted, so error messages give the line's true place in
        // the file.
        if (words.empty() || words[0].starts_with("#")) continue;
        if (!header) {
            int format = 0;
            if (words.size() < 2 || words[0] != kMagic || !ParseNumber(words[1], format)) {
                parsed.error = At(number, "not a trace of lm-updater (its first line begins with 'lm-updater-trace')");
                return parsed;
            }
            // The format is compared before anything else is read, because lines of another format
            // could be misread as valid ones.
            if (format != kTraceFormat) {
                parsed.error = At(number, "trace format " + words[1] + ", this program reads format " +
                                              std::to_string(kTraceFormat));
                return parsed;
            }
            header = true;
            continue;
        }
        TraceLine line;
        line.line_number = number;
        // Anything that does not begin with "device" is tried as a report, so a stray word gets
        // the report line's message.
        const std::optional<std::string> why = words[0] == "device" ? ParseDevice(words, line) : ParseReport(words, line);
        if (why) {
            // The lines read so far stay in the result beside the error, so a caller must look at
            // error before using them.
            parsed.error = At(number, *why);
            return parsed;
        }
        if (line.kind == TraceLine::Kind::Device) seen_device = true;
        else if (!seen_device) {
            parsed.error = At(number, "a report before any device line");
            return parsed;
        }
        parsed.lines.push_back(std::move(line));
    }
    // Reached when the text holds nothing but blank and comment lines. A header with nothing after
    // it is accepted and gives no lines.
    if (!header) parsed.error = "an empty file, not a trace";
    return parsed;
}
