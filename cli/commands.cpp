#include "cli/commands.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <vector>

#include "cli/console_window.h"
#include "cli/each_loop.h"
#include "cli/history_command.h"
#include "cli/json.h"
#include "connection/attach.h"
#include "connection/status_poll.h"
#include "core/context.h"
#include "core/utf8_path.h"
#include "core/utf8_walk.h"
#include "device/settings_memory.h"
#include "device/wire_operations.h"
#include "images/images_in_use.h"
#include "images/stand_in_policy.h"
#include "settings/backup_file.h"
#include "settings/settings_backup.h"
#include "settings/settings_restore.h"
#include "shell/shell.h"
#include "update/update_start.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A poll that fails is tried again at the window's pace, this long; so is a meter that another
// program holds, whose poll tick takes a fraction of a second.
constexpr LoopTime kPollPatience = 3500ms;
constexpr LoopTime kBusyRetry = 50ms;
// --wait lists the meters again after every burst of device events, and at least this often
// (a system without hot-plug events).
constexpr LoopTime kWaitListing = 500ms;
// A removal is told by events that may come a little after the failure they caused.
constexpr LoopTime kRemovalPatience = 500ms;
// Far more than a whole update takes on a real meter.
constexpr LoopTime kUpdateLimit = 15min;

std::string Hex(unsigned value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// A text read from the meter, shown so that odd bytes cannot upset a terminal: the control
// characters (C0, DEL and C1, the meter's bytes 0x80..0x9F) and bytes that are not UTF-8 as \xNN.
std::string Printable(const std::string& text)
{
    std::string out;
    WalkUtf8(
        text,
        [&](char32_t c, std::size_t first, std::size_t length) {
            if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
                out += "\\x" + Hex(static_cast<unsigned>(c), 2);
            else
                out.append(text, first, length);
        },
        [&](unsigned char byte) { out += "\\x" + Hex(byte, 2); });
    return out;
}

std::string ModelName(std::uint8_t model_code, const std::string& model_text)
{
    std::string name = "ЛМ-" + model_text;
    if (model_code == kModelSwitchedToB) name += " (firmware B)";
    return name;
}

std::string UsbIds(const HidDeviceInfo& info) { return Hex(info.vendor_id, 4) + ":" + Hex(info.product_id, 4); }

const char* BoxName(OptionBox box) { return box == OptionBox::C1 ? "c1" : box == OptionBox::C2 ? "c2" : "c3"; }

std::vector<HidDeviceInfo> SupportedPresent(HidBackend& backend)
{
    std::vector<HidDeviceInfo> meters;
    for (const HidDeviceInfo& info : backend.ListPresent())
        if (FindSupportedMeter(info.vendor_id, info.product_id) != nullptr) meters.push_back(info);
    return meters;
}

// Shows the controller only the chosen meter, so that the attach finds that one alone.
class ChosenMeterBackend final : public HidBackend {
public:
    ChosenMeterBackend(HidBackend& inner, std::string path) : inner_(inner), path_(std::move(path)) {}
    std::vector<HidDeviceInfo> ListPresent() override
    {
        std::vector<HidDeviceInfo> present = inner_.ListPresent();
        std::erase_if(present, [&](const HidDeviceInfo& info) { return info.path != path_; });
        return present;
    }
    std::shared_ptr<HidDevice> CreateDevice(const HidDeviceInfo& info) override { return inner_.CreateDevice(info); }

private:
    HidBackend& inner_;
    std::string path_;
};

// The tool's own words, and the JSON summary of a failure.
class Reporter {
public:
    Reporter(CliStreams& io, bool json, std::string command) : io_(io), json_(json), command_(std::move(command)) {}

    void Say(const std::string& text) { io_.err << "lm-updater-cli: " << text << '\n' << std::flush; }

    int Fail(int code, const std::string& text)
    {
        Say(text);
        last_error_ = text;
        if (json_) {
            io_.out << "{\"command\":" << JsonString(command_) << ",\"ok\":false,\"exit_code\":" << code
                    << ",\"error\":" << JsonString(text) << fail_fields_ << Tags() << "}\n";
        }
        return code;
    }

    bool json() const { return json_; }
    std::ostream& out() { return io_.out; }

    // The loop of --each names in each object the meter it was about (null: not read).
    void TagMeter(const std::string& path) { tagged_path_ = path; }
    void TagIdentity(const std::string& identity) { tagged_identity_ = identity; }
    std::string Tags() const
    {
        if (!tagged_path_) return {};
        return ",\"meter\":" + (tagged_identity_.empty() ? std::string("null") : JsonString(tagged_identity_)) +
               ",\"path\":" + JsonString(*tagged_path_);
    }
    // More fields of a failure's object (",\"key\":value...").
    void AddFailFields(const std::string& fields) { fail_fields_ += fields; }
    const std::string& last_error() const { return last_error_; }

private:
    CliStreams& io_;
    bool json_;
    std::string command_;
    std::optional<std::string> tagged_path_;
    std::string tagged_identity_;
    std::string fail_fields_;
    std::string last_error_;
};

// The program over the console face and the run loop, in place of a window and its event loop.
class Session {
public:
    Session(CliSystem& system, CliStreams& io, const HidDeviceInfo& meter, ConsoleOutput::Detail detail)
        : meter_(meter),
          chosen_(system.backend, meter.path),
          output_(io.err, io.err_terminal, detail),
          loop_(system.events, Shell::kDeviceSettle, [this](TimerId timer) { shell_.Tick(timer); },
                [this] { shell_.DeviceChangeNotice(); }),
          window_(output_, loop_, system.documents_folder),
          shell_(chosen_, window_, system.clock, system.stop),
          stop_(system.stop)
    {
        shell_.UseImages(system.images.set, system.images.log);
        shell_.Start();
        shell_.DeviceChangeNotice();  // the start-up pass
    }

    UpdaterState& state() { return shell_.State(); }
    ConsoleWindow& window() { return window_; }
    Shell& shell() { return shell_; }
    Context& ctx() { return shell_.HandlerContext(); }
    RunLoop& loop() { return loop_; }
    ConsoleOutput& output() { return output_; }
    const HidDeviceInfo& meter() const { return meter_; }

    bool Attached() const { return shell_.State().CurrentDevice != nullptr; }
    bool AccessRefused() const { return shell_.State().AccessWarned.lock() != nullptr; }
    bool Busy() const { return Attached() && shell_.State().BusyDevice.lock() == shell_.State().CurrentDevice; }
    bool Stopped() const { return stop_ != nullptr && stop_->Requested(); }

    // A poll now and, while it does not go through, again for a while: at the window's pace
    // after a failed tick, soon after a tick another program's hold kept from the meter.
    bool Poll()
    {
        const LoopTime end = loop_.Now() + kPollPatience;
        for (;;) {
            shell_.Tick(TimerId::Timer1);
            if (state().LastPoll == PollOutcome::Complete) return true;
            if (!Attached() || Stopped() || loop_.Now() >= end) return false;
            const LoopTime pause = state().LastPoll == PollOutcome::Busy ? kBusyRetry : Shell::Interval(TimerId::Timer1);
            loop_.RunUntil([&] { return !Attached() || Stopped(); }, std::min<LoopTime>(pause, end - loop_.Now()));
        }
    }

    // `action` under the meter's hold, waiting a while for another program's poll tick to end;
    // false when the hold could not be had. What the other program did meanwhile is unknown, so
    // the meter is read again before the action is tried again.
    bool Held(const std::function<void()>& action)
    {
        const LoopTime end = loop_.Now() + kPollPatience;
        while (!shell_.RunHeld(action)) {
            if (!Attached() || Stopped() || loop_.Now() >= end) return false;
            loop_.RunUntil([&] { return !Attached() || Stopped(); }, kBusyRetry);
            if (!Poll() && (!Busy() || loop_.Now() >= end)) return false;
        }
        return true;
    }

    // After a failure: lets a removal on its way arrive.
    void LetRemovalArrive()
    {
        loop_.RunUntil([&] { return !Attached(); }, kRemovalPatience);
    }

    // The identity the commands expect of the meter (the choice's, or the first poll's), as
    // its backups' names begin. Before a write it is read again: a meter swapped on the bench
    // may sit at the same node now.
    void ExpectIdentity(std::string identity) { expected_ = std::move(identity); }
    const std::string& Expected() const { return expected_; }
    bool StillTheMeter()
    {
        std::string identity;
        identity_now_ = ReadMeterIdentity(ctx(), identity) ? BackupNameMeterPart(identity) : std::string();
        swapped_ = identity_now_ != expected_;
        return !swapped_;
    }
    bool Swapped() const { return swapped_; }
    const std::string& IdentityNow() const { return identity_now_; }  // empty: it could not be read

private:
    HidDeviceInfo meter_;
    ChosenMeterBackend chosen_;
    ConsoleOutput output_;
    RunLoop loop_;
    ConsoleWindow window_;
    Shell shell_;
    const StopRequest* stop_;
    std::string expected_;
    std::string identity_now_;
    bool swapped_ = false;
};

// The one line an interrupted command ends with: where it left the meter and what to run next.
int Interrupted(Session& session, Reporter& report, const std::string& where)
{
    session.shell().Stop();
    return report.Fail(kExitInterrupted, "interrupted " + where);
}

int MeterBusy(Session& session, Reporter& report)
{
    const std::string& holder = session.state().BusyHolder;
    return report.Fail(kExitBusy, "the meter is in use by another program" + (holder.empty() ? "" : " (" + holder + ")") +
                                      "; nothing written");
}

const char* CommandName(Command command)
{
    switch (command) {
    case Command::List: return "list";
    case Command::Status: return "status";
    case Command::Backup: return "backup";
    case Command::Restore: return "restore";
    case Command::Update: return "update";
    case Command::SetOption: return "set-option";
    case Command::Checksum: return "checksum";
    case Command::History: return "history";
    default: return "";
    }
}

int List(CliSystem& system, Reporter& report)
{
    const std::vector<HidDeviceInfo> meters = SupportedPresent(system.backend);
    std::ostream& out = report.out();
    if (report.json()) {
        out << "{\"command\":\"list\",\"ok\":" << JsonBool(!meters.empty()) << ",\"meters\":[";
        for (std::size_t i = 0; i < meters.size(); ++i) {
            const SupportedMeter* m = FindSupportedMeter(meters[i].vendor_id, meters[i].product_id);
            out << (i ? "," : "") << "{\"model\":" << JsonString(ModelName(m->model_code, m->model_text))
                << ",\"vendor_id\":" << JsonString(Hex(meters[i].vendor_id, 4))
                << ",\"product_id\":" << JsonString(Hex(meters[i].product_id, 4))
                << ",\"path\":" << JsonString(meters[i].path) << "}";
        }
        out << "]" << (meters.empty() ? ",\"exit_code\":3,\"error\":\"no meter\"" : "") << "}\n";
    } else {
        for (const HidDeviceInfo& info : meters) {
            const SupportedMeter* m = FindSupportedMeter(info.vendor_id, info.product_id);
            out << ModelName(m->model_code, m->model_text) << "  " << UsbIds(info) << "  " << info.path << '\n';
        }
    }
    if (meters.empty()) {
        report.Say("no meter");
        return kExitNoMeter;
    }
    return kExitOk;
}

void PrintStatus(Session& session, Reporter& report)
{
    const UpdaterState& s = session.state();
    ConsoleWindow& w = session.window();
    const std::string model = ModelName(s.ModelCode, s.ModelText);
    const bool complete = s.ImageMarker == ee::kMarkerComplete;
    const bool interrupted = s.ImageMarker == ee::kMarkerUpdating;
    const std::string image = complete ? "complete" : interrupted ? "interrupted" : "unknown";
    std::ostream& out = report.out();
    if (report.json()) {
        out << "{\"command\":\"status\",\"ok\":true,\"model\":" << JsonString(model)
            << ",\"model_code\":" << int{s.ModelCode}
            << ",\"vendor_id\":" << JsonString(Hex(session.meter().vendor_id, 4))
            << ",\"product_id\":" << JsonString(Hex(session.meter().product_id, 4))
            << ",\"path\":" << JsonString(session.meter().path) << ",\"firmware\":" << JsonString(s.VersionText)
            << ",\"firmware_number\":" << s.FirmwareVersion << ",\"marker\":" << int{s.ImageMarker}
            << ",\"image\":" << JsonString(image)
            << ",\"battery_volts\":" << (std::isfinite(s.BatteryVolts) ? JsonNumber(s.BatteryVolts) : "null")
            << ",\"battery_low\":" << JsonBool(s.BatteryLow) << ",\"options\":{";
        for (const OptionBox box : {OptionBox::C1, OptionBox::C2, OptionBox::C3})
            out << (box == OptionBox::C1 ? "" : ",") << JsonString(BoxName(box)) << ":" << JsonBool(w.OptionChecked(box));
        const ImageSet& images = ImagesInUse(s);
        out << "},\"identity\":" << JsonString(s.DeviceIdentity) << ",\"status_text\":" << JsonString(w.status)
            << ",\"images\":{\"folder\":" << (images.BuiltIn() ? "null" : JsonString(Utf8FromPath(images.folder)))
            << ",\"stand_in\":" << JsonBool(images.stand_in) << "}}\n";
        return;
    }
    char volts[32];
    std::snprintf(volts, sizeof volts, "%.3f V", s.BatteryVolts);
    out << "model:     " << model << " (" << UsbIds(session.meter()) << ")\n"
        << "path:      " << session.meter().path << '\n'
        << "firmware:  " << Printable(s.VersionText) << '\n'
        << "image:     " << image << " (marker " << int{s.ImageMarker} << ")"
        << (interrupted ? ": run update to reload the firmware" : "") << '\n'
        << "battery:   " << volts << (s.BatteryLow ? ", low: charge the battery" : "") << '\n'
        << "options:   ";
    for (const OptionBox box : {OptionBox::C1, OptionBox::C2, OptionBox::C3})
        out << (box == OptionBox::C1 ? "" : ", ") << BoxName(box) << (w.OptionChecked(box) ? " on" : " off");
    out << '\n' << "identity:  " << Printable(s.DeviceIdentity) << '\n' << "status:    " << Printable(w.status) << '\n';
    out << "images:    " << ImageSetText(ImagesInUse(s)) << '\n';
}

bool Confirmed(CliStreams& io, const std::string& question)
{
    io.err << question << " [y/N] " << std::flush;
    std::string answer;
    if (!std::getline(io.in, answer)) return false;
    std::transform(answer.begin(), answer.end(), answer.begin(), [](unsigned char c) { return std::tolower(c); });
    return answer == "y" || answer == "yes";
}

int MeterWentAway(Reporter& report, const std::string& what)
{
    return report.Fail(kExitNoMeter, "the meter went away " + what);
}

// The identity read again was not the one expected: nothing was written.
int MeterSwapped(Session& session, Reporter& report)
{
    if (session.IdentityNow().empty()) {
        session.LetRemovalArrive();
        if (!session.Attached()) return MeterWentAway(report, "before anything was written");
        return report.Fail(kExitFailed, "the meter's identity could not be read again before writing; nothing written");
    }
    return report.Fail(kExitFailed, "another meter is at " + session.meter().path + " now (" + session.IdentityNow() +
                                        ", not " + session.Expected() + "); nothing written");
}

int Backup(Session& session, const CliOptions& options, Reporter& report)
{
    bool saved = false;
    const bool held = session.Held([&] {
        if (!options.file.empty()) {
            saved = SaveSettingsToFile(session.ctx(), options.file);
            return;
        }
        const BackupResult result = SaveSettingsBackup(session.ctx());
        saved = result.saved;
        if (!saved) LogBackupFailure(session.ctx(), result);
    });
    if (session.Stopped() && !saved) return Interrupted(session, report, "during the backup; no file written");
    if (!held) return MeterBusy(session, report);
    if (!saved) {
        session.LetRemovalArrive();
        if (!session.Attached()) return MeterWentAway(report, "during the backup; no file written");
        return report.Fail(kExitFailed, "the backup failed; no file written");
    }
    const std::string& file = session.state().LastBackupFile;
    if (report.json())
        report.out() << "{\"command\":\"backup\",\"ok\":true,\"file\":" << JsonString(file) << "}\n";
    else
        report.out() << file << '\n';
    return kExitOk;
}

std::string ChangeText(const SettingsByteChange& c)
{
    return "address " + std::to_string(c.address) + ": meter " + Hex(c.meter, 2) + ", file " + Hex(c.file, 2);
}

std::string ChangesJson(const std::vector<SettingsByteChange>& changes)
{
    std::string text = "[";
    for (std::size_t i = 0; i < changes.size(); ++i) {
        text += (i ? "," : "");
        text += "{\"address\":" + std::to_string(changes[i].address) + ",\"meter\":" + std::to_string(changes[i].meter) +
                ",\"file\":" + std::to_string(changes[i].file) + "}";
    }
    return text + "]";
}

int Restore(Session& session, const CliOptions& options, const SettingsMemory& memory, Reporter& report)
{
    RestoreRequest request;
    request.memory = memory;
    request.file = options.file;
    request.dry_run = options.dry_run;
    request.force = options.force;
    request.confirm = [&](const std::vector<SettingsByteChange>&) { return session.StillTheMeter(); };
    RestoreResult result;
    if (!session.Held([&] { result = RestoreSettings(session.ctx(), request); })) return MeterBusy(session, report);
    if (session.Swapped()) return MeterSwapped(session, report);

    std::ostream& out = report.out();
    const auto summary = [&](bool ok) {
        if (!report.json()) return;
        out << "{\"command\":\"restore\",\"ok\":" << JsonBool(ok) << ",\"file\":" << JsonString(options.file)
            << ",\"dry_run\":" << JsonBool(options.dry_run) << ",\"differences\":" << ChangesJson(result.differences)
            << ",\"restored\":" << result.written << ",\"mismatches\":" << ChangesJson(result.mismatches)
            << ",\"backup\":" << (result.backup_file.empty() ? "null" : JsonString(result.backup_file)) << "}\n";
    };

    switch (result.outcome) {
    case RestoreOutcome::OtherMeter:
        return report.Fail(kExitUsage, options.file + " is the backup of another meter (its name does not start with " +
                                           (BackupNameMeterPart(session.state().DeviceIdentity)) +
                                           "); nothing written; --force writes it all the same, as it does a "
                                           "backup saved under a name of your own");
    case RestoreOutcome::Interrupted:
        return report.Fail(kExitFailed, "the meter's image is interrupted (marker 136): run update first; nothing written");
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
        report.Say("the settings memory does not match the file; the memory before the restore is in " +
                   result.backup_file);
        return kExitFailed;
    case RestoreOutcome::BackupOverFile:
        summary(false);
        report.Say("the backup before the restore took the name of " + options.file +
                   ", which is put back; nothing written; run restore again in a minute");
        return kExitFailed;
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
    if (!session.Attached()) {
        report.Say("the meter went away during the restore; " + written);
        return kExitNoMeter;
    }
    if (result.outcome == RestoreOutcome::BackupFailed) {
        report.Say("no backup of the memory before the restore could be made; nothing written");
    } else if (result.outcome == RestoreOutcome::ReadFailed) {
        report.Say("the settings memory could not be read; " + written);
    } else {
        report.Say("a write failed; " + written + (result.backup_file.empty() ? "" : "; the memory before is in " +
                                                                                          result.backup_file));
    }
    return kExitFailed;
}

int Update(Session& session, const CliOptions& options, CliStreams& io, Reporter& report)
{
    UpdaterState& s = session.state();
    ConsoleWindow& w = session.window();
    const std::string model = ModelName(s.ModelCode, s.ModelText);
    const std::string before = s.VersionText;
    // Refused before anything is asked: stand-in images never go into a real meter.
    const ImageSet& images = ImagesInUse(s);
    if (images.stand_in && s.CurrentDevice != nullptr && !StandInImagesMayGoTo(*s.CurrentDevice)) {
        const std::string which = images.BuiltIn() ? "the images built into this program are stand-ins"
                                                   : "the image set in " + Utf8FromPath(images.folder) + " holds stand-ins";
        return report.Fail(kExitFailed, which + ", not the meters' firmware, and stand-ins are never written into a "
                                                "real meter; a real meter is updated only from an owner's image set "
                                                "(see --help); status, set-option, backup and restore work");
    }
    if (io.in_terminal && !options.yes &&
        !Confirmed(io, "Update the firmware of " + model + " (now " + Printable(before) + ")?"))
        return report.Fail(kExitFailed, "update cancelled; nothing written");

    const LoopTime start = session.loop().Now();
    session.ctx().meter_unchanged = [&] { return session.StillTheMeter(); };
    // Held from here to the end of the completion.
    const bool held = session.Held([&] {
        if (session.StillTheMeter()) B1Click(session.ctx());
    });
    session.ctx().meter_unchanged = nullptr;
    if (session.Swapped()) {
        // Made before the swap was seen: another meter's memory, or a mix, under this one's name.
        if (!s.UpdateBackupFile.empty()) {
            std::error_code error;
            fs::remove(fs::path(std::u8string(s.UpdateBackupFile.begin(), s.UpdateBackupFile.end())), error);
            report.Say((error ? "could not remove " : "removed ") + s.UpdateBackupFile +
                       ", the backup made meanwhile, which may hold the other meter's settings");
        }
        return MeterSwapped(session, report);
    }
    if (session.Stopped() && s.LastUpdate != UpdateOutcome::Running)
        return Interrupted(session, report, "before the update wrote anything; the meter is as it was");
    if (!held) return MeterBusy(session, report);
    if (s.LastUpdate != UpdateOutcome::Running) {
        if (!session.Attached() || s.LastUpdate == UpdateOutcome::MeterGone)
            return MeterWentAway(report, "before the update started");
        return report.Fail(kExitFailed, "the update did not start");
    }
    w.ShowProgressFrom(session.loop().Now());
    // A stop ends the streaming between two blocks; the completion, one event of a second, ends
    // as it would.
    const bool ended = session.loop().RunUntil(
        [&] { return s.LastUpdate != UpdateOutcome::Running || session.Stopped(); }, kUpdateLimit);
    session.output().EndProgress();
    if (s.LastUpdate == UpdateOutcome::Running && session.Stopped())
        return Interrupted(session, report,
                           "after " + std::to_string(w.progress_position) + " of 128 pages; the meter's image is "
                           "incomplete (marker 136): run 'lm-updater-cli update' again to finish it");
    if (!ended) return report.Fail(kExitFailed, "the update did not end in time");
    const bool succeeded = s.LastUpdate == UpdateOutcome::Succeeded;
    if (!succeeded) session.LetRemovalArrive();
    if (!session.Attached())
        return MeterWentAway(report, "during the update; its image is incomplete: plug it in and run update again");
    // Done only when the meter says so.
    if (!succeeded || !session.Poll() || s.ImageMarker != ee::kMarkerComplete) {
        if (!session.Attached()) return MeterWentAway(report, "after the update");
        return report.Fail(kExitFailed, "the update did not complete; run update again");
    }
    const double seconds = std::chrono::duration<double>(session.loop().Now() - start).count();
    if (report.json()) {
        report.out() << "{\"command\":\"update\",\"ok\":true,\"model\":" << JsonString(model)
                     << ",\"firmware_before\":" << JsonString(before) << ",\"firmware_after\":" << JsonString(s.VersionText)
                     << ",\"pages\":" << w.progress_position
                     << ",\"backup\":" << (s.UpdateBackupFile.empty() ? "null" : JsonString(s.UpdateBackupFile))
                     << ",\"calibration_replaced\":" << JsonBool(s.CalibrationReplaced)
                     << ",\"seconds\":" << JsonNumber(seconds) << report.Tags() << "}\n";
    } else {
        report.out() << "updated " << model << " from " << Printable(before) << " to " << Printable(s.VersionText) << '\n';
        if (s.CalibrationReplaced)
            report.out() << "the meter's calibration was replaced by the defaults; "
                         << (s.UpdateBackupFile.empty() ? "its old values were not saved"
                                                        : "its old values are in " + s.UpdateBackupFile +
                                                              " ('lm-updater-cli restore' puts them back)")
                         << '\n';
    }
    return kExitOk;
}

int SetOption(Session& session, const CliOptions& options, Reporter& report)
{
    ConsoleWindow& w = session.window();
    const bool changed = w.OptionChecked(options.option) != options.option_on;
    // As a click on the box: its handler writes the meter's bytes.
    if (!session.Held([&] {
            if (session.StillTheMeter()) session.shell().Window().SetOptionChecked(options.option, options.option_on);
        }))
        return MeterBusy(session, report);
    if (session.Swapped()) return MeterSwapped(session, report);
    if (!session.Poll()) {
        if (!session.Attached()) return MeterWentAway(report, "while the option was set");
        return report.Fail(kExitFailed, "the option could not be read back");
    }
    if (w.OptionChecked(options.option) != options.option_on)
        return report.Fail(kExitFailed, std::string("the meter did not take ") + BoxName(options.option) +
                                            (options.option_on ? " on" : " off"));
    if (report.json()) {
        report.out() << "{\"command\":\"set-option\",\"ok\":true,\"option\":" << JsonString(BoxName(options.option))
                     << ",\"on\":" << JsonBool(options.option_on) << ",\"changed\":" << JsonBool(changed) << "}\n";
    } else {
        report.out() << BoxName(options.option) << (options.option_on ? " on" : " off")
                     << (changed ? "" : " (already)") << '\n';
    }
    return kExitOk;
}

// What the hidden Button1 shows, so that meters updated with one image can be compared.
int Checksum(Session& session, Reporter& report)
{
    std::uint32_t checksum = 0;
    bool read = false;
    if (!session.Held([&] { read = ReadChecksum(session.ctx(), checksum); })) return MeterBusy(session, report);
    if (!read) {
        session.LetRemovalArrive();
        if (!session.Attached()) return MeterWentAway(report, "while its checksum was read");
        return report.Fail(kExitFailed, "the meter did not report its checksum");
    }
    if (report.json())
        report.out() << "{\"command\":\"checksum\",\"ok\":true,\"checksum\":" << checksum
                     << ",\"hex\":" << JsonString("0x" + Hex(checksum, 6)) << "}\n";
    else
        report.out() << checksum << " (0x" << Hex(checksum, 6) << ")\n";
    return kExitOk;
}

// What stands at a path, in a few words; empty for a regular file or nothing at all.
std::string NotARegularFile(const fs::path& path, bool follow)
{
    switch (KindOfPath(path, follow)) {
    case PathKind::Missing:
    case PathKind::Regular: return {};
    case PathKind::Folder: return "a folder";
    case PathKind::Link: return "a symbolic link";
    case PathKind::Pipe: return "a named pipe";
    case PathKind::Device: return "a device";
    case PathKind::Socket: return "a socket";
    case PathKind::Other: break;
    }
    return "not a regular file";
}

// A backup goes beside FILE and is then renamed over it: only a regular file may be replaced so,
// never a device node (as root, /dev/null), a folder or a link.
std::optional<int> RefuseBackupTarget(const std::string& file, Reporter& report)
{
    const std::string what = NotARegularFile(fs::path(std::u8string(file.begin(), file.end())), false);
    if (what.empty()) return std::nullopt;
    return report.Fail(kExitUsage, file + " is " + what + ", which a backup never replaces; nothing written");
}

// The file read strictly before anything is asked of the meter.
std::optional<SettingsMemory> ReadRestoreFile(const std::string& file, Reporter& report, int& code)
{
    const BackupFileLoad load = LoadBackupFile(fs::path(std::u8string(file.begin(), file.end())));
    switch (load.result) {
    case BackupFileLoad::Result::Ok: return load.reading.memory;
    case BackupFileLoad::Result::NotAFile:
        code = report.Fail(kExitUsage, file + " is " + NotARegularFile(file, true) + ", not a backup file; nothing written");
        break;
    case BackupFileLoad::Result::CannotOpen: code = report.Fail(kExitUsage, "cannot read " + file); break;
    case BackupFileLoad::Result::Malformed:
        code = report.Fail(kExitUsage, file + ": line " + std::to_string(load.reading.line) + ": " + load.reading.reason +
                                           "; nothing written");
        break;
    }
    return std::nullopt;
}

// None, or several, of the meters plugged in have an identity that begins with --meter's ID.
int RefuseChoice(const MeterChooser& chooser, std::size_t matching, Reporter& report)
{
    const std::vector<MeterSeen>& seen = chooser.Seen();
    if (seen.empty()) return report.Fail(kExitNoMeter, "no meter");
    for (const std::string& line : SeenLines(seen)) report.Say(line);
    report.AddFailFields(",\"meters\":" + SeenJson(seen));
    if (matching == 0)
        return report.Fail(kExitNoMeter, "no meter plugged in has an identity that begins with " + chooser.id());
    return report.Fail(kExitManyMeters, std::to_string(matching) + " meters plugged in have identities that begin with " +
                                            chooser.id() + ": give more of the identity");
}

int RunOnMeter(const CliOptions& options, CliSystem& system, CliStreams& io, Reporter& report,
               const HidDeviceInfo& meter, const std::string& identity,
               const std::optional<SettingsMemory>& restore_memory, std::string* polled_identity);

}  // namespace

int RunCommand(const CliOptions& options, CliSystem& system, CliStreams& io)
{
    // The history asks nothing of a meter, nor of the images.
    if (options.command == Command::History) return HistoryCommand(options, system, io);
    Reporter report(io, options.json, CommandName(options.command));
    if (!system.images.set) return report.Fail(kExitUsage, system.images.refusal + "; nothing sent");
    if (options.command == Command::List) return List(system, report);

    if (options.command == Command::Backup && !options.file.empty())
        if (const std::optional<int> refused = RefuseBackupTarget(options.file, report)) return *refused;

    std::optional<SettingsMemory> restore_memory;
    if (options.command == Command::Restore) {
        int code = kExitOk;
        restore_memory = ReadRestoreFile(options.file, report, code);
        if (!restore_memory) return code;
    }

    if (options.each) return RunEachLoop(options, system, io);

    // By identity: each candidate polled under its hold, once until a device event.
    std::optional<MeterChooser> by_identity;
    if (options.meter)
        by_identity.emplace(*options.meter, [&](const HidDeviceInfo& m) { return PollCandidate(system, io, m); });

    std::vector<HidDeviceInfo> meters = SupportedPresent(system.backend);
    if (options.wait) {
        // Through hot-plug: every burst of device events lists the meters again.
        const auto wanted = [&] {
            if (by_identity) return !by_identity->Matching(meters).empty();
            return options.path ? std::any_of(meters.begin(), meters.end(), [&](const auto& m) { return m.path == *options.path; })
                                : !meters.empty();
        };
        const bool forever = *options.wait <= 0;
        const LoopTime end = system.events.Now() + std::chrono::duration_cast<LoopTime>(std::chrono::duration<double>(*options.wait));
        if (!wanted()) report.Say(by_identity ? "waiting for meter " + *options.meter + " to be plugged in"
                                              : std::string("waiting for a meter to be plugged in"));
        while (!wanted()) {
            if (system.stop != nullptr && system.stop->Requested())
                return report.Fail(kExitInterrupted, "interrupted while waiting for a meter; nothing written");
            if (!forever && system.events.Now() >= end)
                return report.Fail(kExitNoMeter, "no meter was plugged in within the time given to --wait");
            const LoopTime next = system.events.Now() + kWaitListing;
            const bool device_event = system.events.WaitUntil(forever ? next : std::min(next, end));
            if (by_identity) device_event ? by_identity->ForgetAll() : by_identity->ForgetUnread();
            meters = SupportedPresent(system.backend);
        }
    }
    std::optional<HidDeviceInfo> chosen;
    std::string identity;  // what the choice read of it
    if (by_identity) {
        const std::vector<MeterSeen> matching = by_identity->Matching(meters);
        if (matching.size() != 1) return RefuseChoice(*by_identity, matching.size(), report);
        chosen = matching.front().info;
        identity = matching.front().identity;
    } else if (options.path) {
        const auto it = std::find_if(meters.begin(), meters.end(), [&](const auto& m) { return m.path == *options.path; });
        if (it == meters.end()) return report.Fail(kExitNoMeter, "no meter at " + *options.path);
        chosen = *it;
    } else if (meters.empty()) {
        return report.Fail(kExitNoMeter, "no meter");
    } else if (meters.size() > 1) {
        for (const HidDeviceInfo& m : meters) report.Say("  " + UsbIds(m) + "  " + m.path);
        return report.Fail(kExitManyMeters, std::to_string(meters.size()) + " meters plugged in: choose one with --path");
    } else {
        chosen = meters.front();
    }
    return RunOnMeter(options, system, io, report, *chosen, identity, restore_memory, nullptr);
}

namespace {

// The command on a meter chosen already; `identity`, when the choice read it, is expected of it.
int RunOnMeter(const CliOptions& options, CliSystem& system, CliStreams& io, Reporter& report,
               const HidDeviceInfo& meter, const std::string& identity,
               const std::optional<SettingsMemory>& restore_memory, std::string* polled_identity)
{
    const ConsoleOutput::Detail detail = options.quiet     ? ConsoleOutput::Detail::Quiet
                                         : options.verbose ? ConsoleOutput::Detail::Verbose
                                                           : ConsoleOutput::Detail::Normal;
    Session session(system, io, meter, detail);
    if (!session.Attached()) {
        if (session.AccessRefused()) return report.Fail(kExitFailed, "no access to the meter (see the log)");
        return report.Fail(kExitNoMeter, "no meter");
    }
    if (!session.Poll()) {
        if (session.Stopped()) return Interrupted(session, report, "while the meter's state was read; nothing written");
        if (!session.Attached()) return MeterWentAway(report, "while its state was read");
        if (session.Busy()) return MeterBusy(session, report);
        return report.Fail(kExitFailed, "the meter's state could not be read");
    }
    const std::string polled = BackupNameMeterPart(session.state().DeviceIdentity);
    if (polled_identity != nullptr) *polled_identity = polled;
    report.TagIdentity(polled);
    session.ExpectIdentity(identity.empty() ? polled : identity);
    if (!identity.empty() && polled != identity) {
        session.StillTheMeter();  // says what is there now
        return MeterSwapped(session, report);
    }

    switch (options.command) {
    case Command::Status: PrintStatus(session, report); return kExitOk;
    case Command::Backup: return Backup(session, options, report);
    case Command::Restore: return Restore(session, options, *restore_memory, report);
    case Command::Update: return Update(session, options, io, report);
    case Command::SetOption: return SetOption(session, options, report);
    case Command::Checksum: return Checksum(session, report);
    default: return kExitUsage;
    }
}

}  // namespace

std::vector<HidDeviceInfo> SupportedMetersPresent(HidBackend& backend) { return SupportedPresent(backend); }

MeterSeen PollCandidate(CliSystem& system, CliStreams& io, const HidDeviceInfo& meter)
{
    MeterSeen seen;
    seen.info = meter;
    // Nothing of a candidate's poll goes to the log: the refusal lists what each one gave.
    Session session(system, io, meter, ConsoleOutput::Detail::Quiet);
    if (session.Attached() && session.Poll()) {
        seen.state = MeterSeen::State::Read;
        seen.identity = BackupNameMeterPart(session.state().DeviceIdentity);
    } else if (session.Busy()) {
        seen.state = MeterSeen::State::Busy;
        seen.holder = session.state().BusyHolder;
    } else if (session.AccessRefused()) {
        seen.state = MeterSeen::State::NoAccess;
    }
    return seen;
}

MeterResult UpdateOneOfMany(const CliOptions& options, CliSystem& system, CliStreams& io, const HidDeviceInfo& meter,
                            const std::string& identity)
{
    Reporter report(io, options.json, CommandName(Command::Update));
    report.TagMeter(meter.path);
    report.TagIdentity(identity);
    MeterResult result;
    result.identity = identity;
    result.exit_code = RunOnMeter(options, system, io, report, meter, identity, std::nullopt, &result.identity);
    result.error = report.last_error();
    return result;
}
