#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/context.h"
#include "core/updater_state.h"

// One line of a meter's history: a backup, an update, a restore or an option change, as it
// began and how it ended. The shell adds the program that made it and writes it
// (settings/history_log.h).
struct HistoryRecord {
    std::string operation;  // "backup", "update", "restore", "option"
    std::string result;     // "succeeded", or how it failed
    LocalTime time;         // when it began
    std::chrono::microseconds started{0};  // Clock::Elapsed() then
    std::chrono::microseconds duration{0};
    std::string identity;  // as the poll read it (UpdaterState::MeterIdentity)
    std::uint8_t model_code = kModelNone;
    std::string model_text;
    // Empty optional: not known (the meter was not read, or went away in the middle).
    std::optional<std::string> version_before;
    std::optional<int> marker_before;
    std::optional<std::string> version_after;
    std::optional<int> marker_after;
    std::string backup_file;  // the backup it made (empty: none)
    std::string file;         // the file restored, or the file a backup went to by name
    std::string option;       // "c1", "c2", "c3"
    std::optional<bool> option_on;
    std::optional<std::uint32_t> checksum;           // what the meter's checksum query answered
    std::optional<std::uint32_t> checksum_expected;  // what the image set says it should
    std::optional<bool> calibration_replaced;
    // Filled in by the shell.
    std::string program;  // "window" or "command-line"
    std::string program_version;
};

// Where the handlers hand their records; the shell's, which writes them.
class HistorySink {
public:
    virtual ~HistorySink() = default;
    virtual void Append(HistoryRecord record) = 0;
};

// A record of `operation` beginning now, on the meter the last poll read.
inline HistoryRecord BeginHistoryRecord(const UpdaterState& state, Clock& clock, std::string operation)
{
    HistoryRecord record;
    record.operation = std::move(operation);
    record.time = clock.Now();
    record.started = clock.Elapsed();
    record.identity = state.MeterIdentity;
    record.model_code = state.ModelCode;
    record.model_text = state.ModelText;
    if (state.CurrentDevice != nullptr && state.PolledDevice.lock() == state.CurrentDevice) {
        record.version_before = state.VersionText;
        record.marker_before = state.ImageMarker;
    }
    return record;
}

// Ends `record` with `result` and hands it on, where a sink takes records. Unless told, the
// version text and the marker are as before: only an update writes them.
inline void FinishHistoryRecord(Context& ctx, HistoryRecord& record, std::string result)
{
    record.result = std::move(result);
    record.duration = ctx.clock.Elapsed() - record.started;
    if (!record.version_after && record.operation != "update") record.version_after = record.version_before;
    if (!record.marker_after && record.operation != "update") record.marker_after = record.marker_before;
    if (ctx.history != nullptr) ctx.history->Append(std::move(record));
}
