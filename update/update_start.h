#pragma once

#include "core/context.h"

// B1: backs up the settings, marks the meter as being updated and starts the streaming.
void B1Click(Context& ctx);

// Timer2: one 16-byte block per tick, a page commit after every 16th.
void Timer2Timer(Context& ctx);
