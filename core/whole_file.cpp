#include "core/whole_file.h"

#include <cerrno>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <stdio.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

std::error_code LastError() { return {errno, std::generic_category()}; }

// Two programs saving under one name (the window and the command line, within the same
// minute) must not write into each other's temporary file.
int ProcessId()
{
#ifdef _WIN32
    return ::_getpid();
#else
    return static_cast<int>(::getpid());
#endif
}

#ifdef _WIN32

std::error_code WriteAndSync(const fs::path& path, const std::string& bytes)
{
    const int fd = ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return LastError();
    std::error_code error;
    std::size_t done = 0;
    while (!error && done < bytes.size()) {
        const int n = ::_write(fd, bytes.data() + done, static_cast<unsigned>(bytes.size() - done));
        if (n < 0) error = LastError();
        else done += static_cast<std::size_t>(n);
    }
    if (!error && ::_commit(fd) != 0) error = LastError();
    if (::_close(fd) != 0 && !error) error = LastError();
    return error;
}

// _wrename never replaces an existing file.
std::error_code MoveKeeping(const fs::path& from, const fs::path& to)
{
    if (fs::exists(to)) return std::make_error_code(std::errc::file_exists);
    if (::_wrename(from.c_str(), to.c_str()) == 0) return {};
    const std::error_code error = LastError();
    if (fs::exists(to)) return std::make_error_code(std::errc::file_exists);
    return error;
}

#else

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

std::error_code WriteAndSync(const fs::path& path, const std::string& bytes)
{
    const FileSizeSignalIgnored signal_ignored;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return LastError();
    std::error_code error;
    std::size_t done = 0;
    while (!error && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno != EINTR) error = LastError();
        else if (n > 0) done += static_cast<std::size_t>(n);
    }
    if (!error && ::fsync(fd) != 0) error = LastError();
    if (::close(fd) != 0 && !error) error = LastError();
    return error;
}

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

#endif

}  // namespace

std::error_code SyncFolder(const fs::path& folder)
{
#ifdef _WIN32
    (void)folder;
    return {};
#else
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return LastError();
    std::error_code error;
    if (::fsync(fd) != 0) error = LastError();
    ::close(fd);
    return error;
#endif
}

std::error_code WriteWholeFile(const fs::path& path, const std::string& bytes, ExistingFile existing)
{
    fs::path temporary = path;
    temporary += "." + std::to_string(ProcessId()) + ".tmp";
    std::error_code ignored;
    std::error_code error = WriteAndSync(temporary, bytes);
    if (!error) {
        if (existing == ExistingFile::Keep) error = MoveKeeping(temporary, path);
        else fs::rename(temporary, path, error);
    }
    if (error) {
        fs::remove(temporary, ignored);
        return error;
    }
    return SyncFolder(path.parent_path().empty() ? fs::path(".") : path.parent_path());
}

bool WriteWholeFile(const fs::path& path, const std::string& bytes)
{
    return !WriteWholeFile(path, bytes, ExistingFile::Replace);
}
