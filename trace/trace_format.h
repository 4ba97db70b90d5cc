#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A trace as a user mails it: plain text, one line per report.
//
//   lm-updater-trace 1 lm-updater-cli 0.1.0 blanked
//   # comment lines
//   device 1 2e3c:af01 19                        a device object: number, USB IDs, report length
//   1532 > 00 03 00 ff … 15                      µs since the first line, sent, the bytes
//   1540 < 00 03 00 ff … 00 failed               fetched; a transfer that failed says so
//
// A report line belongs to the device named last. A byte left out is ".." or, in a reply,
// "==" when it was the same as the byte sent there, itself left out.
inline constexpr int kTraceFormat = 1;

enum class ByteMark : std::uint8_t { Kept, Blanked, BlankedAsSent };

struct TraceLine {
    enum class Kind { Device, Sent, Fetched };
    Kind kind = Kind::Sent;
    int line_number = 0;  // in the file, from 1

    // Device lines.
    int device = 0;
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::size_t report_length = 0;

    // Report lines.
    std::chrono::microseconds time{0};
    std::vector<std::uint8_t> bytes;  // a blanked byte holds 0
    std::vector<ByteMark> marks;      // one per byte
    bool ok = true;
};

// The first line: the format, the program that wrote it and whether bytes were left out.
std::string TraceHeader(const std::string& program, const std::string& version, bool blanked);
std::string FormatTraceLine(const TraceLine& line);
// "00 03 .. 15": the bytes as a report line shows them.
std::string FormatTraceBytes(const std::vector<std::uint8_t>& bytes, const std::vector<ByteMark>& marks);

struct ParsedTrace {
    std::vector<TraceLine> lines;  // devices and reports, comments left out
    std::string error;             // "line N: why"; empty when the whole text was read
};
ParsedTrace ParseTrace(const std::string& text);
