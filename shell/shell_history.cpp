#include "shell/shell_history.h"

#include <string>

#include "core/version.h"
#include "device/settings_memory.h"
#include "settings/history_log.h"
#include "update/update_completion.h"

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

}  // namespace

void ShellHistory::Append(HistoryRecord record)
{
    record.program = face_.ProgramName();
    record.program_version = kProgramVersion;
    AppendHistory(ctx_.window, ctx_.window.DocumentsFolder(), record);
}

ShellHistory::Before ShellHistory::BeforeEvent() const
{
    return {ctx_.state.UpdateGeneration, BeginHistoryRecord(ctx_.state, ctx_.clock, "update")};
}

void ShellHistory::AfterEvent(const Before& before)
{
    const UpdaterState& s = ctx_.state;
    if (s.UpdateGeneration != before.generation && s.UpdateGeneration != update_generation_) {
        // A newer update began before the last one was seen to end.
        if (update_) FinishUpdate();
        update_ = before.record;
        update_generation_ = s.UpdateGeneration;
    }
    CheckUpdateEnded();
}

void ShellHistory::CheckUpdateEnded()
{
    if (update_ && (ctx_.state.LastUpdate != UpdateOutcome::Running || ctx_.state.UpdateGeneration != update_generation_))
        FinishUpdate();
}

void ShellHistory::TimerStarted(TimerId timer)
{
    if (timer == TimerId::Timer2) streamed_generation_ = ctx_.state.UpdateGeneration;
    if (timer == TimerId::Timer3) completing_generation_ = ctx_.state.UpdateGeneration;
}

// What the meter holds afterwards, as far as the update's verified writes tell, and nothing
// more: a write reported failed may still have arrived. The marker says "started" once the
// streaming began and is unknown once a refused start may have written it, or the completion
// may have; the version text is unknown once the completion began writing it.
void ShellHistory::FinishUpdate()
{
    HistoryRecord record = std::move(*update_);
    update_.reset();
    const UpdaterState& s = ctx_.state;
    const UpdateOutcome outcome =
        s.UpdateGeneration == update_generation_ ? s.LastUpdate : UpdateOutcome::Unfinished;
    if (outcome == UpdateOutcome::Succeeded) {
        record.version_after = std::string(VersionTextForModel(s.UpdateModelCode));
        record.marker_after = ee::kMarkerComplete;
    } else if (outcome == UpdateOutcome::NotStarted || outcome == UpdateOutcome::MeterChanged) {
        // Refused before the marker's write only when no backup was saved.
        record.version_after = record.version_before;
        if (s.UpdateBackupFile.empty() || record.marker_before == ee::kMarkerUpdating)
            record.marker_after = record.marker_before;
    } else {
        const bool completing = completing_generation_ == update_generation_;
        if (!completing) record.version_after = record.version_before;
        if (streamed_generation_ == update_generation_ && !completing) record.marker_after = ee::kMarkerUpdating;
    }
    record.backup_file = s.UpdateBackupFile;
    record.checksum = s.UpdateChecksum;
    record.checksum_expected = s.UpdateModelCode == kModelSwitchedToB ? s.WorkChecksumB : s.WorkChecksumA;
    if (outcome == UpdateOutcome::Succeeded) record.calibration_replaced = s.CalibrationReplaced;
    FinishHistoryRecord(ctx_, record, ResultOf(outcome));
}
