#pragma once

#include <cstdint>
#include <string>

// A 24-bit checksum as the manifest and the log write it: "0x" and six hexadecimal digits.
std::string ChecksumText(std::uint32_t checksum);
