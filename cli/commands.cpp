// The commands on one meter: each calls one of the shell's operations and prints its outcome.
#include "cli/meter_commands.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "core/utf8_path.h"
#include "shell/faces_need.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Far more than a whole update takes on a real meter.
constexpr LoopTime kUpdateLimit = 15min;

constexpr int kPages = 128;

int MeterWentAway(Reporter& report, const std::string& what)
{
    return report.Fail(FailReason::MeterGone, "the meter went away " + what);
}

// The identity read again before the first write was not the one read before: nothing written.
int MeterChanged(MeterSession& session, Reporter& report)
{
    session.LetRemovalArrive();
    if (!session.Attached()) return MeterWentAway(report, "before anything was written");
    return report.Fail(FailReason::OtherMeter, "the meter at " + session.meter().path +
                                        " is not the one read before (its identity read again differs, or could "
                                        "not be read); nothing written");
}

// A refusal of the shell's, or nullopt when the operation ran.
std::optional<int> Refused(MeterSession& session, Reporter& report, Refusal refusal, const std::string& what)
{
    if (refusal == Refusal::None) return std::nullopt;
    if (refusal != Refusal::Busy && !session.Attached()) return MeterWentAway(report, what);
    if (refusal == Refusal::NotPolled && session.Stopped())
        return Interrupted(session, report, "while the meter's state was read; nothing written");
    switch (const FailReason reason = ReasonOf(refusal)) {
    case FailReason::Busy: return MeterBusy(session, report);
    case FailReason::MeterGone: return MeterWentAway(report, what);
    case FailReason::Unread: return report.Fail(reason, "the meter's state could not be read again; nothing written");
    default: return report.Fail(reason, "the meter is in the middle of another operation; nothing written");
    }
}

bool Confirmed(CliStreams& io, const std::string& question)
{
    io.err << question << " [y/N] " << std::flush;
    std::string answer;
    if (!std::getline(io.in, answer)) return false;
    std::transform(answer.begin(), answer.end(), answer.begin(), [](unsigned char c) { return std::tolower(c); });
    return answer == "y" || answer == "yes";
}

std::string ChangeText(const SettingsByteChange& c)
{
    return "address " + std::to_string(c.address) + ": meter " + Hex(c.meter, 2) + ", file " + Hex(c.file, 2);
}

std::string ChangesJson(const std::vector<SettingsByteChange>& changes)
{
    std::string text = "[";
    for (std::size_t i = 0; i < changes.size(); ++i) {
        JsonObject change;
        change.Int("address", changes[i].address).Int("meter", changes[i].meter).Int("file", changes[i].file);
        text += (i ? "," : "") + change.Text();
    }
    return text + "]";
}

}  // namespace

int Interrupted(MeterSession& session, Reporter& report, const std::string& where)
{
    session.shell().Stop();
    return report.Fail(FailReason::Interrupted, "interrupted " + where);
}

int MeterBusy(MeterSession& session, Reporter& report)
{
    const std::string& holder = session.state().BusyHolder;
    return report.Fail(FailReason::Busy, "the meter is in use by another program" + (holder.empty() ? "" : " (" + holder + ")") +
                                      "; nothing written");
}

void PrintStatus(MeterSession& session, const MeterReading& r, Reporter& report)
{
    const std::string model = ModelName(r.model_code, r.model_text);
    const bool interrupted = r.image == ImageState::Interrupted;
    const std::string image = r.image == ImageState::Complete ? "complete" : interrupted ? "interrupted" : "unknown";
    const ImageSet& images = session.shell().Images();
    std::ostream& out = report.out();
    if (report.json()) {
        JsonObject options;
        for (const OptionBox box : kOptionBoxes)
            options.Bool(OptionName(box), r.options[static_cast<std::size_t>(box)]);
        JsonObject status = report.Object(true);
        status.Text("model", model)
            .Int("model_code", r.model_code)
            .Text("vendor_id", Hex(session.meter().vendor_id, 4))
            .Text("product_id", Hex(session.meter().product_id, 4))
            .Text("path", session.meter().path)
            .Text("firmware", r.version_text)
            .Int("firmware_number", r.firmware_number)
            .Int("marker", r.marker)
            .Text("image", image)
            .Number("battery_volts", r.battery_volts)
            .Bool("battery_low", r.battery_low)
            .Raw("options", options.Text())
            .Text("identity", r.identity)
            .Text("status_text", r.status_text)
            .Raw("images", ImageSetJson(images));
        report.Print(status);
        return;
    }
    char volts[32];
    std::snprintf(volts, sizeof volts, "%.3f V", r.battery_volts);
    out << "model:     " << model << " (" << UsbIds(session.meter()) << ")\n"
        << "path:      " << session.meter().path << '\n'
        << "firmware:  " << Printable(r.version_text) << '\n'
        << "image:     " << image << " (marker " << int{r.marker} << ")"
        << (interrupted ? ": run update to reload the firmware" : "") << '\n'
        << "battery:   " << volts << (r.battery_low ? ", low: charge the battery" : "") << '\n'
        << "options:   ";
    for (const OptionBox box : kOptionBoxes)
        out << (box == OptionBox::C1 ? "" : ", ") << OptionName(box) << (r.options[static_cast<std::size_t>(box)] ? " on" : " off");
    out << '\n' << "identity:  " << Printable(r.identity) << '\n' << "status:    " << Printable(r.status_text) << '\n';
    out << "images:    " << ImageSetText(images) << '\n';
}

int Backup(MeterSession& session, const CliOptions& options, Reporter& report)
{
    BackupReport backup;
    const Refusal refusal = session.Patiently([&] { return (backup = session.shell().Backup(options.file)).refusal; });
    if (session.Stopped() && !backup.saved) return Interrupted(session, report, "during the backup; no file written");
    if (const std::optional<int> refused = Refused(session, report, refusal, "before the backup; no file written"))
        return *refused;
    if (!backup.saved) {
        session.LetRemovalArrive();
        if (!session.Attached()) return MeterWentAway(report, "during the backup; no file written");
        return report.Fail(FailReason::Failed, "the backup failed; no file written");
    }
    if (report.json())
        report.Print(report.Object(true).Text("file", backup.file));
    else
        report.out() << backup.file << '\n';
    return kExitOk;
}

int Restore(MeterSession& session, const CliOptions& options, const SettingsMemory& memory, Reporter& report)
{
    RestoreRequest request;
    request.memory = memory;
    request.file = options.file;
    request.dry_run = options.dry_run;
    request.force = options.force;
    RestoreReport restore;
    const Refusal refusal = session.Patiently([&] { return (restore = session.shell().Restore(request)).refusal; });
    if (const std::optional<int> refused = Refused(session, report, refusal, "before the restore; nothing written"))
        return *refused;
    const RestoreResult& result = restore.result;

    std::ostream& out = report.out();
    // A success prints it; a failure's one object carries it beside the reason.
    const auto summary = [&](bool ok) {
        JsonObject members;
        members.Text("file", options.file)
            .Bool("dry_run", options.dry_run)
            .Raw("differences", ChangesJson(result.differences))
            .Int("restored", static_cast<long long>(result.written))
            .Raw("mismatches", ChangesJson(result.mismatches))
            .TextOrNull("backup", result.backup_file);
        if (!ok)
            report.AddFailMembers(members);
        else if (report.json())
            report.Print(report.Object(true).Members(members.MembersText()));
    };

    switch (result.outcome) {
    case RestoreOutcome::MeterChanged: return MeterChanged(session, report);
    case RestoreOutcome::OtherMeter:
        return report.Fail(FailReason::OtherMetersBackup, options.file + " is the backup of another meter (its name does not start with " +
                                           BackupNameMeterPart(session.state().MeterIdentity) +
                                           "); nothing written; --force writes it all the same, as it does a "
                                           "backup saved under a name of your own");
    case RestoreOutcome::Interrupted:
        return report.Fail(FailReason::ImageInterrupted, "the meter's image is interrupted (marker 136): run update first; nothing written");
    case RestoreOutcome::DryRun:
        if (result.other_meter)
            report.Say(options.file + " is named after another meter; restoring it would need --force");
        if (!report.json()) {
            for (const SettingsByteChange& c : result.differences) out << ChangeText(c) << '\n';
            out << result.differences.size() << " bytes differ; nothing written (dry run)\n";
        }
        summary(true);
        return kExitOk;
    case RestoreOutcome::Restored:
        if (!report.json())
            out << "restored " << result.written << " bytes; the memory before the restore is in " << result.backup_file
                << '\n';
        summary(true);
        return kExitOk;
    case RestoreOutcome::Mismatch:
        if (!report.json()) {
            out << "restored " << result.written << " bytes, but " << result.mismatches.size()
                << " read back differently:\n";
            for (const SettingsByteChange& c : result.mismatches) out << ChangeText(c) << '\n';
        }
        summary(false);
        return report.Fail(FailReason::Failed,
                           "the settings memory does not match the file; the memory before the restore is in " +
                               result.backup_file);
    case RestoreOutcome::BackupOverFile:
        summary(false);
        return report.Fail(FailReason::Failed, "the backup before the restore took the name of " + options.file +
                                                   ", which is put back; nothing written; run restore again in a minute");
    case RestoreOutcome::Stopped:
        summary(false);
        return Interrupted(session, report,
                           "after " + std::to_string(result.written) + " of " + std::to_string(result.differences.size()) +
                               " bytes were written; the memory before the restore is in " + result.backup_file +
                               "; run restore again to write the rest");
    case RestoreOutcome::Declined:  // the command line asks nothing here
    case RestoreOutcome::ReadFailed:
    case RestoreOutcome::BackupFailed:
    case RestoreOutcome::WriteFailed:
        if (!session.Stopped()) break;
        summary(false);
        return Interrupted(session, report,
                           result.written == 0 ? "before anything was written; the meter is as it was"
                                               : "after every byte was written, before it was read back");
    }

    session.LetRemovalArrive();
    summary(false);
    // The write that failed may still have reached the meter (its reply was what got lost).
    const bool one_uncertain = result.outcome == RestoreOutcome::WriteFailed;
    const std::string written = std::to_string(result.written) + " of " + std::to_string(result.differences.size()) +
                                " bytes written" + (one_uncertain ? ", and one more may have reached the meter" : "");
    if (!session.Attached()) return report.Fail(FailReason::MeterGone, "the meter went away during the restore; " + written);
    if (result.outcome == RestoreOutcome::BackupFailed)
        return report.Fail(FailReason::Failed, "no backup of the memory before the restore could be made; nothing written");
    if (result.outcome == RestoreOutcome::ReadFailed)
        return report.Fail(FailReason::Unread, "the settings memory could not be read; " + written);
    return report.Fail(FailReason::Failed, "a write failed; " + written +
                                               (result.backup_file.empty() ? "" : "; the memory before is in " +
                                                                                      result.backup_file));
}

int Update(MeterSession& session, const CliOptions& options, CliStreams& io, Reporter& report)
{
    Shell& shell = session.shell();
    const MeterReading before = shell.Reading().value_or(MeterReading{});
    const std::string model = ModelName(before.model_code, before.model_text);
    // Refused before anything is asked: stand-in images never go into a real meter.
    if (shell.StandInsRefused()) {
        const ImageSet& images = shell.Images();
        const std::string which = images.BuiltIn() ? "the images built into this program are stand-ins"
                                                   : "the image set in " + Utf8FromPath(images.folder) + " holds stand-ins";
        return report.Fail(FailReason::StandInSet, which + ", not the meters' firmware, and stand-ins are never written into a "
                                                "real meter; a real meter is updated only from an owner's image set "
                                                "(see --help); status, set-option, backup and restore work");
    }
    if (io.in_terminal && !options.yes &&
        !Confirmed(io, "Update the firmware of " + model + " (now " + Printable(before.version_text) + ")?"))
        return report.Fail(FailReason::Cancelled, "update cancelled; nothing written");

    const LoopTime start = session.loop().Now();
    UpdateReport update;
    // Held from here to the end of the completion.
    const Refusal refusal = session.Patiently([&] { return (update = shell.StartUpdate()).refusal; });
    // The log said so where the backup made meanwhile was removed.
    if (update.outcome == UpdateOutcome::MeterChanged) return MeterChanged(session, report);
    if (session.Stopped() && update.outcome != UpdateOutcome::Running)
        return Interrupted(session, report, "before the update wrote anything; the meter is as it was");
    if (const std::optional<int> refused = Refused(session, report, refusal, "before the update started")) return *refused;
    if (update.outcome != UpdateOutcome::Running) {
        if (!session.Attached() || update.outcome == UpdateOutcome::MeterGone)
            return MeterWentAway(report, "before the update started");
        return report.Fail(FailReason::Failed, "the update did not start");
    }
    session.window().ShowProgressFrom(session.loop().Now());
    // A stop ends the streaming between two blocks; the completion, one event of a second, ends
    // as it would.
    const bool ended = session.loop().RunUntil([&] { return !shell.UpdateRunning() || session.Stopped(); }, kUpdateLimit);
    session.output().EndProgress();
    update = shell.LastUpdate();
    if (shell.UpdateRunning() && session.Stopped())
        return Interrupted(session, report,
                           "after " + std::to_string(update.pages) + " of " + std::to_string(kPages) +
                               " pages; the meter's image is incomplete (marker 136): run 'lm-updater-cli update' "
                               "again to finish it");
    if (!ended) return report.Fail(FailReason::Failed, "the update did not end in time");
    const bool succeeded = update.outcome == UpdateOutcome::Succeeded;
    if (!succeeded) session.LetRemovalArrive();
    if (!session.Attached())
        return MeterWentAway(report, "during the update; its image is incomplete: plug it in and run update again");
    // Done only when the meter says so.
    const std::optional<MeterReading> after = succeeded && session.Poll() ? shell.Reading() : std::nullopt;
    if (!after || after->image != ImageState::Complete) {
        if (!session.Attached()) return MeterWentAway(report, "after the update");
        return report.Fail(FailReason::Failed, "the update did not complete; run update again");
    }
    const double seconds = std::chrono::duration<double>(session.loop().Now() - start).count();
    if (report.json()) {
        JsonObject object = report.Object(true);
        object.Text("model", model)
            .Text("firmware_before", before.version_text)
            .Text("firmware_after", after->version_text)
            .Int("pages", update.pages)
            .TextOrNull("backup", update.backup_file)
            .Bool("calibration_replaced", update.calibration_replaced)
            .Number("seconds", seconds)
            .Members(report.Tags().MembersText());
        report.Print(object);
    } else {
        report.out() << "updated " << model << " from " << Printable(before.version_text) << " to "
                     << Printable(after->version_text) << '\n';
        if (update.calibration_replaced)
            report.out() << "the meter's calibration was replaced by the defaults; "
                         << (update.backup_file.empty() ? "its old values were not saved"
                                                        : "its old values are in " + update.backup_file +
                                                              " ('lm-updater-cli restore' puts them back)")
                         << '\n';
    }
    return kExitOk;
}

int SetOption(MeterSession& session, const CliOptions& options, Reporter& report)
{
    OptionReport set;
    const Refusal refusal =
        session.Patiently([&] { return (set = session.shell().SetOption(options.option, options.option_on)).refusal; });
    if (const std::optional<int> refused = Refused(session, report, refusal, "before the option was set")) return *refused;
    if (set.meter_changed) return MeterChanged(session, report);
    const std::string wanted = std::string(OptionName(options.option)) + (options.option_on ? " on" : " off");
    if (!session.Poll()) {
        if (!session.Attached()) return MeterWentAway(report, "while the option was set");
        return report.Fail(FailReason::Failed, "the option could not be read back");
    }
    const std::optional<MeterReading> read = session.shell().Reading();
    if (!read || read->options[static_cast<std::size_t>(options.option)] != options.option_on)
        return report.Fail(FailReason::Failed, "the meter did not take " + wanted);
    if (report.json())
        report.Print(report.Object(true)
                         .Text("option", OptionName(options.option))
                         .Bool("on", options.option_on)
                         .Bool("changed", set.changed));
    else
        report.out() << wanted << (set.changed ? "" : " (already)") << '\n';
    return kExitOk;
}

// What the hidden Button1 shows, so that meters updated with one image can be compared.
int Checksum(MeterSession& session, Reporter& report)
{
    ChecksumReport checksum;
    const Refusal refusal = session.Patiently([&] { return (checksum = session.shell().Checksum()).refusal; });
    if (const std::optional<int> refused = Refused(session, report, refusal, "before its checksum was read")) return *refused;
    if (!checksum.read) {
        session.LetRemovalArrive();
        if (!session.Attached()) return MeterWentAway(report, "while its checksum was read");
        return report.Fail(FailReason::Failed, "the meter did not report its checksum");
    }
    if (report.json())
        report.Print(report.Object(true).Int("checksum", checksum.checksum).Text("hex", ChecksumText(checksum.checksum)));
    else
        report.out() << checksum.checksum << " (" << ChecksumText(checksum.checksum) << ")\n";
    return kExitOk;
}
