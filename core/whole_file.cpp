#include "core/whole_file.h"

#include <cerrno>
#include <string>

#include "core/system_calls.h"

namespace fs = std::filesystem;

namespace {

using system_calls::LastError;

std::error_code WriteAndSync(const fs::path& path, const std::string& bytes)
{
    const int fd = system_calls::OpenForWriting(path);
    if (fd < 0) return LastError();
    std::error_code error;
    std::size_t done = 0;
    while (!error && done < bytes.size()) {
        const long n = system_calls::Write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno != EINTR) error = LastError();
        else if (n > 0) done += static_cast<std::size_t>(n);
    }
    if (!error && system_calls::SyncToDisk(fd) != 0) error = LastError();
    if (system_calls::Close(fd) != 0 && !error) error = LastError();
    return error;
}

}  // namespace

std::error_code WriteWholeFile(const fs::path& path, const std::string& bytes, ExistingFile existing)
{
    // Two programs saving under one name (the window and the command line, within the same
    // minute) must not write into each other's temporary file.
    fs::path temporary = path;
    temporary += "." + std::to_string(system_calls::ProcessId()) + ".tmp";
    std::error_code ignored;
    std::error_code error = WriteAndSync(temporary, bytes);
    if (!error) {
        if (existing == ExistingFile::Keep) error = system_calls::MoveKeeping(temporary, path);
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
