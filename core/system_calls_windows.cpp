#include "core/system_calls.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <stdio.h>
#include <sys/stat.h>

#include "core/whole_file.h"

namespace fs = std::filesystem;

namespace system_calls {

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
