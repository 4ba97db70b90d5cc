#pragma once

// What the whole-update benchmarks of both windows share (bench/update_wall.cpp for the Qt one,
// bench/update_wall_win32.cpp for the Win32 one): the virtual meter on both paths, the trace of
// what the window waited for, the floor, the tables and the JSON. Standard C++ only.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/updater_state.h"
#include "hid/native_device.h"
#include "sim/meter_ids.h"
#include "sim/sim_backend.h"
#include "sim/virtual_meter.h"
#include "sim/working_meter.h"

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

// The virtual meter, with the time its transfers take added up.
class TimedPeer final : public VirtualHidPeer {
public:
    explicit TimedPeer(std::shared_ptr<VirtualMeter> meter) : meter_(std::move(meter)) {}
    SteadyClock::duration spent{};

    std::size_t FeatureReportLength() const override { return meter_->FeatureReportLength(); }
    bool HandleSetFeature(const std::uint8_t* buffer, std::size_t length) override
    {
        const auto start = SteadyClock::now();
        const bool ok = meter_->HandleSetFeature(buffer, length);
        spent += SteadyClock::now() - start;
        return ok;
    }
    bool HandleGetFeature(std::uint8_t* buffer, std::size_t length) override
    {
        const auto start = SteadyClock::now();
        const bool ok = meter_->HandleGetFeature(buffer, length);
        spent += SteadyClock::now() - start;
        return ok;
    }

private:
    std::shared_ptr<VirtualMeter> meter_;
};

// A node of a real backend whose system answers with the virtual meter, on the watchdog's thread.
class PeerHandle final : public NativeHandle {
public:
    explicit PeerHandle(std::shared_ptr<VirtualHidPeer> peer) : peer_(std::move(peer)) {}
    bool SetFeature(const std::uint8_t* buffer, std::size_t length) override
    {
        return peer_->HandleSetFeature(buffer, length);
    }
    bool GetFeature(std::uint8_t* buffer, std::size_t length) override
    {
        return peer_->HandleGetFeature(buffer, length);
    }

private:
    std::shared_ptr<VirtualHidPeer> peer_;
};

class PeerNativeDevice final : public NativeHidDevice {
public:
    PeerNativeDevice(const HidDeviceInfo& info, std::shared_ptr<VirtualHidPeer> peer)
        : NativeHidDevice(info, SharedSystemClock()), peer_(std::move(peer))
    {
    }

    // The stand-in images go only to a meter that is not real, as this one is not.
    bool IsReal() const override { return false; }

private:
    Opening OpenNode() override { return {std::make_shared<PeerHandle>(peer_)}; }
    std::size_t QueryFeatureLength() override { return peer_->FeatureReportLength(); }
    NodeHolding HoldNode() override { return {std::make_unique<NativeHold>(), false, {}}; }

    std::shared_ptr<VirtualHidPeer> peer_;
};

// The simulated backend's devices, or, while `native` holds, NativeHidDevice over the same peer.
class PathBackend final : public HidBackend {
public:
    SimBackend sim;
    bool native = false;
    std::shared_ptr<VirtualHidPeer> peer;  // of the device plugged last

    std::vector<HidDeviceInfo> ListPresent() override { return sim.ListPresent(); }
    std::shared_ptr<HidDevice> CreateDevice(const HidDeviceInfo& info) override
    {
        if (!native || !peer) return sim.CreateDevice(info);
        if (sim.ListPresent().empty()) return nullptr;
        return std::make_shared<PeerNativeDevice>(info, peer);
    }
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

struct Meter {
    const char* name;
    MeterIds ids;
    const char* version;
    bool gesture;  // switched to firmware B by the key held, released, held over three polls
    std::uint8_t expected_model;
};

inline constexpr Meter kMeters[] = {
    {"10", MeterIds::Lm10, "A1.16", false, kModel10},
    {"9", MeterIds::Lm10, "A1.20", true, kModelSwitchedToB},
    {"11", MeterIds::Lm11, "B1.20", false, kModel11},
};

// The meter the idle poll runs against.
inline constexpr Meter kIdleMeter = {"11", MeterIds::Lm11, "B1.20", false, kModel11};

inline std::shared_ptr<VirtualMeter> MakeMeter(const Meter& meter, int pace_ms)
{
    WorkingMeterSetup setup;
    setup.version_text = meter.version;
    setup.calibrated = true;
    auto made = MakeWorkingMeter(setup);
    made->SetTransferTime(std::chrono::milliseconds(pace_ms));
    return made;
}

struct Measured {
    double wall = 0, cpu_user = 0, cpu_system = 0;
    std::vector<Step> trace;
};

inline constexpr const char* kPaths[] = {"direct", "native"};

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

// The meter of one run: plugged in on a path, polled through as a window attaches it, and
// counted into the run's row.
struct BenchMeter {
    std::shared_ptr<VirtualMeter> meter;
    std::shared_ptr<TimedPeer> peer;
    SimBackend::Handle handle = 0;

    // A fresh meter on `path`, answering at `pace_ms` a transfer; `polled(n)` waits for n more
    // polls of the window. Model 9 is reached by the firmware B gesture, one step a poll.
    bool Plug(PathBackend& backend, const Meter& model, int pace_ms, const std::string& path,
              const std::function<bool(int)>& polled)
    {
        meter = MakeMeter(model, pace_ms);
        peer = std::make_shared<TimedPeer>(meter);
        backend.native = path == "native";
        backend.peer = peer;
        const UsbIds ids = UsbIdsOf(model.ids);
        handle = backend.sim.Plug(ids.vendor_id, ids.product_id, peer);
        if (!polled(1)) return false;
        if (model.gesture) {
            for (const bool held : {true, false, true}) {
                meter->SetVariantSwitch(held);
                if (!polled(1)) return false;
            }
            meter->SetVariantSwitch(false);
        }
        return true;
    }

    // Whether the window took the meter for the model it is.
    static bool TakenFor(const Meter& model, int model_code)
    {
        if (model_code == model.expected_model) return true;
        std::fprintf(stderr, "model %s: the window took it for %d\n", model.name, model_code);
        return false;
    }

    // A row begun: what it runs, with the meter's counts at zero.
    void Begin(Row& row, const Meter& model, const std::string& path, int pace_ms)
    {
        row.model = model.name;
        row.path = path;
        row.pace_ms = pace_ms;
        meter->ClearTransfers();
        peer->spent = {};
        row.run.trace.clear();
    }

    // A row ended, its wall time set: what the meter counted, and the floor.
    void End(Row& row) const
    {
        row.transfers = meter->Transfers().size();
        row.meter_time = Seconds(peer->spent);
        SetFloor(row);
    }
};

inline double FloorAtWindowsTick(const Row& r)
{
    return r.sums.windows_tick_ms / 1000.0 + static_cast<double>(r.transfers) * r.pace_ms / 1000.0;
}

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
        if (r.pace_ms == 0) std::snprintf(vs_base, sizeof vs_base, "%.4f", r.run.wall / r.baseline);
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
    double wall = 0, wall_max = 0, floor = 0, baseline = 0, baseline_max = 0, baseline_floor = 0;
};

inline std::vector<Best> BestOf(const std::vector<Row>& rows)
{
    std::vector<Best> best;
    for (const Row& r : rows) {
        auto it = std::find_if(best.begin(), best.end(), [&](const Best& b) {
            return b.model == r.model && b.path == r.path && b.pace_ms == r.pace_ms;
        });
        if (it == best.end()) {
            best.push_back({r.model, r.path, r.pace_ms, 0, r.run.wall, r.run.wall, r.floor, r.baseline, r.baseline,
                            r.baseline_floor});
            it = best.end() - 1;
        }
        ++it->runs;
        it->wall = std::min(it->wall, r.run.wall);
        it->wall_max = std::max(it->wall_max, r.run.wall);
        it->baseline = std::min(it->baseline, r.baseline);
        it->baseline_max = std::max(it->baseline_max, r.baseline);
    }
    return best;
}

// The fastest native run against the fastest direct one of the same model and pace: what the
// transport and its watchdog add; 0 where there is no direct run.
inline double OverDirect(const std::vector<Best>& best, const Best& b)
{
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
        if (b.path != "direct" && OverDirect(best, b) > 0)
            std::snprintf(vs_direct, sizeof vs_direct, "%.4f", OverDirect(best, b));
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
    JsonObject& Add(const char* name, const std::string& value) { return Raw(name, "\"" + value + "\""); }
    JsonObject& Raw(const char* name, const std::string& json)
    {
        text_ += (text_.empty() ? "{" : ", ") + std::string("\"") + name + "\": " + json;
        return *this;
    }
    std::string Text() const { return text_.empty() ? "{}" : text_ + "}"; }

private:
    std::string text_;
};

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
        o.Add("cpu_share_of_wall", cpu / r.run.wall).Add("peak_rss_mib", r.peak_rss_mib);
        o.Add("transfers", static_cast<double>(r.transfers)).Add("meter_time_s", r.meter_time).Add("start_s", r.start_s);
        o.Add("timer2_ticks", r.sums.t2_ticks).Add("timer3_ticks", r.sums.t3_ticks);
        o.Add("fixed_waits", r.sums.waits).Add("fixed_waits_ms", r.sums.waits_ms);
        o.Add("floor_s", r.floor).Add("wall_over_floor", r.run.wall / r.floor);
        o.Add("baseline_wall_s", r.baseline).Add("baseline_over_floor", r.baseline / r.baseline_floor);
        o.Add("baseline_cpu_share_of_wall", r.baseline_cpu / r.baseline);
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
