#include "update/update_streaming.h"

#include <span>
#include <string>

#include "device/command.h"
#include "device/wire_operations.h"
#include "update/update_ending.h"
#include "update/update_record.h"

namespace {

// The image goes out in 128 pages of 256 bytes, each as 16 blocks.
constexpr std::int32_t kPageSize = flash::kPageSize;
constexpr std::int32_t kBlockSize = flash::kBlockSize;
constexpr std::int32_t kPageCount = static_cast<std::int32_t>(kImageSize) / kPageSize;
// A page whose block or commit failed is sent again whole this often before the update ends.
constexpr std::int32_t kMaxPageResends = 2;

// Sends one block and, after every 16th, commits the page. False when the meter did not
// take it: the image in the meter is then incomplete and must not be declared complete.
bool SendNextBlock(Context& ctx)
{
    UpdaterState& s = ctx.state;
    const auto offset = static_cast<std::uint8_t>(s.StreamPos % kPageSize);
    const std::span<const std::uint8_t, kBlockSize> block(s.TransmitBuffer.begin() + s.StreamPos, kBlockSize);
    s.StreamPos += kBlockSize;
    if (!WriteFlashBlock(ctx, offset, block)) return false;

    if (s.StreamPos % kPageSize != 0) return true;
    const std::int32_t page = s.StreamPos / kPageSize;
    ctx.window.SetProgressPosition(page);
    const bool committed =
        CommitFlashPage(ctx, static_cast<std::uint8_t>(page - 1), PageCodeForModel(s.UpdateModelCode));
    ctx.clock.Sleep(kPageCommitWaitMs);
    if (committed) s.PageResends = 0;
    return committed;
}

}  // namespace

void Timer2Timer(Context& ctx)
{
    UpdaterState& s = ctx.state;
    ctx.window.SetTimerEnabled(TimerId::Timer2, false);
    ctx.window.SetProgressMax(kPageCount);

    if (s.CurrentDevice == nullptr) {
        AbortUpdateWithoutMeter(ctx);
        return;
    }
    if (s.StreamPos >= static_cast<std::int32_t>(kImageSize)) {
        NoteCompletionBegan(ctx);
        ctx.window.SetTimerEnabled(TimerId::Timer3, true);
        return;
    }

    const std::uint32_t generation = s.UpdateGeneration;
    bool sent = false;
    try {
        sent = SendNextBlock(ctx);
    } catch (const DeviceAbsent&) {
    }
    // A failed block or commit: the page goes again from its first block, so a commit always
    // follows its 16 blocks, and a transient fault does not end the update. A meter that
    // stopped answering is no transient fault.
    if (!sent && s.CurrentDevice != nullptr && s.UpdateGeneration == generation && !MeterSilent(s) &&
        s.PageResends < kMaxPageResends) {
        ++s.PageResends;
        const std::int32_t page = (s.StreamPos - 1) / kPageSize;
        s.StreamPos = page * kPageSize;
        ctx.window.LogAppend("Повтор страницы " + std::to_string(page + 1));
        sent = true;
    }
    if (!sent) {
        EndUnfinishedUpdate(ctx, generation);
        return;
    }
    if (s.UpdateGeneration == generation) ctx.window.SetTimerEnabled(TimerId::Timer2, true);
}
