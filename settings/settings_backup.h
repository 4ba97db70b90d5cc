#pragma once

#include "core/context.h"

// Saves the whole settings memory as 64 hex lines under the documents folder.
void SaveSettingsBackup(Context& ctx);
