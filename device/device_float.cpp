#include "device/device_float.h"

#include <cmath>
#include <limits>

namespace {

constexpr int kFractionBits = 23;
constexpr int kExponentBias = 127;
constexpr std::uint32_t kFractionMask = (1u << kFractionBits) - 1;
constexpr std::uint32_t kSignBit = 0x80000000u;
constexpr std::uint32_t kLargestFinite = 0x7F7FFFFFu;
constexpr int kLowestExponent = -126;  // below this a magnitude is not encoded

DeviceFloatBytes ToBytes(std::uint32_t word)
{
    return {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
            static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24)};
}

}  // namespace

double DecodeDeviceFloat(const DeviceFloatBytes& b)
{
    const std::uint32_t word = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 |
                               std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
    const int exponent = static_cast<int>((word >> kFractionBits) & 0xFF);
    const double fraction = std::ldexp(static_cast<double>(word & kFractionMask), -kFractionBits);
    const double magnitude = std::ldexp(1.0 + fraction, exponent - kExponentBias);
    return (word & kSignBit) ? -magnitude : magnitude;
}

DeviceFloatBytes EncodeDeviceFloat(double x)
{
    if (x == 0 || std::isnan(x)) return {0, 0, 0, 0};
    const std::uint32_t sign = std::signbit(x) ? kSignBit : 0;
    if (std::isinf(x)) return ToBytes(sign | kLargestFinite);

    // |x| = m * 2^k with m in [1, 2); every step below is exact in a double.
    int k = 0;
    const double m = 2 * std::frexp(std::fabs(x), &k);
    --k;
    if (k < kLowestExponent) return ToBytes(sign);

    // Greedy bits: a bit is set only when the remainder is strictly above its weight, and
    // one more unit when what is left is strictly above half a unit, so an exact half
    // rounds toward zero.
    double remainder = m - 1;
    std::uint32_t fraction = 0;
    for (int bit = 1; bit <= kFractionBits; ++bit) {
        const double weight = std::ldexp(1.0, -bit);
        if (remainder > weight) {
            fraction |= 1u << (kFractionBits - bit);
            remainder -= weight;
        }
    }
    if (remainder > std::ldexp(1.0, -kFractionBits - 1)) ++fraction;
    if (fraction > kFractionMask) {  // the carry raises the exponent
        fraction = 0;
        ++k;
    }

    const int biased = k + kExponentBias;
    if (biased >= 0xFF) return ToBytes(sign | kLargestFinite);
    return ToBytes(sign | static_cast<std::uint32_t>(biased) << kFractionBits | fraction);
}
