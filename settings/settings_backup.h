#pragma once

#include "core/context.h"
#include "settings/backup_file.h"

// Saves the whole settings memory as 64 hex lines under the documents folder.
// True only when every byte was read and the file is complete on disk; otherwise the
// log says so and no file is left behind.
bool SaveSettingsBackup(Context& ctx);

// Reads all 1024 bytes, moving Pr1 line by line; stops at the first read that fails.
bool ReadSettingsMemory(Context& ctx, SettingsMemory& memory);
