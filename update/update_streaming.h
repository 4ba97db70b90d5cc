#pragma once

#include "core/context.h"

// Timer2: one 16-byte block per tick, a page commit after every 16th.
void Timer2Timer(Context& ctx);
