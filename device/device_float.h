#pragma once

#include <array>
#include <cstdint>

// The meter's float: binary32 little-endian in four settings bytes, lowest address first.
using DeviceFloatBytes = std::array<std::uint8_t, 4>;

// No exponent is special: 00 00 00 00 reads as 2^-127, 00 00 80 7F as 2^128.
double DecodeDeviceFloat(const DeviceFloatBytes& bytes);

// Rounds to nearest, an exact half toward zero. Outside the meter's range (never written by
// the program): NaN gives zero bytes, magnitudes below 2^-126 zero with their sign, larger
// ones the largest binary32 value, so the all-ones exponent is never written.
DeviceFloatBytes EncodeDeviceFloat(double x);
