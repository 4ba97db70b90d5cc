#pragma once

#include <array>
#include <cstdint>

#include "core/context.h"

namespace ee {
inline constexpr std::uint16_t kSize = 1024;
inline constexpr std::uint16_t kVersionText = 496;  // 5 characters
inline constexpr std::uint16_t kCalibration = 768;  // 7 device floats, 4 bytes apart
inline constexpr std::uint16_t kOptionAutoSave = 947;      // C1
inline constexpr std::uint16_t kOptionTurnSwapA = 973;     // C2
inline constexpr std::uint16_t kOptionTurnSwapB = 974;     // C2
inline constexpr std::uint16_t kBatteryFactor = 976;       // device float
inline constexpr std::uint16_t kOptionMenuSwap = 1022;     // C3
inline constexpr std::uint16_t kImageMarker = 1023;
inline constexpr std::uint8_t kMarkerComplete = 1;
inline constexpr std::uint8_t kMarkerUpdating = 136;
}  // namespace ee


// Reads one settings byte. `value` is taken even when the command failed; without a device
// the result is false and `value` is left as it was. Never throws DeviceAbsent.
bool ReadEE(Context& ctx, std::uint16_t address, std::uint8_t& value);

// Verified write of one settings byte, then the meter's 5 ms. True when the command succeeded.
// Never throws DeviceAbsent.
bool WriteEE(Context& ctx, std::uint16_t address, std::uint8_t value);

// One-byte query with any opcode, as ReadEE; the named register and identity reads of
// device/wire_operations.h are made of it.
bool ReadReg(Context& ctx, std::uint8_t opcode, std::uint16_t argument, std::uint8_t& value);

double ReadEEFloat(Context& ctx, std::uint16_t address);
// Stops at the first write that fails; true when all four succeeded.
bool WriteEEFloat(Context& ctx, std::uint16_t address, double x);
