#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "core/context.h"
#include "settings/backup_file.h"

struct BackupResult {
    bool saved = false;
    std::string file;  // where it went, when saved (UTF-8)
    // When not saved, what went wrong, for the log: the path and the system's error text,
    // or "нет папки документов".
    std::string reason;
    // The memory, when all of it was read (saved or not).
    std::optional<SettingsMemory> memory;
    explicit operator bool() const { return saved; }
};

// Saves the whole settings memory as 64 hex lines under the documents folder, never
// replacing an earlier backup, named after the meter the last poll read. Saved only when every
// byte was read and the file and its folder are on disk; then the log says where. Otherwise no
// file is left behind and nothing is logged here.
BackupResult SaveSettingsBackup(Context& ctx);
// The same for a memory read already from the meter `identity` with `version_text`, which is
// saved as it is: nothing is read from the meter.
BackupResult SaveSettingsBackup(Context& ctx, const SettingsMemory& memory, const std::string& identity,
                                const std::string& version_text);

// The backups' folder under the documents folder (UTF-8), made when missing, and the documents
// folder itself when its parent is there; otherwise nullopt and `reason` says why, for the log.
std::optional<std::filesystem::path> MakeBackupFolder(const std::string& documents_folder, std::string& reason);

// A system error as the log gives it: the common ones in Russian, then the system's own text
// in brackets ("нет места на диске (No space left on device)"); others in the system's text.
std::string ErrorText(const std::error_code& error);

// The two log lines of a backup that was not saved: that it failed, then its reason.
void LogBackupFailure(Context& ctx, const BackupResult& backup);

// Reads all 1024 bytes, moving Pr1 line by line; stops at the first read that fails.
bool ReadSettingsMemory(Context& ctx, SettingsMemory& memory);
