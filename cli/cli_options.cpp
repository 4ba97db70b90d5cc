#include "cli/cli_options.h"

#include "cli/meter_choice.h"
#include "cli/number_arguments.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace {

constexpr const char* kDefaultVirtualMeters = "11";

std::optional<Command> CommandNamed(const std::string& name)
{
    if (name == "list") return Command::List;
    if (name == "status") return Command::Status;
    if (name == "backup") return Command::Backup;
    if (name == "restore") return Command::Restore;
    if (name == "update") return Command::Update;
    if (name == "set-option") return Command::SetOption;
    if (name == "checksum") return Command::Checksum;
    if (name == "history") return Command::History;
    return std::nullopt;
}

ParsedOptions Refuse(std::string error) { return {std::nullopt, std::move(error)}; }

}  // namespace

bool AsksForJson(int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") return false;
        if (arg == "--json") return true;
    }
    return false;
}

ParsedOptions ParseCliOptions(int argc, const char* const* argv)
{
    CliOptions o;
    std::optional<Command> command;
    std::vector<std::string> operands;
    bool help = false;
    bool version = false;
    bool only_operands = false;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (only_operands || arg.empty() || arg[0] != '-' || arg == "-") {
            if (!command) {
                command = CommandNamed(arg);
                if (!command) return Refuse("unknown command '" + arg + "'");
            } else {
                operands.push_back(arg);
            }
            continue;
        }
        if (arg == "--") only_operands = true;
        else if (arg == "--help" || arg == "-h") help = true;
        else if (arg == "--version") version = true;
        else if (arg == "--json") o.json = true;
        else if (arg == "--virtual") o.virtual_meters = kDefaultVirtualMeters;
        else if (arg.starts_with("--virtual=")) o.virtual_meters = arg.substr(10);
        else if (arg == "--path") {
            if (i + 1 >= argc) return Refuse("--path needs a device path (see 'list')");
            o.path = argv[++i];
        } else if (arg.starts_with("--path=")) o.path = arg.substr(7);
        else if (arg == "--images" || arg.starts_with("--images=")) {
            if (arg == "--images" && i + 1 >= argc) return Refuse("--images needs a folder");
            o.images = arg == "--images" ? argv[++i] : arg.substr(9);
        }
        else if (arg == "--dry-run") o.dry_run = true;
        else if (arg == "--force") o.force = true;
        else if (arg == "--yes" || arg == "-y") o.yes = true;
        else if (arg == "--quiet" || arg == "-q") o.quiet = true;
        else if (arg == "--wait") o.wait = 0.0;
        else if (arg.starts_with("--wait=")) {
            o.wait = Seconds(arg.substr(7), 1e6);
            if (!o.wait) return Refuse("--wait=SECONDS needs a number of seconds above 0");
        }
        else if (arg == "--verbose" || arg == "-v") o.verbose = true;
        else if (arg == "--meter" || arg.starts_with("--meter=")) {
            if (arg == "--meter" && i + 1 >= argc) return Refuse("--meter needs the meter's identity (see status)");
            o.meter = arg == "--meter" ? argv[++i] : arg.substr(8);
        }
        else if (arg == "--record" || arg.starts_with("--record=")) {
            if (arg == "--record" && i + 1 >= argc) return Refuse("--record needs a file for the trace");
            o.record = arg == "--record" ? argv[++i] : arg.substr(9);
            if (o.record->empty()) return Refuse("--record needs a file for the trace");
        }
        else if (arg == "--record-all") o.record_all = true;
        else if (arg == "--each") o.each = true;
        else if (arg == "--count" || arg.starts_with("--count=")) {
            if (arg == "--count" && i + 1 >= argc) return Refuse("--count needs a number of meters");
            o.count = WholeNumber(arg == "--count" ? argv[++i] : arg.substr(8), 1, 1000000);
            if (!o.count) return Refuse("--count needs a number of meters from 1 to 1000000");
        }
        else return Refuse("unknown option '" + arg + "'");
    }

    if (help) {
        o.command = Command::Help;
        return {o, {}};
    }
    if (version) {
        o.command = Command::Version;
        return {o, {}};
    }
    if (!command) return Refuse("no command given");
    o.command = *command;
    if (o.path && o.path->empty()) return Refuse("--path needs a device path (see 'list')");

    if ((o.dry_run || o.force) && o.command != Command::Restore)
        return Refuse("--dry-run and --force belong to 'restore'");
    if (o.quiet && o.verbose) return Refuse("--quiet and --verbose exclude each other");
    if (o.meter && !IsMeterIdText(*o.meter))
        return Refuse("--meter needs the letter and up to 32 hexadecimal digits that begin the meter's identity, "
                      "as its backups are named (see status)");
    if (o.meter && o.path) return Refuse("--path and --meter both choose the meter: give one of them");
    if (o.meter && o.command == Command::List) return Refuse("--meter chooses the meter of a command; list shows them all");
    if (o.record_all && !o.record) return Refuse("--record-all belongs to --record FILE");
    if (o.each && (o.command != Command::Update || !o.yes)) return Refuse("--each belongs to 'update --yes'");
    if (o.count && !o.each) return Refuse("--count belongs to 'update --yes --each'");

    const auto operand_count = [&](std::size_t least, std::size_t most, const char* form) -> std::optional<ParsedOptions> {
        if (operands.size() < least || operands.size() > most) return Refuse(std::string("usage: ") + form);
        return std::nullopt;
    };
    std::optional<ParsedOptions> refused;
    switch (o.command) {
    case Command::List:
    case Command::Status:
    case Command::Update:
    case Command::Checksum:
    case Command::History:
        refused = operand_count(0, 0, o.command == Command::Update ? "update [--yes]"
                                      : o.command == Command::List ? "list"
                                      : o.command == Command::Checksum ? "checksum"
                                      : o.command == Command::History ? "history [--meter ID]" : "status");
        break;
    case Command::Backup:
        refused = operand_count(0, 1, "backup [FILE]");
        if (!refused && !operands.empty()) o.file = operands[0];
        break;
    case Command::Restore:
        refused = operand_count(1, 1, "restore FILE [--dry-run] [--force]");
        if (!refused) o.file = operands[0];
        break;
    case Command::SetOption: {
        refused = operand_count(2, 2, "set-option c1|c2|c3 on|off");
        if (refused) break;
        const std::string& box = operands[0];
        const std::string& state = operands[1];
        const auto named = std::find_if(std::begin(kOptionBoxes), std::end(kOptionBoxes),
                                        [&](OptionBox b) { return box == OptionName(b); });
        if (named == std::end(kOptionBoxes)) return Refuse("unknown option box '" + box + "': c1, c2 or c3");
        o.option = *named;
        if (state != "on" && state != "off") return Refuse("'" + state + "': on or off");
        o.option_on = state == "on";
        break;
    }
    default:
        break;
    }
    if (refused) return *refused;
    if (o.command == Command::Restore && o.file.empty()) return Refuse("restore needs a FILE");
    return {o, {}};
}

std::string UsageText()
{
    return R"(Usage: lm-updater-cli [OPTIONS] COMMAND [ARGUMENTS]

Updates, reads and sets up a Divoda LM-10 or LM-11 meter from a terminal or a script,
with the same logic as the lm-updater window.

Commands:
  list                      the supported meters plugged in: model, USB IDs, path
  status                    model, firmware version, image state, battery, options, identity
  backup [FILE]             the whole settings memory as a 64-line hex file; without FILE
                            into the window's folder (Documents/lm12_01) under its name
  restore FILE              writes a backup file back into the settings memory: only the
                            bytes that differ, never the version text (496..500) or the
                            marker (1023); backs up the memory first
      --dry-run             list the differing addresses and values, write nothing
      --force               accept a file named after another meter
  update [--yes]            the whole firmware update, as the window runs it; asks first
                            on a terminal unless --yes
  set-option c1|c2|c3 on|off
                            c1 auto-save of the last mode, c2 swap of the long and short
                            turn in RCLD mode, c3 swap of the turns in the menu
  checksum                  the 24-bit checksum the meter reports over its flash (the
                            window's hidden Button1), as a number and in hexadecimal
  history [--meter ID]      every backup, update, restore and option change made by the
                            window or this tool (Documents/lm12_01/history.jsonl), one
                            line each; --meter keeps one meter's, by its identity or the
                            start of it (any case)

Options:
  --path PATH               the meter to use when more than one is plugged in (see list)
  --meter ID                the meter whose identity (the letter and 32 hexadecimal digits
                            its backups are named with, see status) begins with ID, in
                            either case; it is read again before anything is written
  --each                    with update --yes: meter after meter, one result line each;
                            waits for a meter, updates it, waits for it to be unplugged,
                            until Ctrl-C (which lets the meter in hand finish) or --count
  --count N                 with --each: ends after N meters
  --images DIR              the firmware image set in DIR (images.txt, three images),
                            checked whole before use, instead of the one found or built in
  --json                    machine-readable results on standard output: one object per
                            command, {"command":…, "ok":…, …}, also for errors and bad usage
  --record FILE             writes every report to and from the meter into FILE, a text
                            trace to send with a fault report; the meter's identity and
                            calibration bytes are left out
  --record-all              with --record: keeps those bytes in the trace too
  -y, --yes                 asks nothing (only update asks, on a terminal)
  --wait[=SECONDS]          when no meter is plugged in (or none at --path, or none that
                            --meter names), waits for one, for ever or SECONDS; then exit 3
                            (with --each: SECONDS for each next meter, then the loop ends)
  -q, --quiet               only the tool's own complaints on standard error, no log
  -v, --verbose             the window's status line on standard error too
  --virtual[=METERS]        a virtual meter instead of USB: METERS is a comma list of
                            10, 10alt or 11, each optionally :VERSION and :MARKER
                            (default 11, holding B1.20); --virtual=none for no meter
  -h, --help                this text
  --version                 the program's version and the image set in use

Results go to standard output; the log, as the window shows it, to standard error.

Image sets: an owner's set (images.txt and three images, see lm-make-image-set(1)) is
taken from --images DIR, else from $XDG_DATA_HOME/lm-updater/images (usually
~/.local/share/lm-updater/images; on Windows %APPDATA%\lm-updater\images, else a folder
images beside the program), else the built-in set is used. A set is checked whole (sizes,
SHA-256 sums, boundaries, checksum rows, stand-ins) before anything is sent, and refused
whole when a check fails.

Exit codes:
  0  success
  1  the operation failed (the log says why)
  2  bad usage or a bad file
  3  no meter, or the meter went away in the middle
  4  more than one meter and none chosen (--path or --meter chooses one), or
     several whose identity begins with --meter's ID
  5  another program holds the meter (a window, or another lm-updater-cli);
     the tool waits a few seconds for it first, and names it where the system tells
  130  interrupted (Ctrl-C, SIGTERM, SIGHUP) between two commands to the meter, never
     inside one; the last line says what state the meter is in and what to run next
With --each: 0 when every meter it took was updated (however the loop ended), 1 when
one or more were not; never 130.
)";
}
