#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/clock.h"
#include "device/settings_memory.h"

using SettingsMemory = std::array<std::uint8_t, ee::kSize>;

inline constexpr const char* kBackupFolderName = "lm12_01";

// 64 lines of 16 bytes as 32 uppercase hexadecimal digits, each line ending in CR LF.
std::string BackupFileContent(const SettingsMemory& memory);

// `meter_name` (the identity and the version text, joined), "_", hhmm, "_", ddmmyy, ".hex". The
// name comes from the meter: anything but a Latin letter, a digit, '.', '-' or '_' becomes '_',
// so no text can leave the folder.
std::string BackupFileName(const std::string& meter_name, const LocalTime& time);

// The result of reading a backup file strictly; on failure `line` (1-based) says where.
struct BackupFileReading {
    bool ok = false;
    SettingsMemory memory{};
    int line = 0;
    std::string reason;
};

// Exactly 64 lines of 32 hexadecimal digits (either case), each ending in CR LF or LF (the
// last one may end without); nothing else, no blank line, no byte order mark. The first
// fault found is reported.
BackupFileReading ReadBackupFileContent(const std::string& content);

// What stands at a path the user gave.
enum class PathKind { Missing, Regular, Folder, Link, Pipe, Device, Socket, Other };
// With `follow` a symbolic link counts as what it points to; without, as a link.
PathKind KindOfPath(const std::filesystem::path& path, bool follow);

// A backup file read from disk strictly: only a regular file is opened (a named pipe would
// block the open for ever, a device give bytes without end), and no more of it is read than
// a backup can hold and a fault be found in.
struct BackupFileLoad {
    enum class Result { Ok, NotAFile, CannotOpen, Malformed } result = Result::CannotOpen;
    PathKind kind = PathKind::Missing;
    BackupFileReading reading;
};
BackupFileLoad LoadBackupFile(const std::filesystem::path& path);
