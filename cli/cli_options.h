#pragma once

#include <optional>
#include <string>

#include "core/window_port.h"

// Exit codes of the tool.
enum ExitCode : int {
    kExitOk = 0,
    kExitFailed = 1,    // the operation failed; the log says why
    kExitUsage = 2,     // bad usage or a bad file
    kExitNoMeter = 3,   // no meter, or it went away in the middle
    kExitManyMeters = 4,  // more than one meter and none chosen with --path
    kExitBusy = 5,      // another program holds the meter
    kExitInterrupted = 130,  // Ctrl-C, SIGTERM or SIGHUP; the last line says where the meter was left
};

enum class Command { Help, Version, List, Status, Backup, Restore, Update, SetOption, Checksum };

struct CliOptions {
    Command command = Command::Help;
    bool json = false;
    std::optional<std::string> virtual_meters;  // --virtual[=METERS]
    std::optional<std::string> path;            // --path PATH
    std::optional<std::string> images;          // --images DIR: that image set or none
    std::string file;                           // backup [FILE], restore FILE
    bool dry_run = false;
    bool force = false;
    bool yes = false;
    OptionBox option = OptionBox::C1;  // set-option
    bool option_on = false;
};

struct ParsedOptions {
    std::optional<CliOptions> options;
    std::string error;  // why the command line was refused
};

ParsedOptions ParseCliOptions(int argc, const char* const* argv);

// What --help prints.
std::string UsageText();
