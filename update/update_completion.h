#pragma once

#include "core/context.h"

// Timer3: finishes the update in the settings memory and returns to the poll.
void Timer3Timer(Context& ctx);
