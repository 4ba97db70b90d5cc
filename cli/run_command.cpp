// The tool's run: the command parsed, the meter chosen, the command's session on it.
#include "cli/commands.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <vector>

#include "cli/each_loop.h"
#include "cli/history_command.h"
#include "cli/meter_commands.h"
#include "core/utf8_path.h"
#include "shell/faces_need.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The first thing a Linux user meets: said in full, for -q has no log and JSON only this line.
std::string NoAccessText(const std::string& path)
{
    return "no access to the meter at " + path + ": the system lets only a user with the udev rule "
           "60-lm-updater.rules open it; install the rule (see lm-updater-cli(1)), then unplug the meter "
           "and plug it in again";
}

// --wait lists the meters again after every burst of device events, and at least this often
// (a system without hot-plug events).
constexpr LoopTime kWaitListing = 500ms;

const char* CommandName(Command command)
{
    // The word becomes the "command" member of the JSON objects; a command not named here gives an
    // empty one.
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

// The supported meters as `list` shows them: model, USB IDs, path; one line each, or a JSON array.
std::string MeterLine(const HidDeviceInfo& info)
{
    // The lookup is not checked for null, so pass only meters that SupportedMetersPresent let
    // through. MetersJson relies on the same.
    const SupportedMeter* m = FindSupportedMeter(info.vendor_id, info.product_id);
    return ModelName(m->model_code, m->model_text) + "  " + UsbIds(info) + "  " + info.path;
}

std::string MetersJson(const std::vector<HidDeviceInfo>& meters)
{
    std::string list = "[";
    for (std::size_t i = 0; i < meters.size(); ++i) {
        const SupportedMeter* m = FindSupportedMeter(meters[i].vendor_id, meters[i].product_id);
        JsonObject meter;
        meter.Text("model", ModelName(m->model_code, m->model_text))
            .Text("vendor_id", Hex(meters[i].vendor_id, 4))
            .Text("product_id", Hex(meters[i].product_id, 4))
            .Text("path", meters[i].path);
        // The comma goes before each object but the first, so one meter gives [{...}] and none
        // gives [].
        list += (i ? "," : "") + meter.Text();
    }
    return list + "]";
}

int List(CliSystem& system, Reporter& report)
{
    const std::vector<HidDeviceInfo> meters = SupportedMetersPresent(system.backend);
    if (meters.empty()) {
        // Finding nothing is a failure here, yet its object still carries an empty "meters" array,
        // so a script finds that member either way. It must be added before Fail, which prints at
        // once.
        report.AddFailMembers(JsonObject().Raw("meters", "[]"));
        return report.Fail(FailReason::NoMeter, "no meter");
    }
    if (report.json())
        report.Print(report.Object(true).Raw("meters", MetersJson(meters)));
    else
        for (const HidDeviceInfo& info : meters) report.out() << MeterLine(info) << '\n';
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
    // The u8string marks the bytes as UTF-8, where a plain std::string would be read in the
    // platform's own narrow encoding. Links are not followed: a link to a regular file is refused
    // as a link, since the rename would replace the link itself.
    const std::string what = NotARegularFile(fs::path(std::u8string(file.begin(), file.end())), false);
    if (what.empty()) return std::nullopt;
    return report.Fail(FailReason::BadFile, file + " is " + what + ", which a backup never replaces; nothing written");
}

// The file read strictly before anything is asked of the meter.
std::optional<SettingsMemory> ReadRestoreFile(const std::string& file, Reporter& report, int& code)
{
    // `code` is set just where nothing is returned; on success it keeps the caller's value. The
    // caller must test the returned memory, not the code.
    const BackupFileLoad load = LoadBackupFile(fs::path(std::u8string(file.begin(), file.end())));
    switch (load.result) {
    case BackupFileLoad::Result::Ok: return load.reading.memory;
    case BackupFileLoad::Result::NotAFile:
        code = report.Fail(FailReason::BadFile, file + " is " + NotARegularFile(file, true) + ", not a backup file; nothing written");
        break;
    case BackupFileLoad::Result::CannotOpen: code = report.Fail(FailReason::BadFile, "cannot read " + file); break;
    case BackupFileLoad::Result::Malformed:
        code = report.Fail(FailReason::BadFile, file + ": line " + std::to_string(load.reading.line) + ": " + load.reading.reason +
                                           "; nothing written");
        break;
    }
    return std::nullopt;
}

// None, or several, of the meters plugged in have an identity that begins with --meter's ID.
int RefuseChoice(const MeterChooser& chooser, std::size_t matching, Reporter& report)
{
    // Called when the count of matches is not 1, so past the test for 0 below it is two or more.
    // `seen` holds what the chooser met, matching or not, and the user gets all of it to pick a
    // better ID from.
    const std::vector<MeterSeen>& seen = chooser.Seen();
    if (seen.empty()) return report.Fail(FailReason::NoMeter, "no meter");
    for (const std::string& line : SeenLines(seen)) report.Say(line);
    report.AddFailMembers(JsonObject().Raw("meters", SeenJson(seen)));
    if (matching == 0)
        return report.Fail(FailReason::NoMeter, "no meter plugged in has an identity that begins with " + chooser.id());
    return report.Fail(FailReason::ManyMeters, std::to_string(matching) + " meters plugged in have identities that begin with " +
                                            chooser.id() + ": give more of the identity");
}

// Returns the command's exit code. An empty `identity` means the choice read none, and the check
// against a swapped meter is skipped. `restore_memory` must hold a value for Restore.
// `polled_identity` may be null; otherwise it receives the identity as soon as the poll has gone
// through.
int RunOnMeter(const CliOptions& options, CliSystem& system, CliStreams& io, Reporter& report,
               const HidDeviceInfo& meter, const std::string& identity,
               const std::optional<SettingsMemory>& restore_memory, std::string* polled_identity);

}  // namespace


// Refusals that need no meter come first, so a bad image set, backup target or restore file is
// reported at once and not after a long --wait. Then one meter is chosen, by identity, by path or
// as the only one present, and RunOnMeter does the rest.
int RunCommand(const CliOptions& options, CliSystem& system, CliStreams& io)
{
    // The history asks nothing of a meter, nor of the images.
    if (options.command == Command::History) return HistoryCommand(options, system, io);
    Reporter report(io, options.json, CommandName(options.command));
    // This stands before List, so even a plain listing fails when the image set was refused.
    if (!system.images.set) return report.Fail(FailReason::BadImageSet, system.images.refusal + "; nothing sent");
    if (options.command == Command::List) return List(system, report);

    // A backup without a FILE has no target to check yet.
    if (options.command == Command::Backup && !options.file.empty())
        if (const std::optional<int> refused = RefuseBackupTarget(options.file, report)) return *refused;

    // Stays empty for the other commands; RunOnMeter reads it for Restore alone.
    std::optional<SettingsMemory> restore_memory;
    if (options.command == Command::Restore) {
        int code = kExitOk;
        restore_memory = ReadRestoreFile(options.file, report, code);
        if (!restore_memory) return code;
    }

    // Leaves before --meter, --path and --wait are looked at, so nothing below applies to --each.
    // The file checks above have already run.
    if (options.each) return RunEachLoop(options, system, io);

    // By identity: each candidate polled under its hold, once until a device event.
    std::optional<MeterChooser> by_identity;
    // The chooser calls back to poll a candidate, and each call opens a session of its own.
    // `system` and `io` are captured by reference, which holds because the chooser does not
    // outlive this call.
    if (options.meter)
        by_identity.emplace(*options.meter, [&](const HidDeviceInfo& m) { return PollCandidate(system, io, m); });

    std::vector<HidDeviceInfo> meters = SupportedMetersPresent(system.backend);
    if (options.wait) {
        // Through hot-plug: every burst of device events lists the meters again.
        const auto wanted = [&] {
            // `meters` is captured by reference, so each test sees the newest listing. With
            // --meter the test may itself poll candidates and take seconds. One match is enough to
            // end the wait; several are refused further down.
            if (by_identity) return !by_identity->Matching(meters).empty();
            return options.path ? std::any_of(meters.begin(), meters.end(), [&](const auto& m) { return m.path == *options.path; })
                                : !meters.empty();
        };
        // Zero or less waits without a limit. `end` then means nothing, so each use of it is
        // guarded by `forever`. Otherwise 2.5 seconds become 2,500,000 microseconds after now.
        const bool forever = *options.wait <= 0;
        const LoopTime end = system.events.Now() + std::chrono::duration_cast<LoopTime>(std::chrono::duration<double>(*options.wait));
        // Said once, and not at all when the wanted meter is already there.
        if (!wanted()) report.Say(by_identity ? "waiting for meter " + *options.meter + " to be plugged in"
                                              : std::string("waiting for a meter to be plugged in"));
        // The listing is tested before the stop request and the time limit, so a meter found by
        // the last listing still counts even if the time ran out meanwhile.
        while (!wanted()) {
            if (system.stop != nullptr && system.stop->Requested())
                return report.Fail(FailReason::Interrupted, "interrupted while waiting for a meter; nothing written");
            if (!forever && system.events.Now() >= end)
                return report.Fail(FailReason::NoMeter, "no meter was plugged in within the time given to --wait");
            // The wait is cut at `end` so that the limit is kept. With --wait 1.2 and no events,
            // the meters are listed again at about 0.5, 1.0 and 1.2 seconds, and the next turn
            // gives up.
            const LoopTime next = system.events.Now() + kWaitListing;
            const bool device_event = system.events.WaitUntil(forever ? next : std::min(next, end));
            // After a device event a known path may belong to another meter, so every answer is
            // dropped. After a mere pause the identities already read stand, and just the
            // candidates that gave none are asked again.
            if (by_identity) device_event ? by_identity->ForgetAll() : by_identity->ForgetUnread();
            meters = SupportedMetersPresent(system.backend);
        }
    }
    std::optional<HidDeviceInfo> chosen;
    std::string identity;  // what the choice read of it
    if (by_identity) {
        // Without --wait this is the first call that polls the candidates. Exactly one match is
        // accepted, and its info is copied out because `matching` ends with this block.
        const std::vector<MeterSeen> matching = by_identity->Matching(meters);
        if (matching.size() != 1) return RefuseChoice(*by_identity, matching.size(), report);
        chosen = matching.front().info;
        identity = matching.front().identity;
    } else if (options.path) {
        // The path must equal the listed one character for character. `identity` stays empty here,
        // as it does for a lone meter, since nothing has been read yet.
        const auto it = std::find_if(meters.begin(), meters.end(), [&](const auto& m) { return m.path == *options.path; });
        if (it == meters.end()) return report.Fail(FailReason::NoMeter, "no meter at " + *options.path);
        chosen = *it;
    } else if (meters.empty()) {
        return report.Fail(FailReason::NoMeter, "no meter");
    } else if (meters.size() > 1) {
        // With several meters and no choice given, none is picked. The list goes to standard error
        // and into the failure's object, so it has to be added before Fail.
        for (const HidDeviceInfo& m : meters) report.Say("  " + MeterLine(m));
        report.AddFailMembers(JsonObject().Raw("meters", MetersJson(meters)));
        return report.Fail(FailReason::ManyMeters, std::to_string(meters.size()) +
                                                       " meters plugged in: choose one with --meter ID (the start of "
                                                       "its identity, see status) or --path PATH");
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
    // When both are set, quiet wins over verbose.
    const ConsoleOutput::Detail detail = options.quiet     ? ConsoleOutput::Detail::Quiet
                                         : options.verbose ? ConsoleOutput::Detail::Verbose
                                                           : ConsoleOutput::Detail::Normal;
    // The constructor already runs the start-up pass, so Attached() can be asked at once. A meter
    // may still be missing here if it was unplugged after the listing.
    MeterSession session(system, io, meter, detail);
    if (!session.Attached()) {
        if (session.AccessRefused()) return report.Fail(FailReason::NoAccess, NoAccessText(meter.path));
        return report.Fail(FailReason::NoMeter, "no meter");
    }
    // Poll has used up its patience or met a stop or a removal. The order of the tests decides
    // what is reported: a stop comes before a removal, and a removal before a busy meter, as
    // Busy() is false once nothing is attached.
    if (!session.Poll()) {
        if (session.Stopped()) return Interrupted(session, report, "while the meter's state was read; nothing written");
        if (!session.Attached()) return report.Fail(FailReason::MeterGone, "the meter went away while its state was read");
        if (session.Busy()) return MeterBusy(session, report);
        return report.Fail(FailReason::Unread, "the meter's state could not be read");
    }
    // Valid because the poll completed. It is a copy, so the identity compared and the status
    // printed come from this one poll, whatever the command polls later.
    const MeterReading reading = *session.shell().Reading();
    // Handed out before the comparison below, so the caller learns which meter really answered
    // even when it is the wrong one.
    if (polled_identity != nullptr) *polled_identity = reading.identity;
    report.TagIdentity(reading.identity);
    // A meter swapped on the bench since the choice may sit at the same node now.
    if (!identity.empty() && reading.identity != identity)
        return report.Fail(FailReason::OtherMeter, "another meter is at " + meter.path + " now (" + reading.identity + ", not " +
                                            identity + "); nothing written");

    switch (options.command) {
    case Command::Status: PrintStatus(session, reading, report); return kExitOk;
    case Command::Backup: return Backup(session, options, report);
    // The memory is present because RunCommand returns early when the file could not be read; any
    // other caller that allows Restore has to pass one.
    case Command::Restore: return Restore(session, options, *restore_memory, report);
    case Command::Update: return Update(session, options, io, report);
    case Command::SetOption: return SetOption(session, options, report);
    case Command::Checksum: return Checksum(session, report);
    // List and History have returned from RunCommand before a session is opened.
    default: return kExitUsage;
    }
}

}  // namespace

// Keeps the backend's order. The filter is also what lets the listing functions use
// FindSupportedMeter's result without a test for null.
std::vector<HidDeviceInfo> SupportedMetersPresent(HidBackend& backend)
{
    std::vector<HidDeviceInfo> meters;
    for (const HidDeviceInfo& info : backend.ListPresent())
        if (FindSupportedMeter(info.vendor_id, info.product_id) != nullptr) meters.push_back(info);
    return meters;
}

// The session is local, so it is closed before the next candidate is polled or the chosen meter is
// opened. A candidate that another program holds can take the whole 3.5 seconds of Poll's
// patience.
MeterSeen PollCandidate(CliSystem& system, CliStreams& io, const HidDeviceInfo& meter)
{
    MeterSeen seen;
    seen.info = meter;
    // Nothing of a candidate's poll goes to the log: the refusal lists what each one gave.
    MeterSession session(system, io, meter, ConsoleOutput::Detail::Quiet);
    // The branches after this one explain a failure. If none of them fits, for instance when the
    // meter was unplugged meanwhile, `state` keeps the default of MeterSeen.
    if (session.Attached() && session.Poll()) {
        seen.state = MeterSeen::State::Read;
        seen.identity = session.shell().Reading()->identity;
    } else if (session.Busy()) {
        seen.state = MeterSeen::State::Busy;
        seen.holder = session.state().BusyHolder;
    } else if (session.AccessRefused()) {
        seen.state = MeterSeen::State::NoAccess;
    }
    return seen;
}

// Each meter gets a reporter of its own, so the error text and extra members of one failure cannot
// show up in the next meter's result.
MeterResult UpdateOneOfMany(const CliOptions& options, CliSystem& system, CliStreams& io, const HidDeviceInfo& meter,
                            const std::string& identity)
{
    Reporter report(io, options.json, CommandName(Command::Update));
    // Without this path Tags() would give nothing, and the JSON objects would not say which meter
    // they are about.
    report.TagMeter(meter.path);
    report.TagIdentity(identity);
    MeterResult result;
    // Set first, so the expected identity remains if the run fails before its poll completes;
    // after a completed poll RunOnMeter overwrites it with the one read.
    result.identity = identity;
    result.exit_code = RunOnMeter(options, system, io, report, meter, identity, std::nullopt, &result.identity);
    // Stays empty when nothing went through Fail.
    result.error = report.last_error();
    return result;
}
