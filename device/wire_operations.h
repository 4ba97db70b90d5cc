#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "core/context.h"

// The meter's commands other than a settings byte's read and write (device/settings_memory.h),
// each with its bytes laid out here, so that nothing outside device/ knows the report layout.

// Flash: pages of 256 bytes, written as 16-byte blocks and then committed.
namespace flash {
inline constexpr std::int32_t kPageSize = 256;
inline constexpr std::int32_t kBlockSize = 16;
inline constexpr std::uint8_t kPageCodeModel11 = 0x0C;
inline constexpr std::uint8_t kPageCodeOther = 0x2F;  // model 10, and model-10 hardware on firmware B
}  // namespace flash
inline constexpr int kPageCommitWaitMs = 10;  // the meter programs the page

// Register arguments of the status poll.
namespace reg {
inline constexpr std::uint16_t kBatteryPreparation = 0x1118;  // a register access before the battery reading
inline constexpr std::uint16_t kSwitchPreparation = 0x7318;   // a register access before the switch register
inline constexpr std::uint16_t kSwitchRegister = 0x0668;
inline constexpr std::uint8_t kSwitchBit = 0x08;
inline constexpr std::uint16_t kHardwareLetter = 0x0093;  // 0 is 'A'
}  // namespace reg

// The identity: one byte per index, from two sets of indices.
enum class IdentitySet { First, Second };
inline constexpr std::array<std::uint8_t, 11> kIdentityIndices1{8, 9, 10, 11, 12, 13, 16, 18, 19, 20, 21};
inline constexpr std::array<std::uint8_t, 5> kIdentityIndices2{0, 1, 2, 4, 5};

// The meter's page code for the firmware of a model.
std::uint8_t PageCodeForModel(std::uint8_t model_code);

// A verified 16-byte block at `offset` in the page being written. Throws DeviceAbsent.
bool WriteFlashBlock(Context& ctx, std::uint8_t offset, std::span<const std::uint8_t, flash::kBlockSize> block);

// Commits the page `page_index` with the model's page code, never sending it twice: a failed
// commit is mended by sending the page's blocks again first. No wait here: the caller gives the
// meter kPageCommitWaitMs. Throws DeviceAbsent.
bool CommitFlashPage(Context& ctx, std::uint8_t page_index, std::uint8_t page_code);

// One-byte register reads with a read-back, as ReadEE: true only when the read-back arrived too;
// the value is taken even when the command failed, and left alone without a device or a
// read-back. Never throw.
bool ReadRegister(Context& ctx, std::uint16_t address, std::uint8_t& value);
bool ReadIdentityByte(Context& ctx, IdentitySet set, std::uint8_t index, std::uint8_t& value);
// A register access whose reply is not used. Never throws.
bool AccessRegister(Context& ctx, std::uint16_t argument);

// The battery's raw reading, taken even when the command failed: after a failed read-back it
// is what was sent (0x2001). Throws DeviceAbsent.
bool ReadBattery(Context& ctx, std::uint16_t& raw);

// The battery voltage from the raw reading and the factor at ee::kBatteryFactor.
constexpr double BatteryVolts(double raw, double factor) { return raw * factor / 16000.0; }

// The meter's 24-bit checksum from the command's reply, taken even when it failed.
// Throws DeviceAbsent.
bool ReadChecksum(Context& ctx, std::uint32_t& checksum);
