#pragma once

#include "core/context.h"

// B1: backs up the settings, marks the meter as being updated and starts the streaming.
void B1Click(Context& ctx);
