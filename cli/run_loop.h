#pragma once

#include <array>
#include <chrono>
#include <functional>

#include "core/controls.h"

using LoopTime = std::chrono::microseconds;  // on a monotonic scale of the event source

// Where the run loop's time and the device-change events come from: the system (the udev
// monitor on Linux; a Windows build brings its own), or a virtual one in tests.
class EventSource {
public:
    virtual ~EventSource() = default;
    virtual LoopTime Now() = 0;
    // Blocks until `deadline` or until device events arrive, whichever comes first, and
    // reads them; true when one of them concerned a HID device.
    virtual bool WaitUntil(LoopTime deadline) = 0;
};

// The tool's one thread: fires the three timers at their intervals and passes each burst of
// device events on as one device-change notice, as the window's event loop does.
class RunLoop {
public:
    // The notice goes out once a burst of events pauses this long.
    RunLoop(EventSource& events, LoopTime settle, std::function<void(TimerId)> on_tick,
            std::function<void()> on_device_change);

    // Starting gives a fresh interval; stopping cancels the pending tick.
    void StartTimer(TimerId timer, LoopTime interval);
    void StopTimer(TimerId timer);
    bool TimerEnabled(TimerId timer) const;

    // Delivers ticks and notices until `done()` holds (checked after each) or `limit` has
    // passed; says whether `done()` held.
    bool RunUntil(const std::function<bool()>& done, LoopTime limit);

    LoopTime Now() { return events_.Now(); }

private:
    struct Timer {
        bool enabled = false;
        LoopTime interval{};
        LoopTime due{};
    };
    Timer& At(TimerId timer) { return timers_[static_cast<std::size_t>(timer)]; }

    EventSource& events_;
    LoopTime settle_;
    std::function<void(TimerId)> on_tick_;
    std::function<void()> on_device_change_;
    std::array<Timer, 3> timers_{};
    bool settling_ = false;
    LoopTime settle_due_{};
};
