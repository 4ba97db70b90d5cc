#include "core/system_calls.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "core/file_refusal.h"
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

namespace {

// O_NONBLOCK: a named pipe opens at once (or fails) instead of waiting for its other end, and
// fstat then tells it from a regular file; on a regular file it changes nothing.
OpenedFile OpenRegular(const fs::path& path, int flags, bool follow)
{
    OpenedFile opened;
    opened.fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW), 0666);
    if (opened.fd < 0) {
        const std::error_code error = LastError();
        opened.error = error == std::errc::file_exists ? error : WhyNotOpened(path, follow, error);
        return opened;
    }
    struct stat status {};
    if (::fstat(opened.fd, &status) != 0) opened.error = LastError();
    else if (S_ISDIR(status.st_mode)) opened.error = FileRefusal::Folder;
    else if (!S_ISREG(status.st_mode)) opened.error = FileRefusal::NotRegular;
    if (opened.error) {
        ::close(opened.fd);
        opened.fd = -1;
        return opened;
    }
    opened.size = static_cast<std::uint64_t>(status.st_size);
    return opened;
}

}  // namespace

// O_EXCL refuses whatever stands at the name, and never follows a link there.
OpenedFile CreateNewFile(const fs::path& path) { return OpenRegular(path, O_WRONLY | O_CREAT | O_EXCL, false); }

OpenedFile OpenForAppending(const fs::path& path) { return OpenRegular(path, O_RDWR | O_CREAT | O_APPEND, false); }

OpenedFile OpenForReading(const fs::path& path) { return OpenRegular(path, O_RDONLY, true); }

long ReadAt(int fd, char* data, std::size_t size, std::uint64_t offset)
{
    for (;;) {
        const ssize_t n = ::pread(fd, data, size, static_cast<off_t>(offset));
        if (n >= 0 || errno != EINTR) return static_cast<long>(n);
    }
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
    // A link there counts as taken, even one to nothing: rename would replace it.
    std::error_code ignored;
    if (fs::exists(fs::symlink_status(to, ignored))) return std::make_error_code(std::errc::file_exists);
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
