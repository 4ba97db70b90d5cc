#include "core/system_calls.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>

#include "core/whole_file.h"

namespace fs = std::filesystem;

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace {

// A sleep in 100 ns units, relative when negative.
using DelayExecution = LONG(NTAPI*)(BOOLEAN alertable, PLARGE_INTEGER interval);

// Windows 10 1803 and later wake a high-resolution waitable timer well within a millisecond,
// whatever the timer resolution; Sleep and NtDelayExecution end on the system tick (1 ms after
// timeBeginPeriod(1)). Under Wine a waitable timer is wineserver's, which counts in whole
// milliseconds (measured here: 290 us late in the median), while its non-alertable
// NtDelayExecution sleeps in the process to the microsecond (85 us late). A thread that does
// I/O stays with the waitable timer there: with the fixed waits in NtDelayExecution, HID
// transfers of the Wine test guest missed their 500 ms deadline (two runs of two).
struct Sleeper {
    DelayExecution delay = nullptr;
    bool wine = false;

    Sleeper()
    {
        const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        if (ntdll == nullptr) return;
        delay = reinterpret_cast<DelayExecution>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtDelayExecution")));
        wine = GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }
};

const Sleeper& TheSleeper()
{
    static const Sleeper sleeper;
    return sleeper;
}

// One high-resolution waitable timer per thread that sleeps; none before Windows 10 1803.
class ThreadTimer {
public:
    ThreadTimer()
        : handle_(CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS))
    {
    }
    ~ThreadTimer()
    {
        if (handle_ != nullptr) CloseHandle(handle_);
    }
    ThreadTimer(const ThreadTimer&) = delete;
    ThreadTimer& operator=(const ThreadTimer&) = delete;
    HANDLE Handle() const { return handle_; }

private:
    HANDLE handle_;
};

}  // namespace

namespace system_calls {

namespace {
void SleepTo(std::chrono::steady_clock::time_point wake, bool in_process)
{
    const Sleeper& sleeper = TheSleeper();
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(wake - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        LARGE_INTEGER due;
        due.QuadPart = -std::max<LONGLONG>((left.count() + 99) / 100, 1);
        if (!in_process) {
            thread_local const ThreadTimer timer;
            if (timer.Handle() != nullptr && SetWaitableTimer(timer.Handle(), &due, 0, nullptr, nullptr, FALSE)) {
                WaitForSingleObject(timer.Handle(), INFINITE);
                continue;
            }
        }
        if (sleeper.delay != nullptr) {
            sleeper.delay(FALSE, &due);
        } else {
            Sleep(static_cast<DWORD>((left.count() + 999999) / 1000000));
        }
    }
}
}  // namespace

void SleepUntil(std::chrono::steady_clock::time_point wake) { SleepTo(wake, false); }

void SleepUntilWithoutIo(std::chrono::steady_clock::time_point wake) { SleepTo(wake, TheSleeper().wine); }

int ProcessId() { return ::_getpid(); }

bool ProcessRuns(int pid)
{
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    // Denied: it runs, under another user.
    if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
    const bool runs = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return runs;
}

std::tm LocalCalendarTime(std::time_t time)
{
    std::tm local{};
    localtime_s(&local, &time);
    return local;
}

int OpenForWriting(const fs::path& path)
{
    return ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
}

int OpenForAppending(const fs::path& path)
{
    return ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY, _S_IREAD | _S_IWRITE);
}

long Write(int fd, const char* data, std::size_t size) { return ::_write(fd, data, static_cast<unsigned>(size)); }

int SyncToDisk(int fd) { return ::_commit(fd); }

int Close(int fd) { return ::_close(fd); }

// _wrename never replaces an existing file.
std::error_code MoveKeeping(const fs::path& from, const fs::path& to)
{
    if (fs::exists(to)) return std::make_error_code(std::errc::file_exists);
    if (::_wrename(from.c_str(), to.c_str()) == 0) return {};
    const std::error_code error = LastError();
    if (fs::exists(to)) return std::make_error_code(std::errc::file_exists);
    return error;
}

}  // namespace system_calls

// Windows offers no flush of a folder's entries.
std::error_code SyncFolder(const fs::path&) { return {}; }
