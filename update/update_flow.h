#pragma once

#include <cstdint>

#include "core/context.h"
#include "device/wire_operations.h"

// What the start, the streaming and the completion share.

// Image geometry: 128 pages of 256 bytes, sent as 16-byte blocks.
inline constexpr std::int32_t kPageSize = flash::kPageSize;
inline constexpr std::int32_t kBlockSize = flash::kBlockSize;
inline constexpr std::int32_t kPageCount = static_cast<std::int32_t>(kImageSize) / kPageSize;

inline constexpr int kCompletionWriteWaitMs = 20;

// Back to the poll when the meter has gone.
void AbortUpdateWithoutMeter(Context& ctx);

// Back to the poll after a step of the update failed. Without a meter that is the abort
// above; otherwise the marker still says "update started", so the poll asks for the
// firmware to be reloaded. Nothing happens when a newer update than `generation` runs.
void EndUnfinishedUpdate(Context& ctx, std::uint32_t generation);
