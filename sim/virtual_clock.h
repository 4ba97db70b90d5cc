#pragma once

#include <vector>

#include "core/clock.h"

// Time that passes only when the logic waits: every wait is recorded, none blocks.
class VirtualClock final : public Clock {
public:
    std::vector<int> sleeps;
    long long elapsed_ms = 0;
    LocalTime now{2026, 12, 16, 10, 35};

    void Sleep(int milliseconds) override
    {
        sleeps.push_back(milliseconds);
        elapsed_ms += milliseconds;
    }
    LocalTime Now() override { return now; }

    long long TotalSleptMs() const { return elapsed_ms; }
};
