#include "core/whole_file.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include "core/file_refusal.h"
#include "core/system_calls.h"

namespace fs = std::filesystem;

namespace {

using system_calls::LastError;

// A name of ours still taken is a leftover of an earlier process of the same id, or planted:
// it is removed, never written through, and the name made anew. A folder there stays.
system_calls::OpenedFile CreateTemporary(const fs::path& path)
{
    system_calls::OpenedFile opened = system_calls::CreateNewFile(path);
    std::error_code error;
    if (opened.error == std::errc::file_exists && !fs::is_directory(fs::symlink_status(path, error)) &&
        fs::remove(path, error))
        opened = system_calls::CreateNewFile(path);
    else if (opened.error == std::errc::file_exists)
        opened.error = WhyNotOpened(path, false, opened.error);
    return opened;
}

std::error_code WriteAndSync(int fd, const std::string& bytes)
{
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

// "NAME.EXT.<pid>.tmp": the temporary file of a write of another process into this folder.
std::optional<int> WriterOf(const fs::path& file, const fs::path::string_type& extension)
{
    const std::string name = file.filename().string();
    const std::string tail = ".tmp";
    if (name.size() <= tail.size() || !name.ends_with(tail)) return std::nullopt;
    const std::string rest = name.substr(0, name.size() - tail.size());
    const std::size_t dot = rest.rfind('.');
    if (dot == std::string::npos || dot + 1 == rest.size()) return std::nullopt;
    const std::string digits = rest.substr(dot + 1);
    if (digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    if (fs::path(rest.substr(0, dot)).extension() != fs::path(extension)) return std::nullopt;
    return std::stoi(digits);
}

// A writer that ended between its write and its move left its temporary file for good; the
// next write into the folder takes such leftovers of files like its own away.
void RemoveLeftovers(const fs::path& path)
{
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::optional<int> writer = WriterOf(it->path(), path.extension().native());
        if (!writer || *writer == system_calls::ProcessId() || system_calls::ProcessRuns(*writer)) continue;
        // A link is removed as itself, never followed.
        std::error_code ignored;
        const fs::file_status status = it->symlink_status(ignored);
        if (fs::is_regular_file(status) || fs::is_symlink(status)) fs::remove(it->path(), ignored);
    }
}

}  // namespace

std::error_code WriteWholeFile(const fs::path& path, const std::string& bytes, ExistingFile existing)
{
    // Two programs saving under one name (the window and the command line, within the same
    // minute) must not write into each other's temporary file.
    RemoveLeftovers(path);
    // Only a regular file is replaced: a link, a folder or a device there is the user's to
    // mind. (Were one put there after this look, the move would replace it, never write
    // through it.)
    std::error_code status_error;
    const fs::file_status there = fs::symlink_status(path, status_error);
    if (existing == ExistingFile::Replace && fs::exists(there) && !fs::is_regular_file(there))
        return WhyNotOpened(path, false, std::make_error_code(std::errc::file_exists));
    fs::path temporary = path;
    temporary += "." + std::to_string(system_calls::ProcessId()) + ".tmp";
    const system_calls::OpenedFile opened = CreateTemporary(temporary);
    if (opened.error) return opened.error;  // nothing of ours to take away
    std::error_code ignored;
    std::error_code error = WriteAndSync(opened.fd, bytes);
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
