#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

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

// The guest's meters: the one every test uses (0), and a second one (1), of another identity
// and other settings, for the tests of two meters at once. `identity` is as --meter and the
// backups' names give it.
struct GuestMeter {
    std::uint8_t identity_first_base;
    std::uint8_t identity_second_base;
    std::uint8_t pattern_offset;
    const char* identity;
};
inline constexpr GuestMeter kGuestMeters[] = {
    {0x10, 0xA0, 1, "C18191A1B1C1D2022232425A0A1A2A4A5"},
    {0x50, 0xB0, 7, "C58595A5B5C5D6062636465B0B1B2B4B5"},
};
inline constexpr int kGuestMeterCount = static_cast<int>(std::size(kGuestMeters));

// Settings below the version text carry a pattern, so a backup or a read that lands on the
// wrong address, or on the other meter, shows.
inline std::uint8_t PatternByte(std::size_t address, int meter = 0)
{
    return static_cast<std::uint8_t>(address * 13 + kGuestMeters[meter].pattern_offset);
}

inline std::shared_ptr<VirtualMeter> MakeMeter(int meter = 0)
{
    const GuestMeter& m = kGuestMeters[meter];
    return MakeWorkingMeter({.version_text = kVersionBefore,
                             .hardware_letter = kHardwareLetter,
                             .identity_first_base = m.identity_first_base,
                             .identity_second_base = m.identity_second_base,
                             .low_settings = [meter](std::uint16_t address) { return PatternByte(address, meter); }});
}

// The state file: the settings memory, the flash, then two bytes (index, code) per page commit.
inline constexpr std::size_t kStateHeaderSize = VirtualMeter::kSettingsSize + kImageSize;

inline std::vector<std::uint8_t> EncodeState(const VirtualMeter& meter)
{
    std::vector<std::uint8_t> bytes(meter.Settings().begin(), meter.Settings().end());
    bytes.insert(bytes.end(), meter.Flash().begin(), meter.Flash().end());
    for (const VirtualMeter::PageCommit& commit : meter.Commits()) {
        bytes.push_back(commit.index);
        bytes.push_back(commit.code);
    }
    return bytes;
}

// The transfer file: every transfer the meter got, in order, as a record of the kind ('S' a
// SET_REPORT, 'G' a GET_REPORT), 1 when it succeeded, then the 19 bytes it carried (the
// command sent, or the reply), report ID first. Which program sent what is seen only in it.
inline constexpr std::uint8_t kSetRecord = 'S';
inline constexpr std::uint8_t kGetRecord = 'G';
inline constexpr std::size_t kTransferRecordSize = 2 + kReportSize;

inline std::vector<std::uint8_t> EncodeTransfers(const std::vector<VirtualMeter::Transfer>& transfers)
{
    std::vector<std::uint8_t> bytes;
    bytes.reserve(transfers.size() * kTransferRecordSize);
    for (const VirtualMeter::Transfer& transfer : transfers) {
        bytes.push_back(transfer.kind == VirtualMeter::Transfer::Kind::Set ? kSetRecord : kGetRecord);
        bytes.push_back(transfer.ok ? 1 : 0);
        bytes.insert(bytes.end(), transfer.bytes.begin(), transfer.bytes.end());
    }
    return bytes;
}

}  // namespace kernel_meter
