// Whole updates in real time: the real window, real QTimers and real sleeps against the virtual
// meter, from the click on B1 to the recorded success, both straight (the simulated backend's
// device) and through NativeHidDevice, the transport of the real backends with its transfer
// watchdog. Each run is set against its floor (the prescribed timer intervals and fixed waits,
// plus the transfers' own time) and against a bare event loop that waits the same waits and
// does nothing else.
//
//   update_wall [--json] [--repeat N] [--idle-seconds S] [--models 10,9,11] [--paces 0,1]
//               [--paths direct,native] [--timer-slack-ns N] [--windows-json FILE]
//
// --windows-json: the --json of the Win32 window's run (bench/update_wall_win32.cpp), set
// beside this one's, model by model.
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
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
#include "bench/wall_meter.h"
#include "bench/wall_report.h"
#include "bench/wall_row.h"
#include "bench/wall_runs.h"
#include "bench/wall_trace.h"
#include "bench/windows_against_linux.h"

namespace {

using namespace wall;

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
                             // The success is recorded as its log line comes: the state says when.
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
        if (!Attach(kIdleMeter, 1, "direct")) return false;
        rss_after_start = CurrentRssMiB();
        plugged_.meter->ClearTransfers();
        const int polls_before = polls_;
        const CpuTimes before = ProcessCpu();
        const auto start = SteadyClock::now();
        QEventLoop loop;
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        cpu_share = (ProcessCpu().Total() - before.Total()) / Seconds(SteadyClock::now() - start);
        const int polls = polls_ - polls_before;
        transfers_per_poll = polls > 0 ? static_cast<double>(plugged_.meter->Transfers().size()) / polls : 0;
        Detach();
        return true;
    }

    bool Update(const Meter& meter, const std::string& path, int pace_ms, Row& row)
    {
        if (!Attach(meter, pace_ms, path)) return false;
        plugged_.Begin(row, meter, path, pace_ms);
        clock_.trace = &row.run.trace;
        ticks_.trace = &row.run.trace;
        finished_ = false;
        first_tick_ = {};
        form_->State().LastUpdate = UpdateOutcome::None;  // the last run's outcome is not this one's
        running_ = true;
        lines_.clear();

        const CpuTimes before = ProcessCpu();
        const auto start = SteadyClock::now();
        // Nothing of the bench's own wakes the loop meanwhile: the recorded success ends it.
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
        if (!ok || plugged_.meter->Marker() != 1) {
            std::fprintf(stderr, "model %s %s at %d ms: the update did not finish\n", meter.name, path.c_str(),
                         pace_ms);
            for (const std::string& line : lines_) std::fprintf(stderr, "  log: %s\n", line.c_str());
            return false;
        }
        row.run.wall = Seconds(end_ - start);
        row.start_s = StartSeconds(row.run.trace, Seconds(first_tick_ - start));
        row.run.cpu_user = end_cpu_.user - before.user;
        row.run.cpu_system = end_cpu_.system - before.system;
        row.peak_rss_mib = PeakRssMiB();
        plugged_.End(row);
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
        const auto polled = [this](int count) {
            const int target = polls_ + count;
            return RunUntil([this, target] { return polls_ >= target; }, std::chrono::seconds(10));
        };
        if (!plugged_.Plug(backend_, meter, pace_ms, path, polled)) return false;
        if (!RunUntil([this] { return b1_->isEnabled(); }, std::chrono::seconds(10))) return false;
        return BenchMeter::TakenFor(meter, form_->State().ModelCode);
    }

    void Detach()
    {
        backend_.sim.Unplug(plugged_.handle);
        RunUntil([this] { return form_->State().CurrentDevice == nullptr; }, std::chrono::seconds(5));
        plugged_.meter.reset();
    }

    TracingClock clock_;
    PathBackend backend_;
    std::unique_ptr<TMForm> form_;
    TickTracer ticks_;
    std::vector<QTimer*> timers_;
    QPushButton* b1_ = nullptr;
    QListWidget* log_ = nullptr;
    BenchMeter plugged_;
    int polls_ = 0;
    bool finished_ = false;
    bool running_ = false;
    QEventLoop* run_loop_ = nullptr;
    std::vector<std::string> lines_;  // the log of the update under way
    SteadyClock::time_point end_;
    SteadyClock::time_point first_tick_;  // of the update under way
    CpuTimes end_cpu_;
};

int Usage()
{
    std::fprintf(stderr, "usage: update_wall [--json] [--repeat N] [--idle-seconds S] [--models 10,9,11] [--paces 0,1]\n"
                         "                   [--paths direct,native] [--timer-slack-ns N] [--windows-json FILE]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options)) return Usage();
    QJsonObject windows;
    if (!options.windows_json.empty()) {
        QFile file(QString::fromStdString(options.windows_json));
        QJsonParseError error{};
        if (file.open(QIODevice::ReadOnly)) windows = QJsonDocument::fromJson(file.readAll(), &error).object();
        if (windows["runs"].toArray().isEmpty()) {
            std::fprintf(stderr, "update_wall: %s holds no runs of the Win32 window\n", options.windows_json.c_str());
            return 1;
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
    if (options.timer_slack_ns > 0)
        prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(options.timer_slack_ns), 0UL, 0UL, 0UL);
    QApplication application(argc, argv);
    LoadWindowFonts();

    Bench bench;
    Idle idle;
    idle.seconds = options.idle_seconds;
    if (idle.seconds > 0 &&
        !bench.Idle(idle.seconds, idle.cpu_share, idle.rss_after_start_mib, idle.transfers_per_poll)) {
        std::fprintf(stderr, "the virtual meter was not attached\n");
        return 1;
    }

    std::vector<Row> rows;
    const auto update = [&](const Meter& meter, const std::string& path, int pace, Row& row) {
        return bench.Update(meter, path, pace, row);
    };
    const auto baseline = [&](const std::vector<Step>& trace) { return bench.Baseline(trace); };
    if (!RunAll(options, update, baseline, rows)) return 1;

    const QJsonArray ratios =
        windows.isEmpty() ? QJsonArray() : WindowsOverLinux(windows["fastest"].toArray(), BestOf(rows));
    if (options.json) {
        const std::string own = ReportJson(rows, idle, "linux");
        if (windows.isEmpty()) {
            std::fputs(own.c_str(), stdout);
        } else {
            QJsonObject out = QJsonDocument::fromJson(QByteArray::fromStdString(own)).object();
            out["windows"] = windows;
            out["windows_over_linux"] = ratios;
            std::fputs(QJsonDocument(out).toJson(QJsonDocument::Indented).constData(), stdout);
        }
    } else {
        PrintTable(rows, idle);
        if (options.repeat > 1) PrintBest(BestOf(rows));
        if (!windows.isEmpty()) {
            const QJsonObject w_idle = windows["idle"].toObject();
            Idle idle_there;
            idle_there.seconds = w_idle["seconds"].toInt();
            idle_there.cpu_share = w_idle["cpu_share_of_one_core"].toDouble();
            idle_there.transfers_per_poll = w_idle["transfers_per_poll"].toDouble();
            idle_there.rss_after_start_mib = w_idle["rss_after_start_mib"].toDouble();
            const std::vector<Row> rows_there = RowsFromJson(windows["runs"].toArray());
            std::printf("\nthe Win32 window under Wine:\n");
            PrintTable(rows_there, idle_there);
            if (options.repeat > 1) PrintBest(BestOf(rows_there));
            PrintWindowsOverLinux(ratios);
        }
    }
    return 0;
}
