#pragma once

// What a whole-update benchmark's window waited for: the trace of its timers' ticks and its
// fixed waits, and their sums. Standard C++ only, as the rest of bench/wall_*.h, which the Qt
// (bench/update_wall.cpp) and the Win32 benchmark (bench/update_wall_win32.cpp) share.

#include <chrono>
#include <cmath>
#include <vector>

#include "core/clock.h"

namespace wall {

using SteadyClock = std::chrono::steady_clock;

constexpr double kWindowsTickMs = 1000.0 / 64;  // the default system tick of Windows, 15.6 ms

inline double Seconds(SteadyClock::duration d) { return std::chrono::duration<double>(d).count(); }

// What the window waited for, in order, from the click on.
struct Step {
    enum class Kind { Tick, Sleep } kind;
    int ms;  // the timer's interval, or the wait
};

// The system clock, with every wait written down.
class TracingClock final : public Clock {
public:
    std::vector<Step>* trace = nullptr;
    void Sleep(int milliseconds) override
    {
        if (trace) trace->push_back({Step::Kind::Sleep, milliseconds});
        system_.Sleep(milliseconds);
    }
    LocalTime Now() override { return system_.Now(); }
    std::chrono::microseconds Elapsed() override { return system_.Elapsed(); }

private:
    SystemClock system_;
};

struct Sums {
    int t2_ticks = 0, t3_ticks = 0, waits = 0;
    double intervals_ms = 0, waits_ms = 0;
    double windows_tick_ms = 0;  // every wait rounded up to whole 15.6 ms ticks
};

inline Sums Summarise(const std::vector<Step>& trace)
{
    Sums s;
    for (const Step& step : trace) {
        // A wait that starts on a tick of the system clock ends on a later one.
        s.windows_tick_ms += std::ceil(step.ms / kWindowsTickMs) * kWindowsTickMs;
        if (step.kind == Step::Kind::Sleep) {
            ++s.waits;
            s.waits_ms += step.ms;
            continue;
        }
        s.intervals_ms += step.ms;
        if (step.ms == 2) ++s.t2_ticks;
        if (step.ms == 1) ++s.t3_ticks;
    }
    return s;
}

}  // namespace wall
