// Whole updates in real time through the Win32 window, as bench/update_wall.cpp runs them
// through the Qt one: the real TMForm, its tick timers and real sleeps against the virtual
// meter, from the click on B1 to the recorded success, on the direct and the native path;
// each set against its floor and against a bare loop that waits the same waits on the same
// timers. Needs no meter: a Windows user runs it to see what the timers of that system cost.
//
//   lm-updater-bench [--json] [--repeat N] [--idle-seconds S] [--models 10,9,11] [--paces 0,1]
//                    [--paths direct,native]
#include <windows.h>

#include <commctrl.h>
#include <psapi.h>
#include <timeapi.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "bench/wall_meter.h"
#include "bench/wall_report.h"
#include "bench/wall_row.h"
#include "bench/wall_runs.h"
#include "bench/wall_trace.h"
#include "core/wide_text.h"
#include "win32/control_ids.h"
#include "win32/tick_timers.h"
#include "win32/tm_form.h"

namespace {

using namespace wall;

// Seconds of processor time the whole process has used so far, so the cost of a span is the
// difference between two readings.
struct CpuTimes {
    double user = 0;
    double system = 0;
    double Total() const { return user + system; }
};

// A FILETIME counts units of 100 ns in two 32-bit halves. They are joined into one 64-bit number
// before the division, so 25,000,000 units come out as 2.5 seconds.
double FileTimeSeconds(const FILETIME& time)
{
    ULARGE_INTEGER value;
    value.LowPart = time.dwLowDateTime;
    value.HighPart = time.dwHighDateTime;
    return static_cast<double>(value.QuadPart) / 1e7;
}

CpuTimes ProcessCpu()
{
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return {};
    // The system hands back kernel time before user time, while CpuTimes holds user first, hence
    // the crossed order.
    return {FileTimeSeconds(user), FileTimeSeconds(kernel)};
}

// One snapshot serves two readers: RunIdle takes the current working set from it, Update the peak.
PROCESS_MEMORY_COUNTERS Memory()
{
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters;
}

double MiB(SIZE_T bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// Runs the thread's messages as the program's loop does (the form's keyboard through the
// dialog manager) until `done` holds, checked after every message, or `limit` passes.
bool Pump(HWND form, const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = SteadyClock::now() + limit;
    // The condition is tested before the first message is taken, so a condition that already holds
    // returns true with the queue untouched.
    while (!done()) {
        MSG message;
        if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            // IsDialogMessageW has already dispatched a message it accepts, so that one must not
            // be dispatched again below. The bare loop passes a null form and skips this step.
            if (form != nullptr && IsDialogMessageW(form, &message)) continue;
            TranslateMessage(&message);
            DispatchMessageW(&message);
            continue;
        }
        // The limit is looked at only when the queue is empty; messages already waiting are
        // handled first.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - SteadyClock::now());
        if (left.count() <= 0) return false;
        // Waits for input, but for 100 ms at most, so `done` is tested again even when no message
        // comes: with 250 ms left and a quiet queue the waits are about 100, 100 and 50 ms.
        // MWMO_INPUTAVAILABLE makes the wait return for input that is already queued, not only for
        // new arrivals.
        MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(std::min<long long>(left.count(), 100)),
                                    QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
    return true;
}

// A folder of the bench's own for the backups, gone with it.
class TemporaryFolder {
public:
    TemporaryFolder()
    {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        // The process id in the name keeps two benches running at once out of each other's folder.
        path_ = std::filesystem::path(temp) / (L"lm-updater-bench-" + std::to_wstring(GetCurrentProcessId()));
        std::error_code error;
        std::filesystem::create_directories(path_, error);
        valid_ = !error;
    }
    ~TemporaryFolder()
    {
        std::error_code ignored;
        // The overload with an error code is used because a destructor must not throw; a file that
        // cannot be removed is left behind.
        std::filesystem::remove_all(path_, ignored);
    }
    bool Valid() const { return valid_; }
    std::string Utf8Path() const { return Utf8(path_.wstring()); }

private:
    std::filesystem::path path_;
    bool valid_ = false;
};

// The bare loop's timer: the same TickTimers the window has, on a message-only window.
class BareLoop {
public:
    BareLoop()
    {
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = &BareLoop::Procedure;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = L"lm-updater-bench-loop";
        RegisterClassExW(&window_class);
        window_ = CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  window_class.hInstance, nullptr);
        // Messages sent while the window is being created arrive before this pointer is stored.
        // Procedure then finds null and leaves them to DefWindowProcW.
        SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        timers_ = std::make_unique<TickTimers>(window_, kTick);
    }
    ~BareLoop()
    {
        // The timers were given this window's handle, so they go before the window does.
        timers_.reset();
        DestroyWindow(window_);
    }

    // Sleeps up to each tick, then arms it as a single shot; done after the last step.
    Measured Replay(const std::vector<Step>& trace)
    {
        // Only the address is kept. The caller's trace has to stay unchanged until Replay returns,
        // since Advance reads it from the window procedure.
        trace_ = &trace;
        next_ = 0;
        finished_ = false;
        Measured m;
        const CpuTimes before = ProcessCpu();
        const auto start = SteadyClock::now();
        // The first call comes straight from here, inside the measured time. A trace without ticks
        // is finished by it, and Pump then returns at once.
        Advance();
        Pump(nullptr, [this] { return finished_; }, std::chrono::minutes(5));
        m.wall = Seconds(SteadyClock::now() - start);
        const CpuTimes after = ProcessCpu();
        m.cpu_user = after.user - before.user;
        m.cpu_system = after.system - before.system;
        return m;
    }

private:
    static constexpr UINT kTick = WM_APP + 1;

    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
    {
        auto* self = reinterpret_cast<BareLoop*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self == nullptr || message != kTick) return DefWindowProcW(window, message, wparam, lparam);
        TimerId timer{};
        if (self->timers_->Accept(wparam, lparam, timer)) {
            // Turned off before Advance arms the next step, which makes each tick a single shot.
            // In the other order this call would switch off the timer just armed, and the replay
            // would stall.
            self->timers_->SetEnabled(timer, false);
            self->Advance();
        }
        return 0;
    }

    // Carries the replay from one tick to the next. For the steps Sleep 5, Sleep 10, Tick 100,
    // Sleep 3, the first call sleeps 5 and 10 ms and arms 100 ms; the call from that tick sleeps 3
    // ms, finds no step left and sets `finished_`.
    void Advance()
    {
        const std::vector<Step>& trace = *trace_;
        while (next_ < trace.size() && trace[next_].kind == Step::Kind::Sleep) clock_.Sleep(trace[next_++].ms);
        if (next_ == trace.size()) {
            finished_ = true;
            return;
        }
        timers_->SetInterval(TimerId::Timer2, trace[next_++].ms);
        timers_->SetEnabled(TimerId::Timer2, true);
    }

    HWND window_ = nullptr;
    std::unique_ptr<TickTimers> timers_;
    SystemClock clock_;
    const std::vector<Step>* trace_ = nullptr;
    std::size_t next_ = 0;
    bool finished_ = false;
};

class Bench {
public:
    explicit Bench(const std::string& documents)
    {
        form_ = std::make_unique<TMForm>(backend_, &clock_, [](const std::string&) {});
        form_->UseDocumentsFolder(documents);
        backend_.sim.OnNodeChange = [form = form_.get()] { form->DeviceChangeNotice(); };
        // Sees the ticks of the form's timers. They enter the trace only while an update has set
        // `trace_`, but Timer1's are counted at all times, because Attach and RunIdle rely on
        // `polls_`. The first tick of an update is stamped once: Update resets `first_tick_` to
        // its default value, which here means "none yet".
        form_->ObserveTicks([this](TimerId timer) {
            if (trace_) trace_->push_back({Step::Kind::Tick, static_cast<int>(Shell::Interval(timer).count())});
            if (timer == TimerId::Timer1) ++polls_;
            if (running_ && first_tick_ == SteadyClock::time_point{}) first_tick_ = SteadyClock::now();
        });
        form_->Show(SW_SHOWNOACTIVATE);
    }

    // The hook holds a bare pointer to the form, and `form_` is destroyed before `backend_`, so
    // the hook is cleared before either goes.
    ~Bench() { backend_.sim.OnNodeChange = nullptr; }

    // Idle: the poll of a model-11 meter at 1 ms per transfer.
    bool RunIdle(Idle& idle)
    {
        if (!Attach(kIdleMeter, 1, "direct")) return false;
        idle.rss_after_start_mib = MiB(Memory().WorkingSetSize);
        // Drops the transfers made while attaching, so that the ratio below covers the idle span
        // alone.
        plugged_.meter->ClearTransfers();
        const int polls_before = polls_;
        const CpuTimes before = ProcessCpu();
        const auto start = SteadyClock::now();
        // The condition never holds, so this runs for the full idle time.
        Pump(form_->Handle(), [] { return false; }, std::chrono::seconds(idle.seconds));
        // Share of one core: 0.05 s of processor time over 10 s gives 0.005.
        idle.cpu_share = (ProcessCpu().Total() - before.Total()) / Seconds(SteadyClock::now() - start);
        const int polls = polls_ - polls_before;
        idle.transfers_per_poll = polls > 0 ? static_cast<double>(plugged_.meter->Transfers().size()) / polls : 0;
        Detach();
        return true;
    }

    bool Update(const Meter& meter, const std::string& path, int pace_ms, Row& row)
    {
        if (!Attach(meter, pace_ms, path)) return false;
        plugged_.Begin(row, meter, path, pace_ms);
        // The clock's sleeps and the observer's ticks go into the same vector, which keeps them in
        // the order they happened, as Replay needs. Both are set after Attach, whose own polls do
        // not belong to the update.
        clock_.trace = &row.run.trace;
        trace_ = &row.run.trace;
        first_tick_ = {};
        form_->State().LastUpdate = UpdateOutcome::None;  // the last run's outcome is not this one's
        running_ = true;

        const CpuTimes before = ProcessCpu();
        const auto start = SteadyClock::now();
        // SendMessageW returns only after the click has been handled, so the handler's work falls
        // within the measured time.
        SendMessageW(GetDlgItem(form_->Handle(), kB1Id), BM_CLICK, 0, 0);
        const auto succeeded = [this] { return form_->State().LastUpdate == UpdateOutcome::Succeeded; };
        const bool ok = Pump(form_->Handle(), succeeded, std::chrono::minutes(5));
        const auto end = SteadyClock::now();
        const CpuTimes after = ProcessCpu();
        running_ = false;
        clock_.trace = nullptr;
        trace_ = nullptr;
        // Success in the form's state is not enough: the meter's own marker has to be 1 as well.
        if (!ok || plugged_.meter->Marker() != 1) {
            std::fprintf(stderr, "model %s %s at %d ms: the update did not finish\n", meter.name, path.c_str(),
                         pace_ms);
            return false;
        }
        row.run.wall = Seconds(end - start);
        row.start_s = StartSeconds(row.run.trace, Seconds(first_tick_ - start));
        row.run.cpu_user = after.user - before.user;
        row.run.cpu_system = after.system - before.system;
        // The peak belongs to the whole process, so a row can show one reached in an earlier run,
        // and it never falls from row to row.
        row.peak_rss_mib = MiB(Memory().PeakWorkingSetSize);
        // Has to come before Detach, which resets the meter that End reads.
        plugged_.End(row);
        Detach();
        return true;
    }

    // The same timer intervals and waits on a bare loop: no window work, no transfers. The
    // poll is held meanwhile, so nothing else runs on the loop.
    Measured Baseline(const std::vector<Step>& trace)
    {
        form_->StopTimer(TimerId::Timer1);
        const Measured m = bare_.Replay(trace);
        // The poll must run again before the next Attach, which waits for `polls_` to grow.
        form_->StartTimer(TimerId::Timer1, Shell::Interval(TimerId::Timer1));
        return m;
    }

private:
    bool Attach(const Meter& meter, int pace_ms, const std::string& path)
    {
        const HWND form = form_->Handle();
        const auto polled = [&](int count) {
            // Counted from the present value: at 7 polls, a wait for one more ends at 8.
            const int target = polls_ + count;
            return Pump(form, [&] { return polls_ >= target; }, std::chrono::seconds(10));
        };
        if (!plugged_.Plug(backend_, meter, pace_ms, path, polled)) return false;
        const HWND b1 = GetDlgItem(form, kB1Id);
        // Update clicks B1 as soon as Attach returns, so the button has to be enabled by then.
        if (!Pump(form, [&] { return IsWindowEnabled(b1) != FALSE; }, std::chrono::seconds(10))) return false;
        return BenchMeter::TakenFor(meter, form_->State().ModelCode);
    }

    void Detach()
    {
        backend_.sim.Unplug(plugged_.handle);
        // Gives the form time to let go of the device, so that the next Attach starts from a form
        // without one.
        Pump(form_->Handle(), [this] { return form_->State().CurrentDevice == nullptr; }, std::chrono::seconds(5));
        plugged_.meter.reset();
    }

    // The form is built on the clock and the backend; declared before it, they outlive it.
    TracingClock clock_;
    PathBackend backend_;
    std::unique_ptr<TMForm> form_;
    BareLoop bare_;
    BenchMeter plugged_;
    std::vector<Step>* trace_ = nullptr;
    int polls_ = 0;
    bool running_ = false;
    SteadyClock::time_point first_tick_;  // of the update under way
};

int Usage()
{
    std::fprintf(stderr, "usage: lm-updater-bench [--json] [--repeat N] [--idle-seconds S] [--models 10,9,11]\n"
                         "                        [--paces 0,1] [--paths direct,native]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    // ParseOptions is shared with the Qt bench. The timer slack and the Windows results have no
    // use here, so they are refused with the usage text.
    if (!ParseOptions(argc, argv, options) || options.timer_slack_ns != 0 || !options.windows_json.empty())
        return Usage();

    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS | ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    timeBeginPeriod(1);  // as lm-updater.exe does
    TemporaryFolder documents;
    if (!documents.Valid()) {
        std::fprintf(stderr, "lm-updater-bench: no folder for the backups in the temporary folder\n");
        return 1;
    }

    // Failures set this code instead of returning, so the inner block ends first: the form and its
    // timers are gone before timeEndPeriod gives back the 1 ms timer period.
    int code = 0;
    {
        Bench bench(documents.Utf8Path());
        Idle idle;
        idle.seconds = options.idle_seconds;
        std::vector<Row> rows;
        const auto update = [&](const Meter& meter, const std::string& path, int pace, Row& row) {
            return bench.Update(meter, path, pace, row);
        };
        const auto baseline = [&](const std::vector<Step>& trace) { return bench.Baseline(trace); };
        if (idle.seconds > 0 && !bench.RunIdle(idle)) {
            std::fprintf(stderr, "the virtual meter was not attached\n");
            code = 1;
        } else if (!RunAll(options, update, baseline, rows)) {
            code = 1;
        } else if (options.json) {
            std::fputs(ReportJson(rows, idle, "windows").c_str(), stdout);
        } else {
            PrintTable(rows, idle);
            if (options.repeat > 1) PrintBest(BestOf(rows));
        }
    }
    timeEndPeriod(1);
    return code;
}
