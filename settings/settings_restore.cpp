#include "settings/settings_restore.h"

#include <filesystem>

#include "core/history_record.h"
#include "core/utf8_path.h"
#include "core/whole_file.h"
#include "device/meter_identity.h"
#include "device/settings_memory.h"
#include "settings/settings_backup.h"

namespace fs = std::filesystem;

namespace {

std::vector<SettingsByteChange> Differences(const SettingsMemory& meter, const SettingsMemory& file)
{
    std::vector<SettingsByteChange> changes;
    for (std::size_t i = 0; i < meter.size(); ++i) {
        const auto address = static_cast<std::uint16_t>(i);
        if (!RestoreSkipsAddress(address) && meter[i] != file[i]) changes.push_back({address, meter[i], file[i]});
    }
    return changes;
}

const char* HistoryResult(RestoreOutcome outcome)
{
    switch (outcome) {
    case RestoreOutcome::Restored: return "succeeded";
    case RestoreOutcome::DryRun: return "dry-run";
    case RestoreOutcome::Declined: return "declined";
    case RestoreOutcome::OtherMeter: return "other-meter";
    case RestoreOutcome::Interrupted: return "image-interrupted";
    case RestoreOutcome::ReadFailed: return "read-failed";
    case RestoreOutcome::BackupFailed: return "backup-failed";
    case RestoreOutcome::BackupOverFile: return "backup-over-file";
    case RestoreOutcome::WriteFailed: return "write-failed";
    case RestoreOutcome::Stopped: return "stopped";
    case RestoreOutcome::Mismatch: return "mismatch";
    case RestoreOutcome::MeterChanged: return "meter-changed";
    }
    return "failed";
}

RestoreResult Restore(Context& ctx, const RestoreRequest& request);

}  // namespace

bool RestoreSkipsAddress(std::uint16_t address)
{
    return (address >= ee::kVersionText && address < ee::kVersionText + ee::kVersionTextSize) ||
           address == ee::kImageMarker;
}

std::string BackupNameMeterPart(const std::string& identity)
{
    if (identity.empty()) return {};
    // The file name gives every character of the identity one character of its own.
    const std::string name = BackupFileName(identity, LocalTime{});
    return name.substr(0, name.size() - BackupFileName("", LocalTime{}).size());
}

// A dry run and a restore the user declined wrote nothing and are no part of the history.
RestoreResult RestoreSettings(Context& ctx, const RestoreRequest& request)
{
    HistoryRecord record = BeginHistoryRecord(ctx.state, ctx.clock, "restore");
    RestoreResult result = Restore(ctx, request);
    if (result.outcome == RestoreOutcome::DryRun || result.outcome == RestoreOutcome::Declined) return result;
    record.file = request.file;
    record.backup_file = result.backup_file;
    FinishHistoryRecord(ctx, record, HistoryResult(result.outcome));
    return result;
}

namespace {

RestoreResult Restore(Context& ctx, const RestoreRequest& request)
{
    RestoreResult result;
    // The meter the file is checked against and compared with; whatever a question lets happen
    // meanwhile, the bytes go to it or nowhere.
    const std::shared_ptr<HidDevice> device = ctx.state.CurrentDevice;
    const std::string identity = ctx.state.MeterIdentity;
    const std::string version_text = ctx.state.VersionText;
    const fs::path source = PathFromUtf8(request.file);
    const std::string meter_part = BackupNameMeterPart(identity);
    const std::string name = source.filename().string();
    result.other_meter = meter_part.empty() || !name.starts_with(meter_part);
    if (result.other_meter && !request.force && !request.dry_run) {
        result.outcome = RestoreOutcome::OtherMeter;
        return result;
    }

    SettingsMemory before{};
    if (!ReadSettingsMemory(ctx, before)) {
        result.outcome = RestoreOutcome::ReadFailed;
        return result;
    }
    if (before[ee::kImageMarker] == ee::kMarkerUpdating) {
        result.outcome = RestoreOutcome::Interrupted;
        return result;
    }
    result.differences = Differences(before, request.memory);
    if (request.dry_run) {
        result.outcome = RestoreOutcome::DryRun;
        return result;
    }
    if (request.confirm && !request.confirm(result.differences)) {
        result.outcome = RestoreOutcome::Declined;
        return result;
    }
    if (!StillTheMeter(ctx, device, identity)) {
        result.outcome = RestoreOutcome::MeterChanged;
        return result;
    }

    // So that the restore itself can be undone; the backup holds the memory compared above,
    // named after the meter it was read from.
    const BackupResult backup = SaveSettingsBackup(ctx, before, identity, version_text);
    if (!backup) {
        LogBackupFailure(ctx, backup);
        result.outcome = RestoreOutcome::BackupFailed;
        return result;
    }
    result.backup_file = backup.file;
    // A backup made within the minute of the one being restored can take its name; the file is
    // then put back and nothing is written, so neither the file nor the meter lose anything.
    std::error_code error;
    if (fs::equivalent(PathFromUtf8(result.backup_file), source, error)) {
        WriteWholeFile(source, BackupFileContent(request.memory));
        result.backup_file.clear();
        result.outcome = RestoreOutcome::BackupOverFile;
        return result;
    }

    for (const SettingsByteChange& change : result.differences) {
        if (StopRequested(ctx)) {
            result.outcome = RestoreOutcome::Stopped;
            return result;
        }
        // A failed write has logged why; what follows would fail the same way, or after a
        // message box go to another meter.
        if (!WriteEE(ctx, change.address, change.file)) {
            result.outcome = RestoreOutcome::WriteFailed;
            return result;
        }
        ++result.written;
    }

    SettingsMemory after{};
    if (!ReadSettingsMemory(ctx, after)) {
        result.outcome = RestoreOutcome::ReadFailed;
        return result;
    }
    result.mismatches = Differences(after, request.memory);
    result.outcome = result.mismatches.empty() ? RestoreOutcome::Restored : RestoreOutcome::Mismatch;
    return result;
}

}  // namespace

BackupResult SaveSettingsToFile(Context& ctx, const std::string& file)
{
    HistoryRecord record = BeginHistoryRecord(ctx.state, ctx.clock, "backup");
    record.file = file;
    const fs::path path = PathFromUtf8(file);
    SettingsMemory memory{};
    std::error_code error;
    if (!ReadSettingsMemory(ctx, memory) || (error = WriteWholeFile(path, BackupFileContent(memory), ExistingFile::Replace))) {
        const BackupResult failed{false, {}, error ? file + ": " + ErrorText(error) : file, std::nullopt};
        LogBackupFailure(ctx, failed);
        FinishHistoryRecord(ctx, record, StopRequested(ctx) ? "stopped" : "failed");
        return failed;
    }
    ctx.window.LogAppend("Настройки прибора сохранены в");
    ctx.window.LogAppend(file);
    record.backup_file = file;
    FinishHistoryRecord(ctx, record, "succeeded");
    return {true, file, {}, memory};
}
