#pragma once

#include <optional>
#include <string>

#include "core/controls.h"

// Exit codes of the tool.
enum ExitCode : int {
    kExitOk = 0,
    kExitFailed = 1,    // the operation failed; the log says why
    kExitUsage = 2,     // bad usage or a bad file
    kExitNoMeter = 3,   // no meter, or it went away in the middle
    kExitManyMeters = 4,  // more than one meter and none chosen with --path (or --meter matches several)
    kExitBusy = 5,      // another program holds the meter
    kExitInterrupted = 130,  // Ctrl-C, SIGTERM or SIGHUP; the last line says where the meter was left
};

enum class Command { Help, Version, List, Status, Backup, Restore, Update, SetOption, Checksum, History };

struct CliOptions {
    Command command = Command::Help;
    bool json = false;
    std::optional<std::string> virtual_meters;  // --virtual[=METERS]
    std::optional<std::string> path;            // --path PATH
    std::optional<std::string> images;          // --images DIR: that image set or none
    std::string file;                           // backup [FILE], restore FILE
    bool dry_run = false;
    bool force = false;
    bool yes = false;     // accepted by every command; only update asks anything
    bool quiet = false;   // -q: only the tool's own complaints on standard error
    bool verbose = false; // -v: the status line too, as the window shows it
    std::optional<double> wait;  // --wait[=SECONDS]: for a meter to be plugged in; 0 for ever
    std::optional<std::string> meter;  // --meter ID: the meter whose identity begins so
    bool each = false;                 // --each: update meter after meter (cli/each_loop.h)
    std::optional<long> count;         // --count N: that many meters, then the loop ends
    std::optional<std::string> record;  // --record FILE: every report of the run into a trace
    bool record_all = false;            // --record-all: the trace keeps the identity and calibration
    OptionBox option = OptionBox::C1;  // set-option
    bool option_on = false;
};

struct ParsedOptions {
    std::optional<CliOptions> options;
    std::string error;  // why the command line was refused
};

ParsedOptions ParseCliOptions(int argc, const char* const* argv);

// Whether the arguments ask for JSON, also when they cannot be parsed: bad usage is then
// answered in JSON too.
bool AsksForJson(int argc, const char* const* argv);

// What --help prints.
std::string UsageText();
