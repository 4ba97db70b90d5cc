// Whole updates in real time: the real window, real QTimers and real sleeps against the virtual
// meter, from the click on B1 to the success line, both straight (the simulated backend's device)
// and through NativeHidDevice, the transport of the real backends with its transfer watchdog. Each run is set against its floor (the
// prescribed timer intervals and fixed waits, plus the transfers' own time) and against a bare
// event loop that waits the same waits and does nothing else.
//
//   update_wall [--json] [--repeat N] [--idle-seconds S] [--models 10,9,11] [--paces 0,1]
//               [--paths direct,native] [--timer-slack-ns N]
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_setup.h"
#include "app/tm_form.h"
#include "hid/native_device.h"
#include "sim/working_meter.h"
#include "sim/meter_ids.h"
#include "sim/sim_backend.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr double kWindowsTickMs = 1000.0 / 64;  // the default system tick there, 15.6 ms

double Seconds(SteadyClock::duration d) { return std::chrono::duration<double>(d).count(); }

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

// Notes each tick of a timer before its handler runs.
class TickTracer final : public QObject {
public:
    std::vector<Step>* trace = nullptr;
    std::function<void(QTimer*)> on_tick;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Timer) {
            auto* timer = static_cast<QTimer*>(watched);
            if (trace) trace->push_back({Step::Kind::Tick, timer->interval()});
            if (on_tick) on_tick(timer);
        }
        return false;
    }
};

struct CpuTimes {
    double user = 0;
    double system = 0;
    double Total() const { return user + system; }
};

CpuTimes ProcessCpu()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto secs = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return {secs(usage.ru_utime), secs(usage.ru_stime)};
}

double PeakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

double CurrentRssMiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages_total = 0, pages_resident = 0;
    statm >> pages_total >> pages_resident;
    return pages_resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Runs the event loop until `done` holds or `limit` passes; false on the limit.
bool RunUntil(const std::function<bool()>& done, std::chrono::seconds limit)
{
    const auto end = SteadyClock::now() + limit;
    while (!done()) {
        if (SteadyClock::now() > end) return false;
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

struct Sums {
    int t2_ticks = 0, t3_ticks = 0, waits = 0;
    double intervals_ms = 0, waits_ms = 0;
    double windows_tick_ms = 0;  // every wait rounded up to whole 15.6 ms ticks
};

Sums Summarise(const std::vector<Step>& trace)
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

constexpr Meter kMeters[] = {
    {"10", MeterIds::Lm10, "A1.16", false, kModel10},
    {"9", MeterIds::Lm10, "A1.20", true, kModel10 - 1},
    {"11", MeterIds::Lm11, "B1.20", false, kModel11},
};

struct Measured {
    double wall = 0, cpu_user = 0, cpu_system = 0;
    std::vector<Step> trace;
};

constexpr const char* kPaths[] = {"direct", "native"};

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
    double baseline_floor = 0;
};

class Bench {
public:
    Bench()
    {
        form_ = std::make_unique<TMForm>(backend_, clock_);
        backend_.sim.OnNodeChange = [form = form_.get()] {
            QTimer::singleShot(0, form, [form] { form->DeviceChangeNotice(); });
        };
        for (const char* name : {"Timer1", "Timer2", "Timer3"}) {
            auto* timer = form_->findChild<QTimer*>(QString::fromLatin1(name));
            timer->installEventFilter(&ticks_);
            timers_.push_back(timer);
        }
        ticks_.on_tick = [this](QTimer* timer) {
            if (timer == timers_[0]) ++polls_;
            if (running_ && first_tick_ == SteadyClock::time_point{}) first_tick_ = SteadyClock::now();
        };
        b1_ = form_->findChild<QPushButton*>(QStringLiteral("B1"));
        log_ = form_->findChild<QListWidget*>(QStringLiteral("LB"));
        QObject::connect(log_->model(), &QAbstractItemModel::rowsInserted, log_,
                         [this](const QModelIndex&, int first, int) {
                             const QString line = log_->item(first)->text();
                             // The line the user waits for comes with the recorded outcome.
                             if (form_->State().LastUpdate == UpdateOutcome::Succeeded && running_) {
                                 end_ = SteadyClock::now();
                                 end_cpu_ = ProcessCpu();
                                 finished_ = true;
                                 if (run_loop_) run_loop_->quit();
                             } else if (running_) {
                                 lines_.push_back(line.toStdString());
                             }
                         });
        form_->show();
    }

    ~Bench() { backend_.sim.OnNodeChange = nullptr; }

    // Idle: the poll of a model-11 meter at the given pace.
    bool Idle(int seconds, double& cpu_share, double& rss_after_start, double& transfers_per_poll)
    {
        if (!Attach({"11", MeterIds::Lm11, "B1.20", false, kModel11}, 1, "direct")) return false;
        rss_after_start = CurrentRssMiB();
        meter_->ClearTransfers();
        const int polls_before = polls_;
        const CpuTimes before = ProcessCpu();
        const auto start = SteadyClock::now();
        QEventLoop loop;
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        cpu_share = (ProcessCpu().Total() - before.Total()) / Seconds(SteadyClock::now() - start);
        const int polls = polls_ - polls_before;
        transfers_per_poll = polls > 0 ? static_cast<double>(meter_->Transfers().size()) / polls : 0;
        Detach();
        return true;
    }

    bool Update(const Meter& meter, const std::string& path, int pace_ms, Row& row)
    {
        if (!Attach(meter, pace_ms, path)) return false;
        row.model = meter.name;
        row.path = path;
        row.pace_ms = pace_ms;
        meter_->ClearTransfers();
        peer_->spent = {};
        row.run.trace.clear();
        clock_.trace = &row.run.trace;
        ticks_.trace = &row.run.trace;
        finished_ = false;
        first_tick_ = {};
        form_->State().LastUpdate = UpdateOutcome::None;  // the last run's outcome is not this one's
        running_ = true;
        lines_.clear();

        const CpuTimes before = ProcessCpu();
        const auto start = SteadyClock::now();
        // Nothing of the bench's own wakes the loop meanwhile: the success line ends it.
        QEventLoop loop;
        run_loop_ = &loop;
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        guard.start(300 * 1000);
        b1_->click();
        if (!finished_) loop.exec();
        const bool ok = finished_;
        run_loop_ = nullptr;
        running_ = false;
        clock_.trace = nullptr;
        ticks_.trace = nullptr;
        if (!ok || meter_->Marker() != 1) {
            std::fprintf(stderr, "model %s %s at %d ms: the update did not finish\n", meter.name, path.c_str(),
                         pace_ms);
            for (const std::string& line : lines_) std::fprintf(stderr, "  log: %s\n", line.c_str());
            return false;
        }
        row.run.wall = Seconds(end_ - start);
        // The click's own work: what it took to the first tick beyond the waits before it.
        double waited_ms = 0;
        for (const Step& step : row.run.trace) {
            waited_ms += step.ms;
            if (step.kind == Step::Kind::Tick) break;
        }
        row.start_s = Seconds(first_tick_ - start) - waited_ms / 1000.0;
        row.run.cpu_user = end_cpu_.user - before.user;
        row.run.cpu_system = end_cpu_.system - before.system;
        row.peak_rss_mib = PeakRssMiB();
        row.transfers = meter_->Transfers().size();
        row.meter_time = Seconds(peer_->spent);
        row.sums = Summarise(row.run.trace);
        row.floor = (row.sums.intervals_ms + row.sums.waits_ms) / 1000.0 +
                    static_cast<double>(row.transfers) * pace_ms / 1000.0;
        Detach();
        return true;
    }

    // The same timer intervals and waits on a bare event loop: no window work, no transfers.
    // The poll is held meanwhile, so nothing else runs on the loop.
    Measured Baseline(const std::vector<Step>& trace)
    {
        timers_[0]->stop();
        Measured m;
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        timer.setTimerType(timers_[1]->timerType());
        std::size_t next = 0;
        SystemClock clock;
        // Sleeps up to the next tick, then arms it; the loop ends after the last step.
        const auto advance = [&] {
            while (next < trace.size() && trace[next].kind == Step::Kind::Sleep) clock.Sleep(trace[next++].ms);
            if (next == trace.size()) {
                loop.quit();
                return;
            }
            timer.start(trace[next++].ms);
        };
        QObject::connect(&timer, &QTimer::timeout, &loop, advance);
        const CpuTimes before = ProcessCpu();
        const auto start = SteadyClock::now();
        // The first tick is armed after the waits before it, as the click does.
        QTimer::singleShot(0, &loop, advance);
        loop.exec();
        m.wall = Seconds(SteadyClock::now() - start);
        const CpuTimes after = ProcessCpu();
        m.cpu_user = after.user - before.user;
        m.cpu_system = after.system - before.system;
        timers_[0]->start();
        return m;
    }

private:
    bool Attach(const Meter& meter, int pace_ms, const std::string& path)
    {
        WorkingMeterSetup setup;
        setup.version_text = meter.version;
        setup.calibrated = true;
        meter_ = MakeWorkingMeter(setup);
        meter_->SetTransferTime(std::chrono::milliseconds(pace_ms));
        const UsbIds ids = UsbIdsOf(meter.ids);
        peer_ = std::make_shared<TimedPeer>(meter_);
        backend_.native = path == "native";
        backend_.peer = peer_;
        handle_ = backend_.sim.Plug(ids.vendor_id, ids.product_id, peer_);
        const auto polled = [this](int count) {
            const int target = polls_ + count;
            return RunUntil([this, target] { return polls_ >= target; }, std::chrono::seconds(10));
        };
        if (!polled(1)) return false;
        if (meter.gesture) {
            for (const bool held : {true, false, true}) {
                meter_->SetVariantSwitch(held);
                if (!polled(1)) return false;
            }
            meter_->SetVariantSwitch(false);
        }
        if (!RunUntil([this] { return b1_->isEnabled(); }, std::chrono::seconds(10))) return false;
        if (form_->State().ModelCode != meter.expected_model) {
            std::fprintf(stderr, "model %s: the window took it for %d\n", meter.name, form_->State().ModelCode);
            return false;
        }
        return true;
    }

    void Detach()
    {
        backend_.sim.Unplug(handle_);
        RunUntil([this] { return form_->State().CurrentDevice == nullptr; }, std::chrono::seconds(5));
        meter_.reset();
    }

    TracingClock clock_;
    PathBackend backend_;
    std::unique_ptr<TMForm> form_;
    TickTracer ticks_;
    std::vector<QTimer*> timers_;
    QPushButton* b1_ = nullptr;
    QListWidget* log_ = nullptr;
    std::shared_ptr<VirtualMeter> meter_;
    std::shared_ptr<TimedPeer> peer_;
    SimBackend::Handle handle_ = 0;
    int polls_ = 0;
    bool finished_ = false;
    bool running_ = false;
    QEventLoop* run_loop_ = nullptr;
    std::vector<std::string> lines_;  // the log of the update under way
    SteadyClock::time_point end_;
    SteadyClock::time_point first_tick_;  // of the update under way
    CpuTimes end_cpu_;
};

QJsonObject ToJson(const Row& r)
{
    const double cpu = r.run.cpu_user + r.run.cpu_system;
    QJsonObject o;
    o["model"] = QString::fromStdString(r.model);
    o["path"] = QString::fromStdString(r.path);
    o["pace_ms"] = r.pace_ms;
    o["wall_s"] = r.run.wall;
    o["cpu_user_s"] = r.run.cpu_user;
    o["cpu_system_s"] = r.run.cpu_system;
    o["cpu_share_of_wall"] = cpu / r.run.wall;
    o["peak_rss_mib"] = r.peak_rss_mib;
    o["transfers"] = static_cast<qint64>(r.transfers);
    o["meter_time_s"] = r.meter_time;
    o["start_s"] = r.start_s;
    o["timer2_ticks"] = r.sums.t2_ticks;
    o["timer3_ticks"] = r.sums.t3_ticks;
    o["fixed_waits"] = r.sums.waits;
    o["fixed_waits_ms"] = r.sums.waits_ms;
    o["floor_s"] = r.floor;
    o["wall_over_floor"] = r.run.wall / r.floor;
    o["baseline_wall_s"] = r.baseline;
    o["baseline_over_floor"] = r.baseline / r.baseline_floor;
    if (r.pace_ms == 0) o["wall_over_baseline"] = r.run.wall / r.baseline;
    o["floor_at_15_6_ms_tick_s"] = r.sums.windows_tick_ms / 1000.0 + static_cast<double>(r.transfers) * r.pace_ms / 1000.0;
    return o;
}

void PrintTable(const std::vector<Row>& rows, double idle_share, double idle_rss, double idle_transfers, int idle_seconds)
{
    std::printf("%-5s %-6s %5s %7s %6s %5s %6s %9s %5s %3s %5s %7s %7s %10s %7s %10s %9s %8s\n", "model", "path", "pace",
                "wall s", "cpu s", "cpu %", "peak", "transfers", "T2", "T3", "waits", "meter s", "floor s",
                "wall/floor", "base s", "base/floor", "wall/base", "15.6ms s");
    for (const Row& r : rows) {
        const double cpu = r.run.cpu_user + r.run.cpu_system;
        char vs_base[16] = "-";
        if (r.pace_ms == 0) std::snprintf(vs_base, sizeof vs_base, "%.4f", r.run.wall / r.baseline);
        std::printf("%-5s %-6s %2d ms %7.3f %6.3f %5.2f %6.1f %9zu %5d %3d %5d %7.3f %7.3f %10.4f %7.3f %10.4f %9s %8.1f\n",
                    r.model.c_str(), r.path.c_str(), r.pace_ms, r.run.wall, cpu, 100.0 * cpu / r.run.wall, r.peak_rss_mib,
                    r.transfers, r.sums.t2_ticks, r.sums.t3_ticks, r.sums.waits, r.meter_time, r.floor,
                    r.run.wall / r.floor, r.baseline, r.baseline / r.baseline_floor, vs_base,
                    r.sums.windows_tick_ms / 1000.0 + static_cast<double>(r.transfers) * r.pace_ms / 1000.0);
    }
    if (idle_seconds == 0) return;
    std::printf("idle: %.3f %% of one core over %d s of polling (%.0f transfers of 1 ms a poll); "
                "resident after start-up %.1f MiB\n",
                100.0 * idle_share, idle_seconds, idle_transfers, idle_rss);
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

std::vector<Best> BestOf(const std::vector<Row>& rows)
{
    std::vector<Best> best;
    for (const Row& r : rows) {
        auto it = std::find_if(best.begin(), best.end(),
                               [&](const Best& b) {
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
double OverDirect(const std::vector<Best>& best, const Best& b)
{
    for (const Best& d : best)
        if (d.path == "direct" && d.model == b.model && d.pace_ms == b.pace_ms) return b.wall / d.wall;
    return 0;
}

void PrintBest(const std::vector<Best>& best)
{
    std::printf("\nfastest of the repeats (slowest in brackets):\n");
    std::printf("%-5s %-6s %5s %4s %16s %18s %18s %9s %11s\n", "model", "path", "pace", "runs", "wall s",
                "wall/floor", "base/floor", "wall/base", "wall/direct");
    for (const Best& b : best) {
        char vs_base[16] = "-";
        if (b.pace_ms == 0) std::snprintf(vs_base, sizeof vs_base, "%.4f", b.wall / b.baseline);
        char vs_direct[16] = "-";
        if (b.path != "direct" && OverDirect(best, b) > 0) std::snprintf(vs_direct, sizeof vs_direct, "%.4f", OverDirect(best, b));
        std::printf("%-5s %-6s %2d ms %4d %7.3f (%6.3f) %8.4f (%7.4f) %8.4f (%7.4f) %9s %11s\n", b.model.c_str(),
                    b.path.c_str(), b.pace_ms, b.runs, b.wall, b.wall_max, b.wall / b.floor, b.wall_max / b.floor,
                    b.baseline / b.baseline_floor, b.baseline_max / b.baseline_floor, vs_base, vs_direct);
    }
}

int Usage()
{
    std::fprintf(stderr, "usage: update_wall [--json] [--repeat N] [--idle-seconds S] [--models 10,9,11] [--paces 0,1]\n"
                         "                   [--paths direct,native] [--timer-slack-ns N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    bool json = false;
    int repeat = 1;
    int idle_seconds = 30;
    long timer_slack_ns = 0;
    std::vector<std::string> models = {"10", "9", "11"};
    std::vector<int> paces = {0, 1};
    std::vector<std::string> paths(std::begin(kPaths), std::end(kPaths));
    const auto split = [](const std::string& list) {
        std::vector<std::string> items;
        std::size_t from = 0;
        while (from <= list.size()) {
            const std::size_t comma = std::min(list.find(',', from), list.size());
            if (comma > from) items.push_back(list.substr(from, comma - from));
            from = comma + 1;
        }
        return items;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--json") {
            json = true;
        } else if (arg == "--repeat" && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--timer-slack-ns" && i + 1 < argc) {
            timer_slack_ns = std::atol(argv[++i]);
        } else if (arg == "--models" && i + 1 < argc) {
            models = split(argv[++i]);
        } else if (arg == "--paths" && i + 1 < argc) {
            paths = split(argv[++i]);
            for (const std::string& path : paths)
                if (std::find(std::begin(kPaths), std::end(kPaths), path) == std::end(kPaths)) return Usage();
        } else if (arg == "--paces" && i + 1 < argc) {
            paces.clear();
            for (const std::string& pace : split(argv[++i])) paces.push_back(std::max(0, std::atoi(pace.c_str())));
        } else if (arg == "--idle-seconds" && i + 1 < argc) {
            idle_seconds = std::max(0, std::atoi(argv[++i]));
        } else {
            return Usage();
        }
    }

    // The backups of every update go to a documents folder of the bench's own.
    QTemporaryDir home;
    if (!home.isValid()) return 1;
    qputenv("HOME", QFile::encodeName(home.path()));
    qunsetenv("XDG_CONFIG_HOME");
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

    PrepareApplication();
    // For a comparison with what the program sets: 50000 is the kernel's default.
    if (timer_slack_ns > 0) prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(timer_slack_ns), 0UL, 0UL, 0UL);
    QApplication application(argc, argv);
    LoadWindowFonts();

    Bench bench;
    double idle_share = 0, idle_rss = 0, idle_transfers = 0;
    if (idle_seconds > 0 && !bench.Idle(idle_seconds, idle_share, idle_rss, idle_transfers)) {
        std::fprintf(stderr, "the virtual meter was not attached\n");
        return 1;
    }

    std::vector<Row> rows;
    for (int round = 0; round < repeat; ++round) {
        for (const Meter& meter : kMeters) {
            if (std::find(models.begin(), models.end(), meter.name) == models.end()) continue;
            // The paths alternate at each pace, so the two are measured under the same load.
            std::vector<Row> runs;
            for (const int pace : paces) {
                for (const std::string& path : paths) {
                    Row row;
                    if (!bench.Update(meter, path, pace, row)) return 1;
                    runs.push_back(std::move(row));
                }
            }
            if (runs.empty()) continue;
            // The waits are the same at every pace; the bare loop replays them once.
            const Measured base = bench.Baseline(runs.front().run.trace);
            const Sums waits = Summarise(runs.front().run.trace);
            for (Row& r : runs) {
                r.baseline = base.wall;
                r.baseline_floor = (waits.intervals_ms + waits.waits_ms) / 1000.0;
                rows.push_back(std::move(r));
            }
            if (!json) std::fprintf(stderr, "model %s done\n", meter.name);
        }
    }

    if (json) {
        QJsonArray runs;
        for (const Row& r : rows) runs.append(ToJson(r));
        QJsonObject out;
        out["runs"] = runs;
        QJsonArray best;
        for (const Best& b : BestOf(rows)) {
            QJsonObject o{{"model", QString::fromStdString(b.model)}, {"path", QString::fromStdString(b.path)},
                          {"pace_ms", b.pace_ms}, {"runs", b.runs},
                          {"wall_s", b.wall}, {"wall_max_s", b.wall_max}, {"wall_over_floor", b.wall / b.floor},
                          {"baseline_over_floor", b.baseline / b.baseline_floor}};
            if (b.pace_ms == 0) o["wall_over_baseline"] = b.wall / b.baseline;
            if (b.path != "direct" && OverDirect(BestOf(rows), b) > 0) o["wall_over_direct"] = OverDirect(BestOf(rows), b);
            best.append(o);
        }
        out["fastest"] = best;
        out["idle"] = QJsonObject{{"seconds", idle_seconds},
                                  {"cpu_share_of_one_core", idle_share},
                                  {"transfers_per_poll", idle_transfers},
                                  {"rss_after_start_mib", idle_rss}};
        std::fputs(QJsonDocument(out).toJson(QJsonDocument::Indented).constData(), stdout);
    } else {
        PrintTable(rows, idle_share, idle_rss, idle_transfers, idle_seconds);
        if (repeat > 1) PrintBest(BestOf(rows));
    }
    return 0;
}
