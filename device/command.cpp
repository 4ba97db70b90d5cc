#include "device/command.h"

bool SendCommand(Context&, std::uint8_t, bool) { return false; }
void Button1Click(Context&) {}
