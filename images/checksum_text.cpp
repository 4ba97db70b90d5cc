/*
 * Zeros pad short values: 0x3FA2 is written as 0x003FA2.
 */
#include "images/checksum_text.h"

#include <cstdio>

std::string ChecksumText(std::uint32_t checksum)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%06X", checksum);
    return text;
}
