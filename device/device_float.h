#pragma once

#include <array>
#include <cstdint>

// The meter's float: binary32 little-endian in four settings bytes, lowest address first.
using DeviceFloatBytes = std::array<std::uint8_t, 4>;

// No exponent is special: 00 00 00 00 reads as 2^-127, 00 00 80 7F as 2^128.
double DecodeDeviceFloat(const DeviceFloatBytes& bytes);

// Rounds to nearest, an exact half toward zero.
DeviceFloatBytes EncodeDeviceFloat(double x);
