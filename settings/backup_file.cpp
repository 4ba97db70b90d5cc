/*
 * Turns the settings memory into backup text and a file name, and reads such a file back under
 * strict rules. Loading goes through a size-limited read of a regular file, then the parser, which
 * either fills the whole memory or gives the line and reason of the first fault. The writer's
 * output is one of the forms the parser accepts, so the two must be changed together. The loader
 * keeps a path that is no file, a failed open and malformed content apart, so that callers can
 * word each differently.
 */
#include "settings/backup_file.h"

#include <algorithm>

#include "core/file_reading.h"
#include "core/file_refusal.h"

namespace {

bool AllowedInFileName(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

// UTF-8 bytes after the first of a character have the bit pattern 10xxxxxx.
bool IsUtf8Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Gives exactly two digits for any int, so the name's layout holds even with an odd clock value: 7
// gives "07", 123 gives "23" and -1 gives (-1 + 100) % 100 = "99".
std::string TwoDigits(int value)
{
    const int v = ((value % 100) + 100) % 100;
    return {static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
}

}  // namespace

std::string BackupFileContent(const SettingsMemory& memory)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string content;
    // Sixteen bytes take 32 digits plus CR LF, 34 characters; 1024 bytes make 1024 / 16 * 34 =
    // 2176.
    content.reserve(memory.size() / 16 * 34);
    for (std::size_t i = 0; i < memory.size(); ++i) {
        content += kHex[memory[i] >> 4];
        content += kHex[memory[i] & 0x0F];
        if (i % 16 == 15) content += "\r\n";
    }
    return content;
}

// The name "A 1" at 09:05 on 3 February 2024 gives "A_1_0905_030224.hex". The time stops at
// minutes, so two backups of one meter within a minute get the same name and the caller has to
// resolve that.
std::string BackupFileName(const std::string& meter_name, const LocalTime& time)
{
    std::string name;
    for (const char ch : meter_name) {
        const auto c = static_cast<unsigned char>(ch);
        if (IsUtf8Continuation(c)) continue;  // one '_' per character, not per byte
        name += AllowedInFileName(c) ? ch : '_';
    }
    name += '_';
    name += TwoDigits(time.hour);
    name += TwoDigits(time.minute);
    name += '_';
    name += TwoDigits(time.day);
    name += TwoDigits(time.month);
    name += TwoDigits(time.year % 100);
    name += ".hex";
    return name;
}

namespace {

int HexValue(unsigned char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A byte of an unknown file, shown so that it cannot upset a terminal.
std::string Shown(unsigned char c)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (c >= 0x21 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
    return std::string("byte 0x") + kHex[c >> 4] + kHex[c & 0x0F];
}

// Starts from a fresh result, so a refusal carries zeroed memory and ok == false, not the lines
// decoded before the fault.
BackupFileReading Refused(int line, std::string reason)
{
    BackupFileReading reading;
    reading.line = line;
    reading.reason = std::move(reason);
    return reading;
}

}  // namespace

BackupFileReading ReadBackupFileContent(const std::string& content)
{
    constexpr int kLines = 64;
    constexpr std::size_t kDigits = 32;
    BackupFileReading reading;
    std::size_t at = 0;
    for (int line = 1; line <= kLines; ++line) {
        if (at >= content.size()) {
            return Refused(line, "missing: the file ends after " + std::to_string(line - 1) + " lines, 64 expected");
        }
        std::size_t end = at;
        while (end < content.size() && content[end] != '\n' && content[end] != '\r') ++end;
        const std::size_t length = end - at;
        // Characters are checked before the length, so a wrong character within the first 32
        // columns is named even when the line is also too short or too long. A byte order mark is
        // thus reported as byte 0xEF at column 1.
        for (std::size_t i = 0; i < std::min(length, kDigits); ++i) {
            const auto c = static_cast<unsigned char>(content[at + i]);
            if (HexValue(c) < 0)
                return Refused(line, Shown(c) + " at column " + std::to_string(i + 1) +
                                         " is not a hexadecimal digit");
        }
        if (length != kDigits) {
            return Refused(line, std::to_string(length) + " characters, 32 hexadecimal digits expected");
        }
        for (std::size_t i = 0; i < kDigits; i += 2) {
            const int high = HexValue(static_cast<unsigned char>(content[at + i]));
            const int low = HexValue(static_cast<unsigned char>(content[at + i + 1]));
            reading.memory[static_cast<std::size_t>(line - 1) * 16 + i / 2] = static_cast<std::uint8_t>(high << 4 | low);
        }
        at = end;
        // A lone CR is refused, since the scan above stops at either character and would otherwise
        // take it for a line end. After the last line the text may simply stop, which leaves `at`
        // at the size.
        if (at < content.size() && content[at] == '\r') {
            if (at + 1 >= content.size() || content[at + 1] != '\n')
                return Refused(line, "a carriage return without a line feed");
            ++at;
        }
        if (at < content.size()) ++at;  // the line feed
    }
    if (at < content.size()) return Refused(kLines + 1, "more than 64 lines");
    reading.ok = true;
    return reading;
}

PathKind KindOfPath(const std::filesystem::path& path, bool follow)
{
    namespace fs = std::filesystem;
    // The error_code overloads do not throw; a status that could not be obtained comes back as
    // none and counts as Missing below.
    std::error_code error;
    const fs::file_status status = follow ? fs::status(path, error) : fs::symlink_status(path, error);
    switch (status.type()) {
    case fs::file_type::not_found:
    case fs::file_type::none: return PathKind::Missing;
    case fs::file_type::regular: return PathKind::Regular;
    case fs::file_type::directory: return PathKind::Folder;
    case fs::file_type::symlink: return PathKind::Link;
    case fs::file_type::fifo: return PathKind::Pipe;
    case fs::file_type::character:
    case fs::file_type::block: return PathKind::Device;
    case fs::file_type::socket: return PathKind::Socket;
    default: return PathKind::Other;
    }
}

BackupFileLoad LoadBackupFile(const std::filesystem::path& path)
{
    // No backup comes near this; more is read only to report where the fault is.
    constexpr std::size_t kReadLimit = 8192;
    BackupFileLoad load;
    // The longest valid file has 64 * 34 = 2176 bytes, so content cut at the limit cannot pass the
    // parser as a good backup.
    const FileBytes read = ReadRegularFile(path, kReadLimit);
    if (read.error) {
        // What stood there when opened is what the open refused; the look says what it is.
        load.kind = KindOfPath(path, true);
        const bool refused = read.error.category() == FileRefusalCategory();
        // The path may have been replaced between the open and this second look; a refused file
        // must not be described as a regular one.
        if (refused && load.kind == PathKind::Regular) load.kind = PathKind::Other;
        load.result = refused ? BackupFileLoad::Result::NotAFile : BackupFileLoad::Result::CannotOpen;
        return load;
    }
    load.kind = PathKind::Regular;
    load.reading = ReadBackupFileContent(read.bytes);
    load.result = load.reading.ok ? BackupFileLoad::Result::Ok : BackupFileLoad::Result::Malformed;
    return load;
}
