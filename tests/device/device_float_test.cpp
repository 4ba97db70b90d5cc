/*
 * Pins the conversion between a double and the meter's four-byte float, lowest address first, in
 * both directions. Encoded bytes are compared with a table and, where the row allows it, decoded
 * again and compared with the host's own rounding to float. Decoding is also tested alone, on
 * words that include some the meter reads differently from IEEE 754. The two are not inverses at
 * the edges: 0.0 encodes to four zero bytes, which decode to 2^-127.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <iomanip>
#include <ostream>
#include <limits>
#include <string>

#include "device/device_float.h"

namespace {

std::string Hex(const DeviceFloatBytes& b)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02X %02X %02X %02X", b[0], b[1], b[2], b[3]);
    return text;
}

struct EncodeCase {
    double x;
    const char* bytes;     // lowest address first
    // Also false for zero and for values out of range, whose bytes decode to something other than
    // x.
    bool binary32_exact;   // not a tie: decoding gives the nearest binary32 value of x
};

// Seventeen digits keep close values apart: with the default six, 8 - 2^-23 and 8 - 2^-22 would
// both print as 8.
void PrintTo(const EncodeCase& c, std::ostream* os)
{
    *os << std::setprecision(17) << c.x << " -> " << c.bytes;
}

class Encode : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(Encode, GivesTheMetersBytes)
{
    const EncodeCase& c = GetParam();
    const DeviceFloatBytes bytes = EncodeDeviceFloat(c.x);
    EXPECT_EQ(Hex(bytes), c.bytes) << "x = " << c.x;
    if (c.binary32_exact) {
        EXPECT_EQ(DecodeDeviceFloat(bytes), static_cast<double>(static_cast<float>(c.x)));
    }
}

// 1 + 3 * 2^-24 lies halfway between mantissas 1 and 2: rounding to even would give 02 00 80 3F,
// rounding toward zero gives 01 00 80 3F.
INSTANTIATE_TEST_SUITE_P(
    Values, Encode,
    ::testing::Values(
        EncodeCase{0.913, "5E BA 69 3F", true}, EncodeCase{-0.01, "0A D7 23 BC", true},
        EncodeCase{0.40577, "16 C1 CF 3E", true}, EncodeCase{0.0197, "E5 61 A1 3C", true},
        EncodeCase{1.0, "00 00 80 3F", true}, EncodeCase{0.0, "00 00 00 00", false},
        EncodeCase{-0.0, "00 00 00 00", false},
        // Exact halves go toward zero, not to even.
        EncodeCase{1 + 3 * std::ldexp(1.0, -24), "01 00 80 3F", false},
        EncodeCase{1 + std::ldexp(1.0, -24), "00 00 80 3F", false},
        EncodeCase{-(1 + 3 * std::ldexp(1.0, -24)), "01 00 80 BF", false},
        EncodeCase{1 + std::ldexp(1.0, -24) + std::ldexp(1.0, -40), "01 00 80 3F", true},
        // Just below 8: above the half, the carry raises the exponent; at the half it does not.
        EncodeCase{8 - std::ldexp(1.0, -23), "00 00 00 41", true},
        EncodeCase{8 - std::ldexp(1.0, -22), "FF FF FF 40", false},
        EncodeCase{1.5, "00 00 C0 3F", true},
        EncodeCase{std::ldexp(1.0, -126), "00 00 80 00", true},
        EncodeCase{std::numeric_limits<float>::max(), "FF FF 7F 7F", true},
        // Out of the meter's range: never the all-ones exponent the meter reads as 2^128.
        EncodeCase{1e39, "FF FF 7F 7F", false},
        EncodeCase{-std::numeric_limits<double>::infinity(), "FF FF 7F FF", false},
        EncodeCase{std::numeric_limits<double>::quiet_NaN(), "00 00 00 00", false},
        EncodeCase{1e-40, "00 00 00 00", false}));

struct DecodeCase {
    DeviceFloatBytes bytes;
    double value;
};

void PrintTo(const DecodeCase& c, std::ostream* os)
{
    *os << Hex(c.bytes) << " -> " << std::setprecision(17) << c.value;
}

class Decode : public ::testing::TestWithParam<DecodeCase> {};

// The value is (1 + mantissa / 2^23) * 2^(exponent - 127) with the sign in front, for exponents 0
// and 255 as well. 00 00 C0 FF has exponent 255 and mantissa 0x400000, so it gives -1.5 * 2^128
// where IEEE 754 has a NaN.
TEST_P(Decode, TreatsNoExponentSpecially)
{
    EXPECT_EQ(DecodeDeviceFloat(GetParam().bytes), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Words, Decode,
    ::testing::Values(DecodeCase{{0x00, 0x00, 0x00, 0x00}, std::ldexp(1.0, -127)},
                      DecodeCase{{0x00, 0x00, 0x80, 0x7F}, std::ldexp(1.0, 128)},
                      DecodeCase{{0x00, 0x00, 0xC0, 0xFF}, -1.5 * std::ldexp(1.0, 128)},
                      DecodeCase{{0x01, 0x00, 0x80, 0x3F}, 1 + std::ldexp(1.0, -23)},
                      DecodeCase{{0x0A, 0xD7, 0x23, 0xBC}, static_cast<double>(-0.01f)}));

}  // namespace
