#pragma once

#include <filesystem>
#include <string>
#include <system_error>

enum class ExistingFile { Replace, Keep };

// Writes `bytes` under a temporary name beside `path`, flushes it to disk and moves it to
// `path`, then flushes the folder: a failed write or a power loss never leaves a half file,
// nor truncates an earlier one. With Keep a name already taken fails with
// std::errc::file_exists and the file there stays as it is (a link or a folder too); with
// Replace anything there but a regular file fails with a FileRefusal (core/file_refusal.h).
// Nothing is written through a link. On failure no temporary file is left behind; a process
// file-size limit is such a failure (EFBIG), not the end of the process.
std::error_code WriteWholeFile(const std::filesystem::path& path, const std::string& bytes,
                               ExistingFile existing);
// The same with Replace; false on failure.
bool WriteWholeFile(const std::filesystem::path& path, const std::string& bytes);

// Flushes a folder's entries (new files and folders in it) to disk. Does nothing where the
// system offers no such call.
std::error_code SyncFolder(const std::filesystem::path& folder);
