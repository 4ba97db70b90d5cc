#pragma once

#include <cstdint>

#include "core/context.h"

// The two ways an update that has begun ends early; the start, the streaming and the
// completion share them.

// Back to the poll when the meter went during an update; said unless the removal said it.
void AbortUpdateWithoutMeter(Context& ctx);

// Back to the poll after a step of the update failed. Without a meter that is the abort
// above; otherwise the marker still says "update started", so the poll asks for the
// firmware to be reloaded. Nothing happens when a newer update than `generation` runs.
void EndUnfinishedUpdate(Context& ctx, std::uint32_t generation);
