#pragma once

#include <optional>
#include <string>

#include "core/context.h"
#include "settings/backup_file.h"

struct BackupResult {
    bool saved = false;
    // When not saved, what went wrong, for the log: the path and the system's error text,
    // or "нет папки документов".
    std::string reason;
    // The memory, when all of it was read (saved or not).
    std::optional<SettingsMemory> memory;
    explicit operator bool() const { return saved; }
};

// Saves the whole settings memory as 64 hex lines under the documents folder, never
// replacing an earlier backup. Saved only when every byte was read and the file and its
// folder are on disk; then the log says where. Otherwise no file is left behind and
// nothing is logged here.
BackupResult SaveSettingsBackup(Context& ctx);
// The same for a memory read already, which is saved as it is: nothing is read from the meter.
BackupResult SaveSettingsBackup(Context& ctx, const SettingsMemory& memory);

// The two log lines of a backup that was not saved: that it failed, then its reason.
void LogBackupFailure(Context& ctx, const BackupResult& backup);

// Reads all 1024 bytes, moving Pr1 line by line; stops at the first read that fails.
bool ReadSettingsMemory(Context& ctx, SettingsMemory& memory);
