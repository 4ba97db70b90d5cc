#pragma once

#include "core/clock.h"

// The system clock, whose waits give the page back to the browser instead of blocking it. A
// wait is timed in the page's worker (web/ticker.js): a hidden tab throttles the page's own
// timers, not a dedicated worker's.
class WebClock final : public Clock {
public:
    void Sleep(int milliseconds) override;
    LocalTime Now() override { return system_.Now(); }
    std::chrono::microseconds Elapsed() override { return system_.Elapsed(); }

private:
    SystemClock system_;
};
