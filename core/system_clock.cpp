#include "core/clock.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "core/system_calls.h"

namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
long long DaysFromCivil(long long year, int month, int day)
{
    year -= month <= 2;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const long long year_of_era = year - era * 400;
    const long long day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long long day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

}  // namespace

int UtcOffsetMinutes(const std::tm& local, std::time_t at)
{
    // The local fields read as if they were UTC, less the moment itself; a leap second counts as
    // the one before it.
    const long long as_utc = DaysFromCivil(local.tm_year + 1900LL, local.tm_mon + 1, local.tm_mday) * 86400 +
                             local.tm_hour * 3600LL + local.tm_min * 60LL + std::min(local.tm_sec, 59);
    const long long seconds = as_utc - static_cast<long long>(at);
    // Offsets are whole minutes; the rounding absorbs the leap second.
    return static_cast<int>((seconds + (seconds >= 0 ? 30 : -30)) / 60);
}

void SpinUntil(std::chrono::steady_clock::time_point deadline)
{
    while (std::chrono::steady_clock::now() < deadline) {
    }
}

void WaitUntil(std::chrono::steady_clock::time_point deadline)
{
    const auto wake = deadline - kWakeMargin;
    if (std::chrono::steady_clock::now() < wake) system_calls::SleepUntil(wake);
    SpinUntil(deadline);
}

void SystemClock::Sleep(int milliseconds)
{
    WaitUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds));
}

LocalTime SystemClock::Now()
{
    const std::time_t now = std::time(nullptr);
    const std::tm local = system_calls::LocalCalendarTime(now);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
            local.tm_min,         local.tm_sec,        UtcOffsetMinutes(local, now)};
}

std::chrono::microseconds SystemClock::Elapsed()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

Clock& SharedSystemClock()
{
    static SystemClock clock;
    return clock;
}
