#include "core/clock.h"

#include <chrono>
#include <ctime>
#include <thread>

#include "core/system_calls.h"

void SystemClock::Sleep(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

LocalTime SystemClock::Now()
{
    const std::tm local = system_calls::LocalCalendarTime(std::time(nullptr));
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min};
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
