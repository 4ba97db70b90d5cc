#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "device/private_bytes.h"
#include "trace/trace_format.h"

// Which bytes of one device's reports a trace leaves out, report after report in the order
// they went. Beside the bytes of the identity and the calibration themselves (device/private_bytes.h):
// a reply byte a private command did not send back unchanged (the meter may say more than
// the protocol tells), a reply byte at a place the command's own byte was left out, and a byte
// of a later command that is still the one left out there: a read-back stays in the program's
// report buffer and goes out again in the bytes the next command does not set.
class ReportBlanking {
public:
    std::vector<ByteMark> Sent(const std::uint8_t* bytes, std::size_t length);
    std::vector<ByteMark> Fetched(const std::uint8_t* bytes, std::size_t length);

private:
    PrivateBytes command_;
    std::vector<std::uint8_t> sent_;
    std::vector<ByteMark> sent_marks_;
    std::vector<std::optional<std::uint8_t>> left_out_;  // per place, the last byte left out there
};
