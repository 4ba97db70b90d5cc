#pragma once

#include <cstdint>

// The USB IDs a virtual meter can be plugged in under: those the real meters carry.
enum class MeterIds {
    Lm10,     // 0x104D:0x2543
    Lm10Alt,  // 0xFF4D:0xF544, a model 10 with other IDs
    Lm11,     // 0xFF4D:0xF543
};

struct UsbIds {
    std::uint16_t vendor_id;
    std::uint16_t product_id;
};

// An unrelated HID device (a mouse) that the program must leave alone.
inline constexpr UsbIds kMouseIds{0x046D, 0xC077};

constexpr UsbIds UsbIdsOf(MeterIds ids)
{
    switch (ids) {
    case MeterIds::Lm10: return {0x104D, 0x2543};
    case MeterIds::Lm10Alt: return {0xFF4D, 0xF544};
    case MeterIds::Lm11: return {0xFF4D, 0xF543};
    }
    return {0, 0};
}
