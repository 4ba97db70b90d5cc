#include "core/system_calls.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>

#include "core/file_refusal.h"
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

namespace {

std::error_code ErrorOf(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return std::make_error_code(std::errc::permission_denied);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return std::make_error_code(std::errc::file_exists);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return std::make_error_code(std::errc::no_space_on_device);
    case ERROR_WRITE_PROTECT: return std::make_error_code(std::errc::read_only_file_system);
    case ERROR_FILE_TOO_LARGE: return std::make_error_code(std::errc::file_too_large);
    case ERROR_DIRECTORY: return std::make_error_code(std::errc::not_a_directory);
    default: return {static_cast<int>(error), std::system_category()};
    }
}

// FILE_FLAG_OPEN_REPARSE_POINT opens a link (a symbolic link, a junction) as itself, which is
// then refused; what is open is checked to be a file on a disk, not a folder, pipe or device.
OpenedFile OpenRegular(const fs::path& path, DWORD access, DWORD disposition, int crt_flags, bool follow)
{
    OpenedFile opened;
    const HANDLE handle =
        CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                    FILE_ATTRIBUTE_NORMAL | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const std::error_code error = ErrorOf(GetLastError());
        opened.error = error == std::errc::file_exists ? error : WhyNotOpened(path, follow, error);
        return opened;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileType(handle) != FILE_TYPE_DISK) opened.error = FileRefusal::NotRegular;
    else if (!GetFileInformationByHandle(handle, &information)) opened.error = ErrorOf(GetLastError());
    else if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) opened.error = FileRefusal::Link;
    else if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) opened.error = FileRefusal::Folder;
    if (!opened.error) opened.fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), crt_flags | _O_BINARY);
    if (!opened.error && opened.fd < 0) opened.error = LastError();
    if (opened.error) {
        CloseHandle(handle);  // the descriptor, had it been made, would own the handle
        return opened;
    }
    opened.size = static_cast<std::uint64_t>(information.nFileSizeHigh) << 32 | information.nFileSizeLow;
    return opened;
}

}  // namespace

// CREATE_NEW fails on whatever stands at the name, a link too.
OpenedFile CreateNewFile(const fs::path& path)
{
    return OpenRegular(path, GENERIC_WRITE, CREATE_NEW, _O_WRONLY, false);
}

OpenedFile OpenForAppending(const fs::path& path)
{
    return OpenRegular(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, _O_RDWR | _O_APPEND, false);
}

OpenedFile OpenForReading(const fs::path& path) { return OpenRegular(path, GENERIC_READ, OPEN_EXISTING, _O_RDONLY, true); }

// Each descriptor is of one thread's open; the position is set for every read.
long ReadAt(int fd, char* data, std::size_t size, std::uint64_t offset)
{
    if (::_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) return -1;
    return ::_read(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}

long Write(int fd, const char* data, std::size_t size) { return ::_write(fd, data, static_cast<unsigned>(size)); }

int SyncToDisk(int fd) { return ::_commit(fd); }

int Close(int fd) { return ::_close(fd); }

// _wrename never replaces an existing file.
// A link there counts as taken, even one to nothing.
std::error_code MoveKeeping(const fs::path& from, const fs::path& to)
{
    std::error_code ignored;
    if (fs::exists(fs::symlink_status(to, ignored))) return std::make_error_code(std::errc::file_exists);
    if (::_wrename(from.c_str(), to.c_str()) == 0) return {};
    const std::error_code error = LastError();
    if (fs::exists(fs::symlink_status(to, ignored))) return std::make_error_code(std::errc::file_exists);
    return error;
}

}  // namespace system_calls

// Windows offers no flush of a folder's entries.
std::error_code SyncFolder(const fs::path&) { return {}; }
