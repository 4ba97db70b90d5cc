// The timers of the Win32 window: ticks on the UI thread, one at a time in the queue, a fresh
// interval on every enabling, and no tick after a disabling, not even one already posted.
#include "win32/tick_timers.h"

#include <map>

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

}  // namespace
