#pragma once

#include <windows.h>

#include <array>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/window_port.h"

// The window's three timers at their real intervals. SetTimer cannot tick faster than 10 ms
// (15.6 ms in practice), which would stretch a 2 ms streaming tick eightfold; here a thread
// waits on a high-resolution waitable timer and posts `message` to the window, so the ticks
// run on the UI thread and also inside a message box's loop.
//
// At most one tick per timer is in the queue at a time. Every enabling starts a fresh
// interval; a tick posted before the timer was disabled or enabled again is refused by
// Accept(), so a disabled timer never ticks.
class TickTimers {
public:
    TickTimers(HWND window, UINT message);
    ~TickTimers();
    TickTimers(const TickTimers&) = delete;
    TickTimers& operator=(const TickTimers&) = delete;

    void SetInterval(TimerId timer, int milliseconds);
    void SetEnabled(TimerId timer, bool enabled);
    bool IsEnabled(TimerId timer) const;

    // For a posted `message`: the timer whose tick is due now, or false for a stale tick.
    bool Accept(WPARAM wparam, LPARAM lparam, TimerId& timer);

private:
    using Clock = std::chrono::steady_clock;
    struct Slot {
        Clock::duration interval{};
        Clock::time_point due{};
        bool enabled = false;
        bool posted = false;        // a tick of this generation waits in the queue
        LPARAM generation = 0;      // changes with every enabling and disabling
    };

    void Run();
    void Wake();

    HWND window_;
    UINT message_;
    HANDLE waitable_ = nullptr;
    HANDLE wake_ = nullptr;
    mutable std::mutex mutex_;
    std::array<Slot, 3> slots_{};
    bool stopping_ = false;
    std::thread thread_;
};
