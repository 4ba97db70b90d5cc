#pragma once

#include <string>

#include "core/context.h"

// Timer1: the once-a-second status poll.
void Timer1Timer(Context& ctx);

// The meter's identity as its registers give it: the hardware letter and 32 hexadecimal digits,
// which is DeviceIdentity without the version text. False, `identity` untouched, when a read
// failed. Changes nothing in the state.
bool ReadMeterIdentity(Context& ctx, std::string& identity);
