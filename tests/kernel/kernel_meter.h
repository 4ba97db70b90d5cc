#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "sim/virtual_meter.h"

// What the gadget's meter holds when it is plugged in, and how it leaves its state behind,
// shared by the gadget program and the tests in the guest.
namespace kernel_meter {

inline constexpr std::uint16_t kVendorId = 0xFF4D;  // a model 11
inline constexpr std::uint16_t kProductId = 0xF543;
inline constexpr const char* kVersionBefore = "B1.20";
inline constexpr char kHardwareLetter = 'C';

// Settings below the version text carry a pattern, so a backup or a read that lands on the
// wrong address shows.
inline std::uint8_t PatternByte(std::size_t address) { return static_cast<std::uint8_t>(address * 13 + 1); }

inline std::shared_ptr<VirtualMeter> MakeMeter()
{
    auto meter = std::make_shared<VirtualMeter>();
    VirtualMeter::SettingsMemory memory = meter->Settings();
    for (std::size_t i = 0; i < 496; ++i) memory[i] = PatternByte(i);
    meter->SetSettings(memory);
    meter->SetVersionText(kVersionBefore);
    meter->SetMarker(1);
    meter->SetOptions({});
    meter->SetSettingsFloat(976, 1.0f);
    meter->SetBatteryRaw(30000);
    meter->SetHardwareLetter(kHardwareLetter);
    VirtualMeter::IdentityBytes first{};
    VirtualMeter::IdentityBytes second{};
    for (std::size_t i = 0; i < first.size(); ++i) {
        first[i] = static_cast<std::uint8_t>(0x10 + i);
        second[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    meter->SetIdentity(VirtualMeter::IdentitySet::First, first);
    meter->SetIdentity(VirtualMeter::IdentitySet::Second, second);
    return meter;
}

// The state file: the settings memory, the flash, then two bytes (index, code) per page commit.
inline constexpr std::size_t kStateHeaderSize = VirtualMeter::kSettingsSize + kImageSize;

}  // namespace kernel_meter
