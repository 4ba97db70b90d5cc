#pragma once

#include "core/context.h"

// Said with the file's path when the update removes the backup it made: another meter answered
// after it, so the file may hold that meter's memory under this one's name.
inline constexpr const char* kBackupWithdrawn = "Резервная копия удалена: ответил другой прибор";

// B1: backs up the settings, marks the meter as being updated and starts the streaming.
void B1Click(Context& ctx);
