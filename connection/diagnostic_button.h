#pragma once

#include "core/context.h"

// The hidden diagnostic button: the meter's 24-bit checksum into E1. Throws DeviceAbsent.
void Button1Click(Context& ctx);
