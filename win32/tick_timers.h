#pragma once

#include <windows.h>

#include <array>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/controls.h"

// The window's three timers at their real intervals. SetTimer cannot tick faster than 10 ms
// (15.6 ms in practice), which would stretch a 2 ms streaming tick eightfold; here a thread
// waits for each tick and posts `message` to the window, so the ticks run on the UI thread and
// also inside a message box's loop.
//
// A wake-up comes late and so does a posted message; so the thread waits on a waitable timer
// only up to the last few milliseconds, then sleeps the system's finest sleep (in short slices,
// to see a timer enabled meanwhile) to kPostLead before the tick and posts it; Accept() waits
// out the rest on the UI thread. A tick then runs just after it is due, never before.
//
// At most one tick per timer is in the queue at a time. Every enabling starts a fresh
// interval; a tick posted before the timer was disabled or enabled again is refused by
// Accept(), so a disabled timer never ticks.
//
// GetMessage hands out posted messages before input and paint. A handler slower than its
// interval would find the next tick queued every time it returns, and no click or repaint
// would ever come; so Accept() first dispatches the input and paint that wait.
class TickTimers {
public:
    // Ordinary: the waitable timer of Windows before 10 1803, which has no high-resolution one;
    // for tests of that path, which Wine (accepting the flag) never takes by itself.
    enum class Wait { HighResolution, Ordinary };

    TickTimers(HWND window, UINT message, Wait wait = Wait::HighResolution);
    ~TickTimers();
    TickTimers(const TickTimers&) = delete;
    TickTimers& operator=(const TickTimers&) = delete;

    void SetInterval(TimerId timer, int milliseconds);
    void SetEnabled(TimerId timer, bool enabled);
    bool IsEnabled(TimerId timer) const;

    // For a posted `message`: the timer whose tick is due now, or false for a stale tick.
    // Dispatches the input and paint waiting in the thread's queue first; a tick that went
    // stale meanwhile (its timer disabled, its window gone) is refused after them.
    bool Accept(WPARAM wparam, LPARAM lparam, TimerId& timer);

    // The waitable timer got is a high-resolution one.
    bool HighResolution() const { return high_resolution_; }

private:
    using Clock = std::chrono::steady_clock;
    struct Slot {
        Clock::duration interval{};
        Clock::time_point due{};
        Clock::time_point posted_due{};  // of the tick in the queue
        bool enabled = false;
        bool posted = false;        // a tick of this generation waits in the queue
        LPARAM generation = 0;      // changes with every enabling and disabling
    };

    void Run();
    void Wake();

    HWND window_;
    UINT message_;
    HANDLE waitable_ = nullptr;
    bool high_resolution_ = false;
    HANDLE wake_ = nullptr;
    mutable std::mutex mutex_;
    std::array<Slot, 3> slots_{};
    bool stopping_ = false;
    bool waiting_on_event_ = false;  // Run() waits for Wake() rather than sleeping in slices
    std::thread thread_;
};
