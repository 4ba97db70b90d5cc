#include "core/clock.h"

#include <chrono>
#include <ctime>

#include "core/system_calls.h"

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
    const std::tm local = system_calls::LocalCalendarTime(std::time(nullptr));
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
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
