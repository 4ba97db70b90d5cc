// The timers of the Win32 window: ticks on the UI thread, one at a time in the queue, a fresh
// interval on every enabling, and no tick after a disabling, not even one already posted.
#include "win32/tick_timers.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

#include "tests/win32/win32_fixture.h"

namespace {

constexpr UINT kTick = WM_APP + 7;

// A message-only window that hands every tick message to the timers, as the form does.
class TickTimersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = &TickTimersTest::Procedure;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = L"TickTimersTest";
        RegisterClassW(&window_class);  // fails harmlessly when already registered
        window = CreateWindowExW(0, L"TickTimersTest", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(window, nullptr);
        current = this;
        timers = std::make_unique<TickTimers>(window, kTick);
        timers->SetInterval(TimerId::Timer1, 1000);
        timers->SetInterval(TimerId::Timer2, 2);
        timers->SetInterval(TimerId::Timer3, 1);
    }
    void TearDown() override
    {
        timers.reset();
        DestroyWindow(window);
        current = nullptr;
        PumpFor(5);
    }

    // Waits without dispatching until a tick message is in the queue.
    bool TickQueued(int timeout_ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        MSG message;
        while (!PeekMessageW(&message, window, kTick, kTick, PM_NOREMOVE)) {
            if (std::chrono::steady_clock::now() >= end) return false;
            Sleep(1);
        }
        return true;
    }

    static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
    {
        if (message == kTick && current != nullptr) {
            ++current->delivered;
            TimerId timer{};
            if (current->timers->Accept(wparam, lparam, timer)) {
                ++current->ticks[timer];
                if (current->on_tick) current->on_tick(timer);
            }
            return 0;
        }
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }

    static inline TickTimersTest* current = nullptr;
    HWND window = nullptr;
    std::unique_ptr<TickTimers> timers;
    int delivered = 0;                // tick messages that reached the window
    std::map<TimerId, int> ticks;     // those accepted
    std::function<void(TimerId)> on_tick;
};

TEST_F(TickTimersTest, ADisabledTimerNeverTicksNotEvenWithATickAlreadyPosted)
{
    timers->SetEnabled(TimerId::Timer3, true);
    ASSERT_TRUE(TickQueued(1000));
    timers->SetEnabled(TimerId::Timer3, false);
    PumpFor(50);
    EXPECT_GE(delivered, 1);
    EXPECT_EQ(ticks[TimerId::Timer3], 0);
    EXPECT_FALSE(timers->IsEnabled(TimerId::Timer3));
}

TEST_F(TickTimersTest, EnablingAgainRefusesTheOldTickAndStartsAFreshInterval)
{
    timers->SetEnabled(TimerId::Timer1, true);  // 1000 ms: nothing due during this test
    timers->SetEnabled(TimerId::Timer3, true);
    ASSERT_TRUE(TickQueued(1000));
    timers->SetInterval(TimerId::Timer3, 400);
    timers->SetEnabled(TimerId::Timer3, true);  // the posted tick belongs to the old interval
    PumpFor(100);
    EXPECT_EQ(ticks[TimerId::Timer3], 0);
    EXPECT_TRUE(PumpUntil([&] { return ticks[TimerId::Timer3] == 1; }, 3000));
    EXPECT_EQ(ticks[TimerId::Timer1], 0);
}

// Ticks are posted a little before they are due and waited out in Accept(): none may run
// early. A bound from below only, which no load can break: the k-th tick of an interval
// started at t runs at t + k intervals or later.
TEST_F(TickTimersTest, NoTickRunsBeforeItIsDue)
{
    struct Case {
        TimerId timer;
        int interval_ms;
        int ticks;
    };
    for (const Case& c : {Case{TimerId::Timer2, 2, 200}, Case{TimerId::Timer3, 1, 200}, Case{TimerId::Timer1, 30, 10}}) {
        SCOPED_TRACE(c.interval_ms);
        const auto interval = std::chrono::milliseconds(c.interval_ms);
        int count = 0;
        int early = 0;
        std::chrono::steady_clock::time_point started;
        on_tick = [&](TimerId timer) {
            if (timer != c.timer) return;
            ++count;
            if (std::chrono::steady_clock::now() < started + count * interval) ++early;
        };
        timers->SetInterval(c.timer, c.interval_ms);
        started = std::chrono::steady_clock::now();
        timers->SetEnabled(c.timer, true);
        EXPECT_TRUE(PumpUntil([&] { return count >= c.ticks; }, 60000));
        timers->SetEnabled(c.timer, false);
        EXPECT_EQ(early, 0) << "of " << count;
        on_tick = nullptr;
    }
}

TEST_F(TickTimersTest, ASlowUiThreadFindsOneTickQueuedNotABacklog)
{
    timers->SetEnabled(TimerId::Timer3, true);
    Sleep(100);  // a handler that takes 100 ticks' time
    int queued = 0;
    MSG message;
    while (PeekMessageW(&message, window, kTick, kTick, PM_REMOVE)) ++queued;
    EXPECT_EQ(queued, 1);
}

TEST_F(TickTimersTest, TicksComeOnTheUiThreadAlsoInsideAMessageBox)
{
    const DWORD ui_thread = GetCurrentThreadId();
    int ticks_in_box = 0;
    bool other_thread = false;
    bool box_open = false;
    on_tick = [&](TimerId) {
        other_thread |= GetCurrentThreadId() != ui_thread;
        if (box_open) ++ticks_in_box;
    };
    WhileLooping closer([&] {
        const std::vector<HWND> boxes = OpenBoxes();
        if (boxes.empty() || ticks_in_box < 20) return false;
        PressOk(boxes.front());
        return true;
    });
    timers->SetEnabled(TimerId::Timer2, true);
    box_open = true;
    MessageBoxW(nullptr, L"тик", L"", MB_OK);
    box_open = false;
    EXPECT_GE(ticks_in_box, 20);
    EXPECT_FALSE(other_thread);
}

// A visible window under the pointer, with a 2 ms timer whose handler takes 3 ms, as a
// real meter's block does: the events it receives, in order.
class SlowTickWindow {
public:
    enum class Event { Tick, MouseMove, Paint };

    explicit SlowTickWindow(TickTimers::Wait wait = TickTimers::Wait::HighResolution)
    {
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = &SlowTickWindow::Procedure;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        window_class.lpszClassName = L"SlowTickWindow";
        RegisterClassW(&window_class);
        current_ = this;
        window = CreateWindowExW(WS_EX_TOPMOST, L"SlowTickWindow", L"", WS_POPUP | WS_VISIBLE, 0, 0, 300, 300,
                                 nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        SetForegroundWindow(window);
        UpdateWindow(window);
        timers = std::make_unique<TickTimers>(window, kTick, wait);
        timers->SetInterval(TimerId::Timer2, 2);
    }
    ~SlowTickWindow()
    {
        timers.reset();
        DestroyWindow(window);
        current_ = nullptr;
        PumpFor(5);
    }

    int Count(Event kind) const
    {
        int count = 0;
        for (Event event : events) count += event == kind;
        return count;
    }

    HWND window = nullptr;
    std::unique_ptr<TickTimers> timers;
    std::vector<Event> events;
    std::atomic<int> ticks{0};
    std::atomic<int> mouse_moves{0};
    std::atomic<int> ticks_at_last_move{0};  // the ticks run when the last move came

private:
    static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
    {
        SlowTickWindow* self = current_;
        if (self == nullptr || self->window != hwnd) return DefWindowProcW(hwnd, message, wparam, lparam);
        switch (message) {
        case kTick: {
            TimerId timer{};
            if (self->timers->Accept(wparam, lparam, timer)) {
                self->events.push_back(Event::Tick);
                ++self->ticks;
                Sleep(3);
                // Every tenth block changes what the window shows, as the progress bar does.
                if (self->Count(Event::Tick) % 10 == 0) InvalidateRect(hwnd, nullptr, TRUE);
            }
            return 0;
        }
        case WM_MOUSEMOVE:
            self->events.push_back(Event::MouseMove);
            self->ticks_at_last_move = self->ticks.load();
            ++self->mouse_moves;
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT paint;
            BeginPaint(hwnd, &paint);
            EndPaint(hwnd, &paint);
            self->events.push_back(Event::Paint);
            return 0;
        }
        default:
            return DefWindowProcW(hwnd, message, wparam, lparam);
        }
    }

    static inline SlowTickWindow* current_ = nullptr;
};

// Moves the pointer inside the window, as a hand on the mouse does, until told to stop.
void MovePointer(int x, int y)
{
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dx = x * 65535 / (GetSystemMetrics(SM_CXSCREEN) - 1);
    input.mi.dy = y * 65535 / (GetSystemMetrics(SM_CYSCREEN) - 1);
    input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    SendInput(1, &input, sizeof(input));
}

// Each mouse move is sent once the one before has reached the window; the ticks keep coming
// all along. Each move comes before the tick after the next (the one running when it was sent
// may finish); with ticks that overtake input, a move waited for dozens of ticks or never came.
void ExpectInputAndPaintGetThroughTheStream(SlowTickWindow& slow)
{
    constexpr int kMoves = 8;
    slow.timers->SetEnabled(TimerId::Timer2, true);
    ASSERT_TRUE(PumpUntil([&] { return slow.Count(SlowTickWindow::Event::Tick) >= 5; }, 5000));
    std::atomic<bool> stop{false};
    std::vector<int> move_lags;  // ticks run between sending a move and its arrival
    std::thread hand([&] {
        for (int i = 0; i < kMoves && !stop; ++i) {
            const int before = slow.mouse_moves;
            MovePointer(50 + (i % 2) * 100, 50 + (i % 3) * 50);
            // Counted once the move is in the queue, so that a thread preempted before can
            // only make the count smaller.
            const int ticks_at_send = slow.ticks;
            while (slow.mouse_moves == before && !stop) Sleep(1);
            if (slow.mouse_moves > before) move_lags.push_back(slow.ticks_at_last_move - ticks_at_send);
        }
    });
    // Paints that came between two ticks, not after the stream.
    const auto paints_between_ticks = [&] {
        const auto& events = slow.events;
        int count = 0;
        for (auto at = std::find(events.begin(), events.end(), SlowTickWindow::Event::Tick); at != events.end(); ++at)
            if (*at == SlowTickWindow::Event::Paint &&
                std::find(at, events.end(), SlowTickWindow::Event::Tick) != events.end())
                ++count;
        return count;
    };
    const bool all_moves = PumpUntil([&] { return slow.mouse_moves >= kMoves; }, 60000);
    PumpUntil([&] { return paints_between_ticks() >= 3; }, 5000);
    stop = true;
    hand.join();
    const bool streaming = slow.timers->IsEnabled(TimerId::Timer2);
    slow.timers->SetEnabled(TimerId::Timer2, false);
    EXPECT_TRUE(all_moves) << slow.mouse_moves << " of " << kMoves << " mouse moves came";
    EXPECT_TRUE(streaming);
    for (std::size_t i = 0; i < move_lags.size(); ++i) EXPECT_LE(move_lags[i], 2) << "move " << i;

    // Input came between ticks, not after the stream.
    const auto& events = slow.events;
    const auto first_move = std::find(events.begin(), events.end(), SlowTickWindow::Event::MouseMove);
    ASSERT_NE(first_move, events.end());
    EXPECT_NE(std::find(first_move, events.end(), SlowTickWindow::Event::Tick), events.end());
    EXPECT_GE(paints_between_ticks(), 3);
}

// Both waits: the high-resolution timer of Windows 10 1803 and later, and the ordinary one
// older systems fall back to.
class TickTimersWaitTest : public ::testing::TestWithParam<TickTimers::Wait> {};

TEST_P(TickTimersWaitTest, MouseInputAndRepaintsGetThroughTicksSlowerThanTheirInterval)
{
    SlowTickWindow slow(GetParam());
    EXPECT_EQ(slow.timers->HighResolution(), GetParam() == TickTimers::Wait::HighResolution);
    ExpectInputAndPaintGetThroughTheStream(slow);
}

// The pace of a 2 ms timer with a handler that takes no time, written to the log (the
// benchmark measures it; a loaded machine would make any bound here flaky).
TEST_P(TickTimersWaitTest, TwoMillisecondTicksComeOneAfterAnotherAndShowTheirPace)
{
    const HWND window = CreateWindowExW(0, L"Static", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    TickTimers timers(window, kTick, GetParam());
    timers.SetInterval(TimerId::Timer2, 2);
    timers.SetEnabled(TimerId::Timer2, true);
    std::vector<std::chrono::steady_clock::time_point> times;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (times.size() < 201 && std::chrono::steady_clock::now() < end) {
        MSG message;
        if (!PeekMessageW(&message, window, kTick, kTick, PM_REMOVE)) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_POSTMESSAGE);
            continue;
        }
        TimerId timer{};
        if (timers.Accept(message.wParam, message.lParam, timer)) {
            EXPECT_EQ(timer, TimerId::Timer2);
            times.push_back(std::chrono::steady_clock::now());
        }
    }
    timers.SetEnabled(TimerId::Timer2, false);
    DestroyWindow(window);
    ASSERT_EQ(times.size(), 201u);
    std::vector<double> gaps;
    for (std::size_t i = 1; i < times.size(); ++i)
        gaps.push_back(std::chrono::duration<double, std::milli>(times[i] - times[i - 1]).count());
    std::sort(gaps.begin(), gaps.end());
    const double median = gaps[gaps.size() / 2];
    const double total = std::chrono::duration<double, std::milli>(times.back() - times.front()).count();
    std::printf("%s waitable timer, 2 ms interval: median %.2f ms between ticks, 200 ticks in %.0f ms\n",
                timers.HighResolution() ? "high-resolution" : "ordinary", median, total);
    RecordProperty("median_tick_ms", std::to_string(median));
}

INSTANTIATE_TEST_SUITE_P(Waits, TickTimersWaitTest,
                         ::testing::Values(TickTimers::Wait::HighResolution, TickTimers::Wait::Ordinary),
                         [](const auto& info) {
                             return std::string(info.param == TickTimers::Wait::HighResolution ? "HighResolution"
                                                                                               : "Ordinary");
                         });

}  // namespace
