#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "sim/meter_ids.h"
#include "sim/virtual_meter.h"
#include "sim/working_meter.h"

// What the gadget's meter holds when it is plugged in, and how it leaves its state behind,
// shared by the gadget program and the tests in the guest.
namespace kernel_meter {

inline constexpr std::uint16_t kVendorId = UsbIdsOf(MeterIds::Lm11).vendor_id;  // a model 11
inline constexpr std::uint16_t kProductId = UsbIdsOf(MeterIds::Lm11).product_id;
inline constexpr const char* kVersionBefore = "B1.20";
inline constexpr char kHardwareLetter = 'C';

// Settings below the version text carry a pattern, so a backup or a read that lands on the
// wrong address shows.
inline std::uint8_t PatternByte(std::size_t address) { return static_cast<std::uint8_t>(address * 13 + 1); }

inline std::shared_ptr<VirtualMeter> MakeMeter()
{
    return MakeWorkingMeter(
        {.version_text = kVersionBefore, .hardware_letter = kHardwareLetter, .low_settings = PatternByte});
}

// The state file: the settings memory, the flash, then two bytes (index, code) per page commit.
inline constexpr std::size_t kStateHeaderSize = VirtualMeter::kSettingsSize + kImageSize;

}  // namespace kernel_meter
