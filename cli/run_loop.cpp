#include "cli/run_loop.h"

#include <optional>

namespace {
constexpr TimerId kTimers[] = {TimerId::Timer1, TimerId::Timer2, TimerId::Timer3};
}  // namespace

RunLoop::RunLoop(EventSource& events, LoopTime settle, std::function<void(TimerId)> on_tick,
                 std::function<void()> on_device_change)
    : events_(events), settle_(settle), on_tick_(std::move(on_tick)), on_device_change_(std::move(on_device_change))
{
}

void RunLoop::StartTimer(TimerId timer, LoopTime interval)
{
    Timer& t = At(timer);
    t.enabled = true;
    t.interval = interval;
    t.due = events_.Now() + interval;
}

void RunLoop::StopTimer(TimerId timer) { At(timer).enabled = false; }

bool RunLoop::TimerEnabled(TimerId timer) const { return timers_[static_cast<std::size_t>(timer)].enabled; }

bool RunLoop::RunUntil(const std::function<bool()>& done, LoopTime limit)
{
    const LoopTime end = events_.Now() + limit;
    while (!done()) {
        // The earliest of: a timer, the end of a burst, the limit.
        std::optional<TimerId> next_timer;
        LoopTime deadline = end;
        for (const TimerId id : kTimers) {
            const Timer& t = At(id);
            if (t.enabled && t.due < deadline) {
                deadline = t.due;
                next_timer = id;
            }
        }
        const bool notice_next = settling_ && settle_due_ <= deadline;
        if (notice_next) {
            deadline = settle_due_;
            next_timer.reset();
        }

        if (events_.Now() < deadline && events_.WaitUntil(deadline)) {
            // Another event of the burst: it has not settled yet.
            settling_ = true;
            settle_due_ = events_.Now() + settle_;
            continue;
        }
        const LoopTime now = events_.Now();
        if (now < deadline) continue;  // woken by an event of no concern

        if (notice_next) {
            settling_ = false;
            on_device_change_();
        } else if (next_timer) {
            // A repeating timer keeps its pace; a tick that ran late does not pile up.
            Timer& t = At(*next_timer);
            t.due += t.interval;
            if (t.due <= now) t.due = now + t.interval;
            on_tick_(*next_timer);
        } else {
            return done();
        }
    }
    return true;
}
