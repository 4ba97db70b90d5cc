#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>

// A file's bytes, read through one open that refuses anything but a regular file (a named
// pipe would hold the program for ever, a folder or a device give no file).
struct FileBytes {
    std::error_code error;
    std::uint64_t size = 0;  // the whole file's, when opened
    std::string bytes;
};

enum class FilePart { Start, End };

// At most `most` bytes of the file: its first ones, or with End its last ones.
FileBytes ReadRegularFile(const std::filesystem::path& path, std::size_t most = std::numeric_limits<std::size_t>::max(),
                          FilePart part = FilePart::Start);
