#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "core/clock.h"

// Time that passes only when the logic waits, or when a test says so: every wait is recorded,
// none blocks.
class VirtualClock final : public Clock {
public:
    std::vector<int> sleeps;
    long long elapsed_ms = 0;
    std::chrono::microseconds passed{0};  // time that went by without a wait (a slow transfer)
    LocalTime now{2026, 12, 16, 10, 35};

    // Called at every wait, before it passes: a test may act there (cut the meter's power).
    std::function<void()> on_sleep;

    void Sleep(int milliseconds) override
    {
        if (on_sleep) on_sleep();
        sleeps.push_back(milliseconds);
        elapsed_ms += milliseconds;
    }
    LocalTime Now() override { return now; }
    std::chrono::microseconds Elapsed() override { return std::chrono::milliseconds(elapsed_ms) + passed; }
    void Pass(std::chrono::microseconds time) { passed += time; }

    long long TotalSleptMs() const { return elapsed_ms; }
};
