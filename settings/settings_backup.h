#pragma once

#include "core/context.h"

// Saves the whole settings memory as 64 hex lines under the documents folder.
// True only when every byte was read and the file is complete on disk; otherwise the
// log says so and no file is left behind.
bool SaveSettingsBackup(Context& ctx);
