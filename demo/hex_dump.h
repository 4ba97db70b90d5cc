#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// Rows of 16 bytes, each "1F0: 42 31 2E 33 35 FF FF FF  FF ..." (the address, then the
// bytes in two groups of eight), one row per line.
std::string HexDump(std::span<const std::uint8_t> bytes);
