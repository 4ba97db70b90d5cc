#include "core/clock.h"

#include <chrono>
#include <ctime>
#include <thread>

void SystemClock::Sleep(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

LocalTime SystemClock::Now()
{
    const std::time_t now = std::time(nullptr);
    // Read on the UI thread only, so the shared result of localtime is safe to copy at once.
    const std::tm local = *std::localtime(&now);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min};
}

Clock& SharedSystemClock()
{
    static SystemClock clock;
    return clock;
}
