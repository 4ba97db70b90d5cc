/*
 * Turns finished benchmark rows into two console tables and one JSON document. Rows must come in
 * complete, with wall time, floor and bare-loop baseline already set, because the ratios are
 * computed here at output time. BestOf folds repeats into one entry per model, path and pace.
 * PrintBest takes those entries from its caller, while ReportJson builds its own from the raw
 * rows. Nothing is kept between calls.
 */
#pragma once

// What a whole-update benchmark reports: the table of its runs, the fastest of the repeats,
// and the same as JSON, the same document on every system.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/wall_row.h"

namespace wall {

// Zero seconds means no idle poll was measured: PrintTable then leaves its idle line out, while
// ReportJson still writes the object with its zeros. The CPU share is a fraction of one core, so
// 0.004 prints as 0.400 %.
struct Idle {
    int seconds = 0;
    double cpu_share = 0, rss_after_start_mib = 0, transfers_per_poll = 0;
};

inline void PrintTable(const std::vector<Row>& rows, const Idle& idle)
{
    std::printf("%-5s %-6s %5s %7s %6s %5s %6s %9s %5s %3s %5s %7s %7s %10s %7s %10s %9s %8s %10s\n", "model", "path",
                "pace", "wall s", "cpu s", "cpu %", "peak", "transfers", "T2", "T3", "waits", "meter s", "floor s",
                "wall/floor", "base s", "base/floor", "wall/base", "15.6ms s", "base cpu %");
    for (const Row& r : rows) {
        const double cpu = r.run.cpu_user + r.run.cpu_system;
        char vs_base[16] = "-";
        // The bare loop replays the waits without any transfers, so wall over baseline compares
        // like with like only at pace 0. Other paces keep the dash.
        if (r.pace_ms == 0) std::snprintf(vs_base, sizeof vs_base, "%.4f", r.run.wall / r.baseline);
        // Widths follow the header above column by column; "%2d ms" fills the five characters of
        // the pace heading. A column added to one must be added to the other, in the same place.
        std::printf("%-5s %-6s %2d ms %7.3f %6.3f %5.2f %6.1f %9zu %5d %3d %5d %7.3f %7.3f %10.4f %7.3f %10.4f %9s %8.1f %10.2f\n",
                    r.model.c_str(), r.path.c_str(), r.pace_ms, r.run.wall, cpu, 100.0 * cpu / r.run.wall, r.peak_rss_mib,
                    r.transfers, r.sums.t2_ticks, r.sums.t3_ticks, r.sums.waits, r.meter_time, r.floor,
                    r.run.wall / r.floor, r.baseline, r.baseline / r.baseline_floor, vs_base, FloorAtWindowsTick(r),
                    100.0 * r.baseline_cpu / r.baseline);
    }
    if (idle.seconds == 0) return;
    std::printf("idle: %.3f %% of one core over %d s of polling (%.0f transfers of 1 ms a poll); "
                "resident after start-up %.1f MiB\n",
                100.0 * idle.cpu_share, idle.seconds, idle.transfers_per_poll, idle.rss_after_start_mib);
}

// The fastest of the repeats of each model and pace: on a busy machine the other programs only
// ever add time, so the minimum is the closest to what the program itself costs.
struct Best {
    std::string model;
    std::string path;
    int pace_ms = 0;
    int runs = 0;
    // The two floors are those of the first run in the group; only the wall and baseline times are
    // tracked as minimum and maximum.
    double wall = 0, wall_max = 0, floor = 0, baseline = 0, baseline_max = 0, baseline_floor = 0;
};

// Entries keep the order in which their model, path and pace first appear. Three repeats with
// walls of 5.2, 5.0 and 5.6 s give runs 3, wall 5.0 and wall_max 5.6.
inline std::vector<Best> BestOf(const std::vector<Row>& rows)
{
    std::vector<Best> best;
    for (const Row& r : rows) {
        auto it = std::find_if(best.begin(), best.end(), [&](const Best& b) {
            return b.model == r.model && b.path == r.path && b.pace_ms == r.pace_ms;
        });
        if (it == best.end()) {
            // The times start from this run's own values, since a minimum started at 0 would stay
            // 0. Runs starts at 0 because the increment below counts this row too. The values are
            // positional and must follow the field order of Best.
            best.push_back({r.model, r.path, r.pace_ms, 0, r.run.wall, r.run.wall, r.floor, r.baseline, r.baseline,
                            r.baseline_floor});
            // push_back may have moved the elements, so the iterator is taken afresh.
            it = best.end() - 1;
        }
        ++it->runs;
        it->wall = std::min(it->wall, r.run.wall);
        it->wall_max = std::max(it->wall_max, r.run.wall);
        // Chosen apart from the wall time, so an entry's fastest wall and fastest baseline can
        // come from different repeats.
        it->baseline = std::min(it->baseline, r.baseline);
        it->baseline_max = std::max(it->baseline_max, r.baseline);
    }
    return best;
}

// The fastest native run against the fastest direct one of the same model and pace: what the
// transport and its watchdog add; 0 where there is no direct run.
inline double OverDirect(const std::vector<Best>& best, const Best& b)
{
    // BestOf leaves at most one entry per key, so the first match is the only one. Native 5.1 s
    // against direct 5.0 s gives 1.02.
    for (const Best& d : best)
        if (d.path == "direct" && d.model == b.model && d.pace_ms == b.pace_ms) return b.wall / d.wall;
    return 0;
}

inline void PrintBest(const std::vector<Best>& best)
{
    std::printf("\nfastest of the repeats (slowest in brackets):\n");
    std::printf("%-5s %-6s %5s %4s %16s %18s %18s %9s %11s\n", "model", "path", "pace", "runs", "wall s",
                "wall/floor", "base/floor", "wall/base", "wall/direct");
    for (const Best& b : best) {
        char vs_base[16] = "-";
        if (b.pace_ms == 0) std::snprintf(vs_base, sizeof vs_base, "%.4f", b.wall / b.baseline);
        char vs_direct[16] = "-";
        // A direct entry would be compared with itself and always give 1, so it keeps the dash, as
        // does a native one without a direct partner.
        if (b.path != "direct" && OverDirect(best, b) > 0)
            std::snprintf(vs_direct, sizeof vs_direct, "%.4f", OverDirect(best, b));
        // Fastest and slowest are divided by the same floor, so the bracketed ratio shows the
        // spread of the times alone.
        std::printf("%-5s %-6s %2d ms %4d %7.3f (%6.3f) %8.4f (%7.4f) %8.4f (%7.4f) %9s %11s\n", b.model.c_str(),
                    b.path.c_str(), b.pace_ms, b.runs, b.wall, b.wall_max, b.wall / b.floor, b.wall_max / b.floor,
                    b.baseline / b.baseline_floor, b.baseline_max / b.baseline_floor, vs_base, vs_direct);
    }
}

// A JSON object written field by field; the names are plain ASCII.
class JsonObject {
public:
    JsonObject& Add(const char* name, double value)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%.10g", value);
        return Raw(name, text);
    }
    JsonObject& Add(const char* name, int value) { return Raw(name, std::to_string(value)); }
    // The value is put between quotes unescaped, so it must hold no quote, backslash or control
    // character.
    JsonObject& Add(const char* name, const std::string& value) { return Raw(name, "\"" + value + "\""); }
    // Takes a value that is already JSON. The first field opens the brace and later ones add a
    // comma; the text stays unclosed until Text() supplies the last brace on a copy, so fields can
    // still be added afterwards.
    JsonObject& Raw(const char* name, const std::string& json)
    {
        text_ += (text_.empty() ? "{" : ", ") + std::string("\"") + name + "\": " + json;
        return *this;
    }
    std::string Text() const { return text_.empty() ? "{}" : text_ + "}"; }

private:
    std::string text_;
};

// Items must already be JSON text. The closing bracket's two spaces match the top-level keys in
// ReportJson; an empty list still gives a valid empty array.
inline std::string JsonArray(const std::vector<std::string>& items, const char* indent)
{
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i) text += (i ? ",\n" : "\n") + std::string(indent) + items[i];
    return text + "\n  ]";
}

// The same document on every system: every run, the fastest of the repeats, the idle poll.
inline std::string ReportJson(const std::vector<Row>& rows, const Idle& idle, const std::string& system)
{
    std::vector<std::string> runs;
    for (const Row& r : rows) {
        const double cpu = r.run.cpu_user + r.run.cpu_system;
        JsonObject o;
        o.Add("model", r.model).Add("path", r.path).Add("pace_ms", r.pace_ms).Add("wall_s", r.run.wall);
        o.Add("cpu_user_s", r.run.cpu_user).Add("cpu_system_s", r.run.cpu_system);
        // Shares are fractions here, where the table prints percentages.
        o.Add("cpu_share_of_wall", cpu / r.run.wall).Add("peak_rss_mib", r.peak_rss_mib);
        // The cast picks the double overload: a size_t converts equally well to int and double, so
        // the call would be ambiguous without it.
        o.Add("transfers", static_cast<double>(r.transfers)).Add("meter_time_s", r.meter_time).Add("start_s", r.start_s);
        o.Add("timer2_ticks", r.sums.t2_ticks).Add("timer3_ticks", r.sums.t3_ticks);
        o.Add("fixed_waits", r.sums.waits).Add("fixed_waits_ms", r.sums.waits_ms);
        o.Add("floor_s", r.floor).Add("wall_over_floor", r.run.wall / r.floor);
        o.Add("baseline_wall_s", r.baseline).Add("baseline_over_floor", r.baseline / r.baseline_floor);
        o.Add("baseline_cpu_share_of_wall", r.baseline_cpu / r.baseline);
        // The key is absent at other paces, so a reader of the document must not count on it.
        if (r.pace_ms == 0) o.Add("wall_over_baseline", r.run.wall / r.baseline);
        o.Add("floor_at_15_6_ms_tick_s", FloorAtWindowsTick(r));
        runs.push_back(o.Text());
    }
    const std::vector<Best> best = BestOf(rows);
    std::vector<std::string> fastest;
    for (const Best& b : best) {
        JsonObject o;
        o.Add("model", b.model).Add("path", b.path).Add("pace_ms", b.pace_ms).Add("runs", b.runs);
        o.Add("wall_s", b.wall).Add("wall_max_s", b.wall_max).Add("wall_over_floor", b.wall / b.floor);
        o.Add("baseline_over_floor", b.baseline / b.baseline_floor);
        if (b.pace_ms == 0) o.Add("wall_over_baseline", b.wall / b.baseline);
        if (b.path != "direct" && OverDirect(best, b) > 0) o.Add("wall_over_direct", OverDirect(best, b));
        fastest.push_back(o.Text());
    }
    JsonObject idle_json;
    idle_json.Add("seconds", idle.seconds).Add("cpu_share_of_one_core", idle.cpu_share);
    idle_json.Add("transfers_per_poll", idle.transfers_per_poll).Add("rss_after_start_mib", idle.rss_after_start_mib);
    return "{\n  \"system\": \"" + system + "\",\n  \"runs\": " + JsonArray(runs, "    ") +
           ",\n  \"fastest\": " + JsonArray(fastest, "    ") + ",\n  \"idle\": " + idle_json.Text() + "\n}\n";
}

}  // namespace wall
