#pragma once

#include <chrono>
#include <ctime>
#include <optional>

struct LocalTime {
    int year = 2000;  // four digits
    int month = 1;    // 1..12
    int day = 1;      // 1..31
    int hour = 0;     // 0..23
    int minute = 0;   // 0..59
    int second = 0;   // 0..60
    // East of UTC, so that times from two time zones compare; unknown where a clock does not say.
    std::optional<int> utc_offset_minutes = std::nullopt;
};

// How far the calendar time `local` of the moment `at` is east of UTC, in minutes.
int UtcOffsetMinutes(const std::tm& local, std::time_t at);

// Every fixed wait and every clock reading goes through here, so tests run in virtual time.
class Clock {
public:
    virtual ~Clock() = default;
    virtual void Sleep(int milliseconds) = 0;
    virtual LocalTime Now() = 0;
    // Monotonic time from an arbitrary start: how long something took.
    virtual std::chrono::microseconds Elapsed() = 0;
};

// Blocks the calling thread; reads the local clock.
class SystemClock final : public Clock {
public:
    void Sleep(int milliseconds) override;
    LocalTime Now() override;
    std::chrono::microseconds Elapsed() override;
};

// A sleeping thread wakes tens to hundreds of microseconds after its deadline, and an update
// waits about 2,000 times: a wait sleeps to this much before its deadline and spins the rest.
inline constexpr std::chrono::microseconds kWakeMargin{150};

// Returns at `deadline` or just after it, never before; spins for at most kWakeMargin.
void WaitUntil(std::chrono::steady_clock::time_point deadline);
// Spins without sleeping until `deadline` has passed.
void SpinUntil(std::chrono::steady_clock::time_point deadline);

// One system clock for the whole process, alive until its end: for objects that may outlive
// whoever made them (a device object held by a transfer still running).
Clock& SharedSystemClock();
