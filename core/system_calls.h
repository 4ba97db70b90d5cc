#pragma once

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <ctime>
#include <filesystem>
#include <system_error>

// What core/ asks of the operating system where systems differ: core/system_calls_posix.cpp or
// core/system_calls_windows.cpp, whichever the build is for. The file calls return as the C
// library does, -1 (or non-zero) with errno set on failure.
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

// A file opened for writing from its start: created, or truncated when it exists.
int OpenForWriting(const std::filesystem::path& path);
// A file opened for appending: created when missing; every write goes to its end.
int OpenForAppending(const std::filesystem::path& path);
// The count of bytes written; errno EINTR when interrupted before writing any.
long Write(int fd, const char* data, std::size_t size);
// Flushes the file's data to disk.
int SyncToDisk(int fd);
int Close(int fd);

// Moves `from` to `to` unless `to` exists, which fails with std::errc::file_exists.
std::error_code MoveKeeping(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace system_calls
