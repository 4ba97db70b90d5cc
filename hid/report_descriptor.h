#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Report lengths a HID report descriptor implies, counted the way Windows reports a device's
// capabilities: the longest report of each kind in bytes plus one for the report ID byte,
// which is counted whether the device numbers its reports or not; 0 when there is no report
// of that kind.
struct ReportLengths {
    std::size_t input = 0;
    std::size_t output = 0;
    std::size_t feature = 0;
};

// Reads short items only (Report Size, Report Count, Report ID, Push, Pop and the Input,
// Output and Feature main items); long items are skipped. A truncated or malformed
// descriptor ends the reading: the reports seen up to there count.
ReportLengths ParseReportLengths(std::span<const std::uint8_t> descriptor);
