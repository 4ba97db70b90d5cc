#pragma once

// One run of a whole-update benchmark: what it measured, and the floor it is set against.

#include <cstddef>
#include <string>
#include <vector>

#include "bench/wall_trace.h"

namespace wall {

struct Measured {
    double wall = 0, cpu_user = 0, cpu_system = 0;
    std::vector<Step> trace;
};

struct Row {
    std::string model;
    std::string path;  // "direct": the simulated device; "native": NativeHidDevice and its watchdog
    int pace_ms = 0;
    Measured run;
    double peak_rss_mib = 0;
    std::size_t transfers = 0;
    double meter_time = 0;  // seconds spent inside the virtual meter's transfers
    double start_s = 0;     // the click's own work up to the first tick, waits taken away
    Sums sums;
    double floor = 0;     // seconds
    double baseline = 0;  // wall of the bare loop, seconds
    double baseline_cpu = 0;  // its CPU (user + system), seconds
    double baseline_floor = 0;
};

// The click's own work: what it took to the first tick beyond the waits before it.
inline double StartSeconds(const std::vector<Step>& trace, double to_first_tick_s)
{
    double waited_ms = 0;
    for (const Step& step : trace) {
        waited_ms += step.ms;
        if (step.kind == Step::Kind::Tick) break;
    }
    return to_first_tick_s - waited_ms / 1000.0;
}

inline void SetFloor(Row& row)
{
    row.sums = Summarise(row.run.trace);
    row.floor = (row.sums.intervals_ms + row.sums.waits_ms) / 1000.0 +
                static_cast<double>(row.transfers) * row.pace_ms / 1000.0;
}

inline double FloorAtWindowsTick(const Row& r)
{
    return r.sums.windows_tick_ms / 1000.0 + static_cast<double>(r.transfers) * r.pace_ms / 1000.0;
}

}  // namespace wall
