#pragma once

#include <chrono>
#include <string>

#include "core/context.h"

// A tick's reading may spend about this much time in the meter's transfers. A healthy meter
// is read whole well within it; a slower one is read over several ticks (PollOutcome::Partial),
// so that no tick holds the window, and told once in the log with its time per transfer.
inline constexpr std::chrono::milliseconds kPollBudget{1000};

// Timer1: the once-a-second status poll.
void Timer1Timer(Context& ctx);
