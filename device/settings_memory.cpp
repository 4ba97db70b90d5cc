#include "device/settings_memory.h"

bool ReadEE(Context&, std::uint16_t, std::uint8_t&) { return false; }
bool WriteEE(Context&, std::uint16_t, std::uint8_t) { return false; }
bool ReadReg(Context&, std::uint8_t, std::uint16_t, std::uint8_t&) { return false; }
double ReadEEFloat(Context&, std::uint16_t) { return 0; }
bool WriteEEFloat(Context&, std::uint16_t, double) { return false; }
