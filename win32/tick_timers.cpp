#include "win32/tick_timers.h"

#include <algorithm>

#include "core/clock.h"
#include "core/system_calls.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace {

// A message posted to another thread is taken 85 us after in the median and 190 us at the
// 90th percentile under Wine, and the sleep before it ends up to 85 us late in the median: a
// tick is posted this much before it is due.
constexpr std::chrono::microseconds kPostLead{300};
// The waitable timer may wake a millisecond or more late (Wine's counts in whole milliseconds);
// it is left this long before a tick, which the finest sleep takes over.
constexpr std::chrono::milliseconds kFineStretch{3};
// The finest sleep cannot be woken: it sleeps at most this long at a time, so that a timer
// enabled meanwhile, due sooner, is seen in time.
constexpr std::chrono::microseconds kFineSlice{500};

std::size_t Index(TimerId timer)
{
    return static_cast<std::size_t>(timer);
}

bool IsDialogBox(HWND window)
{
    wchar_t name[8] = {};
    return GetClassNameW(window, name, 8) > 0 && wcscmp(name, L"#32770") == 0;
}

// Input and paint waiting in this thread's queue, dispatched as a message loop would: the
// keyboard of a window that walks its controls by Tab (the form, a message box) goes through
// the dialog manager.
void DispatchWaitingInputAndPaint(HWND form)
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE | PM_QS_INPUT | PM_QS_PAINT)) {
        if (message.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(message.wParam));  // for the loop that waits for it
            return;
        }
        const HWND root = message.hwnd != nullptr ? GetAncestor(message.hwnd, GA_ROOT) : nullptr;
        if (root != nullptr && (root == form || IsDialogBox(root)) && IsDialogMessageW(root, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}
}  // namespace

TickTimers::TickTimers(HWND window, UINT message, Wait wait) : window_(window), message_(message)
{
    // Windows 10 1803 and later wait about 1 ms on a high-resolution timer; older systems
    // refuse the flag and get an ordinary one.
    if (wait == Wait::HighResolution)
        waitable_ = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    high_resolution_ = waitable_ != nullptr;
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
    Clock::time_point due;
    {
        std::lock_guard lock(mutex_);
        Slot& slot = slots_[wparam];
        if (!slot.enabled || !slot.posted || slot.generation != lparam) return false;
        slot.posted = false;
        due = slot.posted_due;
    }
    // The next tick may be posted from now on, so that ticks go on inside a message box that
    // the input opens, or that the tick itself opens.
    Wake();
    DispatchWaitingInputAndPaint(window_);
    if (!IsWindow(window_)) return false;
    // Posted a little early: the rest is waited here, where the tick runs.
    ::WaitUntil(due);
    {
        std::lock_guard lock(mutex_);
        const Slot& slot = slots_[wparam];
        if (!slot.enabled || slot.generation != lparam) return false;
    }
    timer = static_cast<TimerId>(wparam);
    return true;
}

void TickTimers::Wake()
{
    {
        // Waking costs a call to the system (to wineserver under Wine); a thread that sleeps
        // in slices sees the change after its slice anyway.
        std::lock_guard lock(mutex_);
        if (!waiting_on_event_) return;
    }
    if (wake_ != nullptr) SetEvent(wake_);
}

void TickTimers::Run()
{
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const Clock::time_point now = Clock::now();
        Clock::time_point next = Clock::time_point::max();  // when the next tick is posted
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            Slot& slot = slots_[i];
            if (!slot.enabled) continue;
            if (slot.due - kPostLead > now) {
                // Also for a tick still in the queue: it is most likely taken by then.
                next = std::min(next, slot.due - kPostLead);
                continue;
            }
            if (slot.posted) continue;  // the next one waits for Accept(), which wakes this thread
            if (PostMessageW(window_, message_, i, slot.generation)) {
                slot.posted = true;
                slot.posted_due = slot.due;
            }
            // A tick that came late does not bring a burst of catch-up ticks after it.
            slot.due += slot.interval;
            if (slot.due <= now) slot.due = now + slot.interval;
            next = std::min(next, slot.due - kPostLead);
        }
        const bool none = next == Clock::time_point::max();
        const Clock::duration left = none ? Clock::duration::max() : next - now;
        waiting_on_event_ = none || (left > kFineStretch && waitable_ != nullptr);
        lock.unlock();
        if (none) {
            WaitForSingleObject(wake_, INFINITE);
        } else if (waiting_on_event_) {
            // Relative due time, in 100 ns units, negative.
            const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(left - kFineStretch);
            LARGE_INTEGER due;
            due.QuadPart = -std::max<LONGLONG>(wait.count() / 100, 1);
            SetWaitableTimer(waitable_, &due, 0, nullptr, nullptr, FALSE);
            const HANDLE handles[] = {wake_, waitable_};
            WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        } else {
            // No spin: Accept() waits out the lead, and a post a little late still comes early.
            system_calls::SleepUntilWithoutIo(std::min(next, Clock::now() + kFineSlice));
        }
        lock.lock();
        waiting_on_event_ = false;
    }
}
