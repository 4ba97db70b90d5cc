#include "win32/tick_timers.h"

#include <algorithm>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace {
std::size_t Index(TimerId timer)
{
    return static_cast<std::size_t>(timer);
}
}  // namespace

TickTimers::TickTimers(HWND window, UINT message) : window_(window), message_(message)
{
    // Windows 10 1803 and later wait about 1 ms on a high-resolution timer; older systems
    // (and Wine) refuse the flag and get an ordinary one.
    waitable_ = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (waitable_ == nullptr) waitable_ = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    thread_ = std::thread([this] { Run(); });
}

TickTimers::~TickTimers()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    Wake();
    thread_.join();
    if (waitable_ != nullptr) CloseHandle(waitable_);
    if (wake_ != nullptr) CloseHandle(wake_);
}

void TickTimers::SetInterval(TimerId timer, int milliseconds)
{
    std::lock_guard lock(mutex_);
    slots_[Index(timer)].interval = std::chrono::milliseconds(std::max(milliseconds, 1));
}

void TickTimers::SetEnabled(TimerId timer, bool enabled)
{
    {
        std::lock_guard lock(mutex_);
        Slot& slot = slots_[Index(timer)];
        slot.enabled = enabled;
        slot.posted = false;
        ++slot.generation;  // whatever was posted before is stale now
        if (enabled) slot.due = Clock::now() + slot.interval;
    }
    Wake();
}

bool TickTimers::IsEnabled(TimerId timer) const
{
    std::lock_guard lock(mutex_);
    return slots_[Index(timer)].enabled;
}

bool TickTimers::Accept(WPARAM wparam, LPARAM lparam, TimerId& timer)
{
    if (wparam >= slots_.size()) return false;
    {
        std::lock_guard lock(mutex_);
        Slot& slot = slots_[wparam];
        if (!slot.enabled || !slot.posted || slot.generation != lparam) return false;
        slot.posted = false;
    }
    Wake();  // the next tick may be due already
    timer = static_cast<TimerId>(wparam);
    return true;
}

void TickTimers::Wake()
{
    if (wake_ != nullptr) SetEvent(wake_);
}

void TickTimers::Run()
{
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const Clock::time_point now = Clock::now();
        Clock::time_point next = Clock::time_point::max();
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            Slot& slot = slots_[i];
            if (!slot.enabled || slot.posted) continue;
            if (slot.due <= now) {
                if (PostMessageW(window_, message_, i, slot.generation)) slot.posted = true;
                // A tick that came late does not bring a burst of catch-up ticks after it.
                slot.due += slot.interval;
                if (slot.due <= now) slot.due = now + slot.interval;
                if (!slot.posted) next = std::min(next, slot.due);
            } else {
                next = std::min(next, slot.due);
            }
        }
        lock.unlock();
        if (next == Clock::time_point::max() || waitable_ == nullptr) {
            WaitForSingleObject(wake_, next == Clock::time_point::max() ? INFINITE : 1);
        } else {
            // Relative due time, in 100 ns units, negative.
            const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(next - Clock::now());
            LARGE_INTEGER due;
            due.QuadPart = -std::max<LONGLONG>(wait.count() / 100, 1);
            SetWaitableTimer(waitable_, &due, 0, nullptr, nullptr, FALSE);
            const HANDLE handles[] = {wake_, waitable_};
            WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        }
        lock.lock();
    }
}
