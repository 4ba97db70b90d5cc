#include "update/update_start.h"

#include <filesystem>

#include "core/meter_names.h"
#include "core/utf8_path.h"
#include "device/command.h"
#include "device/meter_identity.h"
#include "device/settings_memory.h"
#include "hid/hid_device.h"
#include "images/image_set.h"
#include "images/images_in_use.h"
#include "images/stand_in_policy.h"
#include "images/stored_images.h"
#include "settings/settings_backup.h"
#include "update/transmit_buffer.h"
#include "update/update_ending.h"
#include "update/update_record.h"

namespace {

void Refuse(Context& ctx, const char* line, UpdateOutcome outcome = UpdateOutcome::NotStarted)
{
    ctx.window.LogAppend(line);
    EndUpdate(ctx, outcome);
}

// The log said where the backup went: it says so again when it goes.
void ForgetBackup(Context& ctx)
{
    UpdaterState& s = ctx.state;
    if (s.UpdateBackupFile.empty()) return;
    std::error_code error;
    std::filesystem::remove(PathFromUtf8(s.UpdateBackupFile), error);
    if (error) {
        ctx.window.LogAppend("Не удалось удалить " + s.UpdateBackupFile + ": " + ErrorText(error));
    } else {
        ctx.window.LogAppend(kBackupWithdrawn);
        ctx.window.LogAppend(s.UpdateBackupFile);
    }
    s.UpdateBackupFile.clear();
}

}  // namespace

void B1Click(Context& ctx)
{
    UpdaterState& s = ctx.state;
    WindowPort& w = ctx.window;
    w.LogClear();
    if (s.CurrentDevice == nullptr) {
        w.LogAppend("Обновление прервано: прибор не подключен");
        EndUpdate(ctx, UpdateOutcome::MeterGone);
        w.SetTimerEnabled(TimerId::Timer1, true);
        return;
    }
    // The backup's name and the completion's calibration decision come from the poll: they
    // must be this meter's. B1 is off until then; this guards a click already on its way.
    // A silent tick leaves the meter unpolled: silence is the reason to give.
    if (MeterSilent(s)) {
        Refuse(ctx, "Обновление не начато: прибор не отвечает");
        return;
    }
    if (s.PolledDevice.lock() != s.CurrentDevice) {
        Refuse(ctx, "Обновление не начато: прибор ещё не опрошен");
        return;
    }
    if (const ImageSet& images = ImagesInUse(s); StandInsRefused(images, s.CurrentDevice.get())) {
        Refuse(ctx, images.BuiltIn() ? "Обновление отменено: в программу встроены демонстрационные образы,"
                                       " это не прошивка прибора"
                                     : "Обновление отменено: образы прошивки из папки демонстрационные,"
                                       " это не прошивка прибора");
        return;
    }

    w.LogAppend(MeterName(s.ModelText) + " подключен");
    s.StreamPos = 0;
    s.PageResends = 0;
    w.SetTimerEnabled(TimerId::Timer1, false);
    w.SetTimerEnabled(TimerId::Timer3, false);
    w.SetUpdateButtonEnabled(false);
    w.SetOptionsEnabled(false);
    // A re-attach during the streaming resets ModelCode 9 to 10; the update keeps its model.
    s.UpdateModelCode = s.ModelCode;
    const std::uint32_t generation = ++s.UpdateGeneration;
    OpenUpdateRecord(ctx);
    s.LastUpdate = UpdateOutcome::Running;

    // No backup, no update: for old firmware the completion writes over the calibration, and
    // the backup is its only copy. An interrupted image (marker 136) is the exception: that
    // meter needs the update to work again.
    const std::shared_ptr<HidDevice> device = s.CurrentDevice;
    const std::string identity = s.MeterIdentity;
    const BackupResult backup = SaveSettingsBackup(ctx);
    s.UpdateBackupFile = backup.file;
    s.CalibrationBefore.clear();
    s.CalibrationReplaced = false;
    s.UpdateChecksum.reset();
    if (backup.memory) {
        const auto first = backup.memory->begin() + CalibrationAddress(0);
        s.CalibrationBefore.assign(first, first + ee::kCalibrationCount * sizeof(DeviceFloatBytes));
    }
    if (!backup) {
        if (s.ImageMarker != ee::kMarkerUpdating) {
            Refuse(ctx, "Обновление не начато: не удалось сохранить настройки прибора");
            w.LogAppend(backup.reason);
            w.SetTimerEnabled(TimerId::Timer1, true);
            return;
        }
        LogBackupFailure(ctx, backup);
    }

    // Asked to stop during the backup: nothing has been written yet, and nothing will be.
    if (StopRequested(ctx)) {
        Refuse(ctx, "Обновление не начато: прервано");
        w.SetTimerEnabled(TimerId::Timer1, true);
        return;
    }

    // A meter swapped on the bench since its poll gets nothing meant for the other one. The
    // backup made meanwhile goes when another meter answered, as it holds that one's memory
    // under this one's name; a meter that went, or whose identity could not be read, was the one
    // backed up as far as anything tells, and its backup stays.
    const MeterCheck check = CheckTheMeter(ctx, device, identity);
    if (check != MeterCheck::Same) {
        if (s.UpdateGeneration != generation) return;
        if (s.CurrentDevice == nullptr) {
            AbortUpdateWithoutMeter(ctx);
            return;
        }
        if (check == MeterCheck::Other) ForgetBackup(ctx);
        Refuse(ctx, "Обновление не начато: не удалось убедиться, что прибор тот же", UpdateOutcome::MeterChanged);
        w.SetTimerEnabled(TimerId::Timer1, true);
        return;
    }

    // Nothing is streamed into a meter that is not marked as being updated: an interruption
    // would otherwise leave a broken image that the meter calls complete.
    const bool marked = WriteEE(ctx, ee::kImageMarker, ee::kMarkerUpdating);
    if (s.UpdateGeneration != generation) return;  // a newer update started meanwhile
    if (!marked) {
        if (s.CurrentDevice == nullptr) {
            AbortUpdateWithoutMeter(ctx);
        } else {
            Refuse(ctx, "Обновление не начато: не удалось записать признак обновления");
            w.SetTimerEnabled(TimerId::Timer1, true);
        }
        return;
    }

    PrepareMiddleSegments(s);
    PrepareOuterSegments(s);
    w.SetStatusText("Обновление прошивки");
    NoteStreamingBegan(ctx);
    w.SetTimerEnabled(TimerId::Timer2, true);
}
