/*
 * Takes a backup file offered by the user through the checks, the question and the restore, and
 * puts the outcome in the log. Cheap refusals come first: a running update, no meter, a meter not
 * yet polled, then an unusable file. RestoreSettings does the work and calls back with the byte
 * differences, from which the question is built. Its outcome then selects the log text, which
 * names the earlier settings' backup wherever the meter may have been changed and that backup
 * exists.
 */
#include "settings/restore_offer.h"

#include <algorithm>

#include "core/meter_names.h"
#include "core/utf8_path.h"
#include "settings/backup_file.h"
#include "settings/settings_restore.h"

namespace {

void Refuse(Context& ctx, const std::string& why) { ctx.window.LogAppend("Восстановление не начато: " + why); }

// The index one past the last calibration entry gives the excluded upper end of the range.
bool IsCalibration(std::uint16_t address)
{
    return address >= CalibrationAddress(0) && address < CalibrationAddress(ee::kCalibrationCount);
}

// Names the meter: the answer is about that one, and no other gets the file.
std::string Question(const UpdaterState& s, const std::string& file, const std::vector<SettingsByteChange>& changes)
{
    // The calibration bytes are part of the total, not added to it: five changes with two in the
    // calibration range are shown as 5, of them 2.
    const auto calibration = std::count_if(changes.begin(), changes.end(),
                                           [](const SettingsByteChange& c) { return IsCalibration(c.address); });
    return "Восстановить настройки прибора " + MeterName(s.ModelText) + " " + s.MeterIdentity + " из файла\n" + file +
           "?\n\nИзменится байт памяти: " + std::to_string(changes.size()) +
           ", из них калибровки: " + std::to_string(calibration) + ".";
}

}  // namespace

void OfferRestore(Context& ctx, const std::string& file, const std::function<bool(const std::string&)>& ask)
{
    UpdaterState& s = ctx.state;
    if (ctx.window.TimerEnabled(TimerId::Timer2) || ctx.window.TimerEnabled(TimerId::Timer3)) {
        Refuse(ctx, "идёт обновление прошивки");
        return;
    }
    if (s.CurrentDevice == nullptr) {
        Refuse(ctx, "прибор не подключен");
        return;
    }
    // The file's name is checked against the identity the poll read.
    if (s.PolledDevice.lock() != s.CurrentDevice) {
        Refuse(ctx, "прибор ещё не опрошен");
        return;
    }
    // Read and parsed in full before the restore starts, so a malformed file is refused without
    // touching the meter's memory.
    const BackupFileLoad load = LoadBackupFile(PathFromUtf8(file));
    if (load.result == BackupFileLoad::Result::NotAFile) {
        Refuse(ctx, file + " не файл");
        return;
    }
    if (load.result == BackupFileLoad::Result::CannotOpen) {
        Refuse(ctx, "не удалось открыть " + file);
        return;
    }
    if (load.result == BackupFileLoad::Result::Malformed) {
        Refuse(ctx, file + " не резервная копия настроек (строка " + std::to_string(load.reading.line) + ")");
        return;
    }

    RestoreRequest request;
    request.memory = load.reading.memory;
    request.file = file;
    bool nothing_differs = false;
    // Captures locals by reference, so it must not be kept beyond this call. With no differences
    // the user is not asked, and the false answer ends the restore as Declined; `nothing_differs`
    // later tells this from a real "no".
    request.confirm = [&](const std::vector<SettingsByteChange>& changes) {
        nothing_differs = changes.empty();
        return !nothing_differs && ask(Question(s, file, changes));
    };
    const RestoreResult result = RestoreSettings(ctx, request);
    const std::string written = std::to_string(result.written) + " из " + std::to_string(result.differences.size());
    switch (result.outcome) {
    case RestoreOutcome::OtherMeter: Refuse(ctx, "файл другого прибора"); break;
    case RestoreOutcome::Interrupted: Refuse(ctx, "перезагрузите прошивку"); break;
    case RestoreOutcome::MeterChanged: Refuse(ctx, "прибор сменился или отключен"); break;
    case RestoreOutcome::ReadFailed:
        // With bytes already written, a failed read no longer means that the restore did not
        // start, only that its result is unverified.
        if (result.written == 0)
            Refuse(ctx, "не удалось прочитать память прибора");
        else
            ctx.window.LogAppend("Восстановление не проверено: не удалось прочитать память прибора");
        break;
    case RestoreOutcome::BackupFailed: Refuse(ctx, "не удалось сохранить настройки прибора"); break;
    case RestoreOutcome::BackupOverFile: Refuse(ctx, "повторите через минуту"); break;
    case RestoreOutcome::Declined:
        ctx.window.LogAppend(nothing_differs ? "Настройки прибора совпадают с файлом" : "Восстановление отменено");
        break;
    case RestoreOutcome::DryRun: break;
    case RestoreOutcome::Restored:
        ctx.window.LogAppend("Настройки прибора восстановлены, записано байт: " + written);
        ctx.window.LogAppend("Прежние настройки сохранены в");
        ctx.window.LogAppend(result.backup_file);
        break;
    case RestoreOutcome::Mismatch:
        ctx.window.LogAppend("Восстановление не завершено: память прибора не совпадает с файлом");
        ctx.window.LogAppend("Прежние настройки сохранены в");
        ctx.window.LogAppend(result.backup_file);
        break;
    case RestoreOutcome::WriteFailed:
    case RestoreOutcome::Stopped:
        // A failed write may still have reached the memory, so the count can be one short; a stop
        // leaves no such doubt.
        ctx.window.LogAppend("Восстановление не завершено, записано байт: " + written +
                             (result.outcome == RestoreOutcome::WriteFailed ? " (и, может быть, ещё один)" : ""));
        ctx.window.LogAppend("Прежние настройки сохранены в");
        ctx.window.LogAppend(result.backup_file);
        break;
    }
}
