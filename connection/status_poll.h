#pragma once

#include <string>

#include "core/context.h"

// Timer1: the once-a-second status poll.
void Timer1Timer(Context& ctx);
