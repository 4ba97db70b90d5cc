#pragma once

// Which runs a whole-update benchmark makes (its command line), and the loop over them.

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "bench/wall_meter.h"
#include "bench/wall_row.h"
#include "bench/wall_trace.h"

namespace wall {

struct Options {
    bool json = false;
    int repeat = 1;
    int idle_seconds = 30;
    long timer_slack_ns = 0;  // Linux only
    std::vector<std::string> models = {"10", "9", "11"};
    std::vector<int> paces = {0, 1};
    std::vector<std::string> paths{std::begin(kPaths), std::end(kPaths)};
    std::string windows_json;  // Linux only: a Windows run's --json, set beside this one
};

inline std::vector<std::string> SplitList(const std::string& list)
{
    std::vector<std::string> items;
    std::size_t from = 0;
    while (from <= list.size()) {
        const std::size_t comma = std::min(list.find(',', from), list.size());
        if (comma > from) items.push_back(list.substr(from, comma - from));
        from = comma + 1;
    }
    return items;
}

// False on an argument it does not know, or a bad value.
inline bool ParseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--json") {
            options.json = true;
        } else if (arg == "--repeat" && has_value) {
            options.repeat = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--timer-slack-ns" && has_value) {
            options.timer_slack_ns = std::atol(argv[++i]);
        } else if (arg == "--windows-json" && has_value) {
            options.windows_json = argv[++i];
        } else if (arg == "--models" && has_value) {
            options.models = SplitList(argv[++i]);
        } else if (arg == "--paths" && has_value) {
            options.paths = SplitList(argv[++i]);
            for (const std::string& path : options.paths)
                if (std::find(std::begin(kPaths), std::end(kPaths), path) == std::end(kPaths)) return false;
        } else if (arg == "--paces" && has_value) {
            options.paces.clear();
            for (const std::string& pace : SplitList(argv[++i])) options.paces.push_back(std::max(0, std::atoi(pace.c_str())));
        } else if (arg == "--idle-seconds" && has_value) {
            options.idle_seconds = std::max(0, std::atoi(argv[++i]));
        } else {
            return false;
        }
    }
    return true;
}

// Runs every model's updates along the paths at each pace, then its bare loop once; `update`
// and `baseline` are the window's. False when an update did not finish.
template <class UpdateRun, class BaselineRun>
bool RunAll(const Options& options, UpdateRun update, BaselineRun baseline, std::vector<Row>& rows)
{
    for (int round = 0; round < options.repeat; ++round) {
        for (const Meter& meter : kMeters) {
            if (std::find(options.models.begin(), options.models.end(), meter.name) == options.models.end()) continue;
            // The paths alternate at each pace, so the two are measured under the same load.
            std::vector<Row> runs;
            for (const int pace : options.paces) {
                for (const std::string& path : options.paths) {
                    Row row;
                    if (!update(meter, path, pace, row)) return false;
                    runs.push_back(std::move(row));
                }
            }
            if (runs.empty()) continue;
            // The waits are the same at every pace; the bare loop replays them once.
            const Measured base = baseline(runs.front().run.trace);
            const Sums waits = Summarise(runs.front().run.trace);
            for (Row& r : runs) {
                r.baseline = base.wall;
                r.baseline_cpu = base.cpu_user + base.cpu_system;
                r.baseline_floor = (waits.intervals_ms + waits.waits_ms) / 1000.0;
                rows.push_back(std::move(r));
            }
            if (!options.json) std::fprintf(stderr, "model %s done\n", meter.name);
        }
    }
    return true;
}

}  // namespace wall
