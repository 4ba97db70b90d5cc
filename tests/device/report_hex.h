#pragma once

#include <cstdio>
#include <string>

#include "core/updater_state.h"

// "00 01 23 ..." so that a wrong byte shows where it is.
inline std::string Hex(const Report& report)
{
    std::string text;
    char byte[4];
    for (std::size_t i = 0; i < report.size(); ++i) {
        std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", report[i]);
        text += byte;
    }
    return text;
}
