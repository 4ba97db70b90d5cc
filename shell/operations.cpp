// The shell's operations: what a face calls for a click, a drop or a command.
#include "connection/status_poll.h"
#include "device/command.h"
#include "device/meter_identity.h"
#include "device/settings_memory.h"
#include "device/wire_operations.h"
#include "hid/hid_device.h"
#include "images/images_in_use.h"
#include "images/stand_in_policy.h"
#include "settings/options.h"
#include "settings/settings_backup.h"
#include "shell/shell.h"
#include "update/update_completion.h"
#include "update/update_start.h"

// Closing outranks a waiting question. waiting_ counts the open questions and messages, so nested
// ones keep this at Asking until the last is answered. A running update is not considered here;
// callers that must not overlap one test UpdateRunning() themselves.
Refusal Shell::Blocked() const
{
    if (closed_) return Refusal::Closed;
    if (waiting_ > 0) return Refusal::Asking;
    return Refusal::None;
}

// Runs `action` synchronously, so callers may capture locals by reference. An exception in it is
// logged by Guarded and still gives Refusal::None, with the caller's report left as far as it was
// filled.
Refusal Shell::OnPolledMeter(const std::function<void()>& action)
{
    if (const Refusal blocked = Blocked(); blocked != Refusal::None) return blocked;
    if (UpdateRunning()) return Refusal::UpdateRunning;
    // Needed before Dispatch: HoldMeter succeeds when there is no device, so a missing meter would
    // not show up as a failed hold.
    if (state_.CurrentDevice == nullptr) return Refusal::NoMeter;
    Refusal refusal = Refusal::None;
    const bool held = Dispatch(true, [&] {
        // Checked under the hold: another program's turn leaves the meter unread.
        if (state_.CurrentDevice == nullptr)
            refusal = Refusal::NoMeter;
        else if (state_.PolledDevice.lock() != state_.CurrentDevice)
            refusal = Refusal::NotPolled;
        else
            action();
    });
    return held ? refusal : Refusal::Busy;
}

PollOutcome Shell::Poll()
{
    if (closed_) return state_.LastPoll;
    // When the hold fails the timer handler never runs, so the outcome and the tick are recorded
    // here instead.
    if (!Dispatch(true, [this] { Timer1Timer(ctx_); })) {
        state_.LastPoll = PollOutcome::Busy;
        ++state_.PollTicks;
    }
    // Done after a busy turn too, since the interval depends on whether the current device is the
    // slow one.
    PaceThePoll();
    return state_.LastPoll;
}

std::optional<MeterReading> Shell::Reading() const
{
    const UpdaterState& s = state_;
    // PolledDevice is weak and ShowBusy resets it, so after another program held the meter there
    // is no reading until a poll sets it again.
    if (s.CurrentDevice == nullptr || s.PolledDevice.lock() != s.CurrentDevice) return std::nullopt;
    MeterReading reading;
    reading.model_code = s.ModelCode;
    reading.model_text = s.ModelText;
    reading.identity = s.MeterIdentity;
    reading.version_text = s.VersionText;
    reading.firmware_number = s.FirmwareVersion;
    reading.marker = s.ImageMarker;
    // A marker that is neither of the two known values gives Unknown rather than counting as
    // complete.
    reading.image = s.ImageMarker == ee::kMarkerComplete   ? ImageState::Complete
                    : s.ImageMarker == ee::kMarkerUpdating ? ImageState::Interrupted
                                                           : ImageState::Unknown;
    reading.battery_volts = s.BatteryVolts;
    reading.battery_low = s.BatteryLow;
    // The box's enum value is the array index, so it must stay below 3.
    for (const OptionBox box : kOptionBoxes)
        reading.options[static_cast<std::size_t>(box)] = face_.OptionChecked(box);
    reading.status_text = status_text_;
    return reading;
}

const ImageSet& Shell::Images() const { return ImagesInUse(state_); }

bool Shell::StandInsRefused() const
{
    // The leading :: reaches the free function; without it the member of the same name would hide
    // it.
    return ::StandInsRefused(Images(), state_.CurrentDevice.get());
}

UpdateReport Shell::StartUpdate()
{
    UpdateReport report;
    if ((report.refusal = Blocked()) != Refusal::None) return report;
    if (UpdateRunning()) {
        report.refusal = Refusal::UpdateRunning;
        return report;
    }
    // Taken before the handler runs, because LastUpdate() reports it as the version before the
    // update.
    version_before_update_ = state_.VersionText;
    // B1Click says itself why it does not start on a meter that is gone or not read.
    if (!Dispatch(true, [this] { B1Click(ctx_); })) {
        // Replaces the outcome of an earlier update, which LastUpdate() would otherwise go on
        // reporting.
        state_.LastUpdate = UpdateOutcome::NotStarted;
        report.refusal = Refusal::Busy;
        return report;
    }
    // A snapshot: a started update goes on in the ticks of Timer2 and Timer3, so its ending is
    // learned from a later LastUpdate().
    return LastUpdate();
}

UpdateReport Shell::LastUpdate() const
{
    const UpdaterState& s = state_;
    UpdateReport report;
    report.outcome = s.LastUpdate;
    report.version_before = version_before_update_;
    // Derived from the model code the update used, not read back from the meter.
    if (s.LastUpdate == UpdateOutcome::Succeeded) report.version_after = std::string(VersionTextForModel(s.UpdateModelCode));
    report.pages = progress_position_;
    report.backup_file = s.UpdateBackupFile;
    report.calibration_replaced = s.CalibrationReplaced;
    return report;
}

BackupReport Shell::Backup(const std::string& file)
{
    BackupReport report;
    BackupResult result;
    report.refusal = OnPolledMeter([&] { result = file.empty() ? SaveSettingsBackup(ctx_) : SaveSettingsToFile(ctx_, file); });
    // SaveSettingsToFile logs its own failure and SaveSettingsBackup does not, so only the unnamed
    // backup is logged here.
    if (file.empty() && !result && report.refusal == Refusal::None) LogBackupFailure(ctx_, result);
    report.saved = result.saved;
    report.file = result.file;
    report.reason = result.reason;
    return report;
}

RestoreReport Shell::Restore(const RestoreRequest& request)
{
    RestoreReport report;
    report.refusal = OnPolledMeter([&] {
        RestoreRequest asked = request;
        // The face's confirmation counts as a question: nothing overtakes it either.
        if (request.confirm)
            asked.confirm = [&](const std::vector<SettingsByteChange>& changes) {
                // Raises the count until the answer returns, so Blocked() gives Asking and other
                // operations are refused meanwhile.
                const Waiting waiting(waiting_);
                return request.confirm(changes);
            };
        report.result = RestoreSettings(ctx_, asked);
    });
    return report;
}

// A user's click, or the command line's request, that the box shows already: its handler
// writes the meter's bytes, once the meter is confirmed to be the one read.
void Shell::WriteOption(OptionBox box, OptionReport& report)
{
    // The identity is checked only while OptionsLive is set; otherwise the click goes straight to
    // the handler, which guards on the same flag.
    if (state_.OptionsLive && !StillTheMeter(ctx_, state_.CurrentDevice, state_.MeterIdentity)) {
        report.meter_changed = true;
        return;
    }
    OptionClick(ctx_, box);
}

OptionReport Shell::SetOption(OptionBox box, bool on)
{
    OptionReport report;
    report.refusal = OnPolledMeter([&] {
        report.changed = face_.OptionChecked(box) != on;
        if (!report.changed) return;
        // Goes to the face directly: the port's SetOptionChecked would raise OptionClick itself,
        // and WriteOption would then raise it a second time.
        face_.ShowOptionChecked(box, on);
        WriteOption(box, report);
        // The box differed from `on` before, so !on is its former state: asked to turn on a box
        // that was off, it goes back to off.
        if (report.meter_changed) face_.ShowOptionChecked(box, !on);
    });
    return report;
}

ChecksumReport Shell::Checksum()
{
    ChecksumReport report;
    report.refusal = OnPolledMeter([&] {
        // Caught here so that an absent device becomes an unread checksum; left to Guarded it
        // would be logged as an internal error.
        try {
            report.read = ReadChecksum(ctx_, report.checksum);
        } catch (const DeviceAbsent&) {
            report.read = false;
        }
    });
    return report;
}
