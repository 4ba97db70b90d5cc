/*
 * Reads a file, or only its start or end, into memory: open, choose the offset, read pieces,
 * close.
 */
#include "core/file_reading.h"

#include <algorithm>

#include "core/system_calls.h"

FileBytes ReadRegularFile(const std::filesystem::path& path, std::size_t most, FilePart part)
{
    FileBytes read;
    const system_calls::OpenedFile opened = system_calls::OpenForReading(path);
    read.error = opened.error;
    if (read.error) return read;
    read.size = opened.size;
    // With End, a size of 1000 and `most` 300, reading starts at 700; a shorter file is read from
    // 0.
    std::uint64_t offset = part == FilePart::End && opened.size > most ? opened.size - most : 0;
    // In pieces, so that a file that has grown since it was opened still ends at `most`.
    constexpr std::size_t kPiece = 64 * 1024;
    while (read.bytes.size() < most) {
        const std::size_t at = read.bytes.size();
        read.bytes.resize(at + std::min(kPiece, most - at));
        const long n = system_calls::ReadAt(opened.fd, read.bytes.data() + at, read.bytes.size() - at, offset);
        if (n <= 0) {
            read.bytes.resize(at);
            // Taken before Close, which could replace the last error. Bytes read so far stay in
            // the result.
            if (n < 0) read.error = system_calls::LastError();
            break;
        }
        read.bytes.resize(at + static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    system_calls::Close(opened.fd);
    return read;
}
