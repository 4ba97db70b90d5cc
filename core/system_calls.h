#pragma once

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <system_error>

// What core/ asks of the operating system where systems differ: core/system_calls_posix.cpp or
// core/system_calls_windows.cpp, whichever the build is for. Besides the opens, the file calls
// return as the C library does, -1 (or non-zero) with errno set on failure.
namespace system_calls {

inline std::error_code LastError() { return {errno, std::generic_category()}; }

int ProcessId();
// Whether a process with this id runs now (as far as this process may know).
bool ProcessRuns(int pid);

// Sleeps the calling thread until about `wake`: never returns before it, and wakes as soon
// after it as the system's finest sleep allows.
void SleepUntil(std::chrono::steady_clock::time_point wake);
// The same for a thread that does no I/O of its own (the window's timer thread, the virtual
// meter): under Wine a sleep that stays in the process, finer than SleepUntil's there.
void SleepUntilWithoutIo(std::chrono::steady_clock::time_point wake);

// The local calendar time of `time`, safe to call from any thread.
std::tm LocalCalendarTime(std::time_t time);

// An open file, or why not. The opens never write through a link nor open (or wait on)
// anything but a regular file: such a name fails with a FileRefusal (core/file_refusal.h).
struct OpenedFile {
    int fd = -1;
    std::uint64_t size = 0;  // when opened
    std::error_code error;
};
// A file made new for writing: fails with std::errc::file_exists when anything stands at the
// name, a link (even one to nothing) too.
OpenedFile CreateNewFile(const std::filesystem::path& path);
// A file opened for reading and appending, created when missing: every write goes to its end.
OpenedFile OpenForAppending(const std::filesystem::path& path);
// A file opened for reading; a link is followed to what it names.
OpenedFile OpenForReading(const std::filesystem::path& path);
// Up to `size` bytes from `offset`: the count read, 0 at the end, -1 on failure.
long ReadAt(int fd, char* data, std::size_t size, std::uint64_t offset);
// The count of bytes written; errno EINTR when interrupted before writing any.
long Write(int fd, const char* data, std::size_t size);
// Flushes the file's data to disk.
int SyncToDisk(int fd);
int Close(int fd);

// Moves `from` to `to` unless `to` exists, which fails with std::errc::file_exists.
std::error_code MoveKeeping(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace system_calls
