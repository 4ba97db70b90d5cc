#include "core/system_calls.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "core/whole_file.h"

namespace fs = std::filesystem;

namespace {

// A write past the process's file-size limit raises SIGXFSZ, which by default ends the process
// and leaves the temporary file; ignored, the write fails with EFBIG instead.
class FileSizeSignalIgnored {
public:
    FileSizeSignalIgnored()
    {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGXFSZ, &ignore, &previous_);
    }
    ~FileSizeSignalIgnored() { ::sigaction(SIGXFSZ, &previous_, nullptr); }
    FileSizeSignalIgnored(const FileSizeSignalIgnored&) = delete;
    FileSizeSignalIgnored& operator=(const FileSizeSignalIgnored&) = delete;

private:
    struct sigaction previous_ {};
};

}  // namespace

namespace system_calls {

// nanosleep to the microsecond.
void SleepUntil(std::chrono::steady_clock::time_point wake) { std::this_thread::sleep_until(wake); }
void SleepUntilWithoutIo(std::chrono::steady_clock::time_point wake) { SleepUntil(wake); }

int ProcessId() { return static_cast<int>(::getpid()); }

// EPERM: it runs, under another user.
bool ProcessRuns(int pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

std::tm LocalCalendarTime(std::time_t time)
{
    std::tm local{};
    localtime_r(&time, &local);
    return local;
}

int OpenForWriting(const fs::path& path) { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); }

int OpenForAppending(const fs::path& path)
{
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
}

long Write(int fd, const char* data, std::size_t size)
{
    const FileSizeSignalIgnored signal_ignored;
    return static_cast<long>(::write(fd, data, size));
}

int SyncToDisk(int fd) { return ::fsync(fd); }

int Close(int fd) { return ::close(fd); }

// A hard link fails when the name is taken, so no check-then-rename race replaces a file.
// File systems without hard links (FAT) fall back to the check.
std::error_code MoveKeeping(const fs::path& from, const fs::path& to)
{
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return {};
    }
    if (errno == EEXIST) return std::make_error_code(std::errc::file_exists);
    if (fs::exists(to)) return std::make_error_code(std::errc::file_exists);
    std::error_code error;
    fs::rename(from, to, error);
    return error;
}

}  // namespace system_calls

std::error_code SyncFolder(const fs::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return system_calls::LastError();
    std::error_code error;
    if (::fsync(fd) != 0) error = system_calls::LastError();
    ::close(fd);
    return error;
}
