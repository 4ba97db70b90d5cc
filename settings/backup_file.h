#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/clock.h"
#include "device/settings_memory.h"

using SettingsMemory = std::array<std::uint8_t, ee::kSize>;

inline constexpr const char* kBackupFolderName = "lm12_01";

// 64 lines of 16 bytes as 32 uppercase hexadecimal digits, each line ending in CR LF.
std::string BackupFileContent(const SettingsMemory& memory);

// Identity, "_", hhmm, "_", ddmmyy, ".hex". The identity comes from the meter: anything but a
// Latin letter, a digit, '.', '-' or '_' becomes '_', so no text can leave the folder.
std::string BackupFileName(const std::string& device_identity, const LocalTime& time);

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
