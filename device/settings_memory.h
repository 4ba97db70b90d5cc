#pragma once

#include <array>
#include <cstdint>

#include "core/context.h"
#include "device/device_float.h"

namespace ee {
inline constexpr std::uint16_t kSize = 1024;
inline constexpr std::uint16_t kVersionText = 496;  // kVersionTextSize characters
inline constexpr std::size_t kVersionTextSize = 5;
inline constexpr std::uint16_t kCalibration = 768;  // kCalibrationCount device floats, one after another
inline constexpr std::size_t kCalibrationCount = 7;
inline constexpr std::uint16_t kOptionAutoSave = 947;      // C1
inline constexpr std::uint16_t kOptionTurnSwapA = 973;     // C2
inline constexpr std::uint16_t kOptionTurnSwapB = 974;     // C2
inline constexpr std::uint16_t kBatteryFactor = 976;       // device float
inline constexpr std::uint16_t kOptionMenuSwap = 1022;     // C3
inline constexpr std::uint16_t kImageMarker = 1023;
inline constexpr std::uint8_t kMarkerComplete = 1;
inline constexpr std::uint8_t kMarkerUpdating = 136;
}  // namespace ee


// The address of calibration coefficient `i` (0-based).
constexpr std::uint16_t CalibrationAddress(std::size_t i)
{
    return static_cast<std::uint16_t>(ee::kCalibration + i * std::tuple_size_v<DeviceFloatBytes>);
}

// Reads one settings byte: a QueryByte (device/command.h) with opcode 21. True only when the
// command and its read-back both succeeded. Never throws DeviceAbsent.
bool ReadEE(Context& ctx, std::uint16_t address, std::uint8_t& value);

// Verified write of one settings byte, then the meter's 5 ms. True when the command succeeded.
// Never throws DeviceAbsent.
bool WriteEE(Context& ctx, std::uint16_t address, std::uint8_t value);

double ReadEEFloat(Context& ctx, std::uint16_t address);
// Stops at the first write that fails; true when all four succeeded.
bool WriteEEFloat(Context& ctx, std::uint16_t address, double x);
