#include "update/update_record.h"

#include <memory>
#include <string>

#include "core/history_record.h"
#include "device/settings_memory.h"
#include "update/update_completion.h"

// The open record and what the update had begun to write by its end.
struct UpdateRecord {
    HistoryRecord record;
    bool streamed = false;
    bool completing = false;
};

namespace {

const char* ResultOf(UpdateOutcome outcome)
{
    switch (outcome) {
    case UpdateOutcome::Succeeded: return "succeeded";
    case UpdateOutcome::NotStarted: return "not-started";
    case UpdateOutcome::MeterChanged: return "meter-changed";
    case UpdateOutcome::MeterGone: return "meter-gone";
    case UpdateOutcome::Unfinished:
    case UpdateOutcome::Running:
    case UpdateOutcome::None: break;
    }
    return "unfinished";
}

// What the meter holds afterwards, as far as the update's verified writes tell, and nothing
// more: a write reported failed may still have arrived. The marker says "started" once the
// streaming began and is unknown once a refused start may have written it, or the completion
// may have; the version text is unknown once the completion began writing it.
void Close(Context& ctx, UpdateRecord& open, UpdateOutcome outcome)
{
    const UpdaterState& s = ctx.state;
    HistoryRecord& record = open.record;
    if (outcome == UpdateOutcome::Succeeded) {
        record.version_after = std::string(VersionTextForModel(s.UpdateModelCode));
        record.marker_after = ee::kMarkerComplete;
    } else if (outcome == UpdateOutcome::NotStarted || outcome == UpdateOutcome::MeterChanged) {
        // Refused before the marker's write only when no backup was saved.
        record.version_after = record.version_before;
        if (s.UpdateBackupFile.empty() || record.marker_before == ee::kMarkerUpdating)
            record.marker_after = record.marker_before;
    } else {
        if (!open.completing) record.version_after = record.version_before;
        if (open.streamed && !open.completing) record.marker_after = ee::kMarkerUpdating;
    }
    record.backup_file = s.UpdateBackupFile;
    record.checksum = s.UpdateChecksum;
    record.checksum_expected = s.UpdateModelCode == kModelSwitchedToB ? s.WorkChecksumB : s.WorkChecksumA;
    if (outcome == UpdateOutcome::Succeeded) record.calibration_replaced = s.CalibrationReplaced;
    FinishHistoryRecord(ctx, record, ResultOf(outcome));
}

}  // namespace

void OpenUpdateRecord(Context& ctx)
{
    if (const std::shared_ptr<UpdateRecord> open = std::move(ctx.state.OpenUpdateRecord))
        Close(ctx, *open, UpdateOutcome::Unfinished);
    auto open = std::make_shared<UpdateRecord>();
    open->record = BeginHistoryRecord(ctx.state, ctx.clock, "update");
    ctx.state.OpenUpdateRecord = std::move(open);
}

void NoteStreamingBegan(Context& ctx)
{
    if (ctx.state.OpenUpdateRecord) ctx.state.OpenUpdateRecord->streamed = true;
}

void NoteCompletionBegan(Context& ctx)
{
    if (ctx.state.OpenUpdateRecord) ctx.state.OpenUpdateRecord->completing = true;
}

void EndUpdate(Context& ctx, UpdateOutcome outcome)
{
    ctx.state.LastUpdate = outcome;
    // Taken first: the history's own failure goes to the log, never into this record again.
    if (const std::shared_ptr<UpdateRecord> open = std::move(ctx.state.OpenUpdateRecord)) Close(ctx, *open, outcome);
}
