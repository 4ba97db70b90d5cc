#pragma once

#include <functional>
#include <memory>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/console_stream.h"
#include "cli/meter_choice.h"
#include "cli/run_loop.h"
#include "core/clock.h"
#include "core/stop_request.h"
#include "hid/hid_backend.h"
#include "shell/faces_need.h"

// What a run of the tool works with: the HID devices, time and hot-plug, the documents folder.
struct CliSystem {
    HidBackend& backend;
    Clock& clock;          // the handlers' fixed waits and the backup's time
    EventSource& events;   // the loop's time and the device events
    std::function<std::string()> documents_folder;
    const StopRequest* stop = nullptr;  // Ctrl-C, SIGTERM, SIGHUP
    ImageSetChoice images{BuiltInImageSet(), {}, {}};  // the set to stream and its log lines
};

struct CliStreams {
    std::istream& in;
    std::ostream& out;  // results
    ConsoleStream& err;  // the log, progress, the tool's own complaints
    bool in_terminal = false;
    bool err_terminal = false;
    bool err_line_codes = true;  // the terminal erases a line with its codes
};

// Runs one parsed command; returns the exit code.
int RunCommand(const CliOptions& options, CliSystem& system, CliStreams& streams);

// For the choice by identity and the loop of --each (cli/meter_choice.h, cli/each_loop.h).

// The supported meters plugged in, in the backend's order.
std::vector<HidDeviceInfo> SupportedMetersPresent(HidBackend& backend);

// Polls one meter under its hold, as a command would before acting, and writes nothing; the log
// of that poll is not shown.
MeterSeen PollCandidate(CliSystem& system, CliStreams& io, const HidDeviceInfo& meter);

// 'update --yes' on one meter; its result objects name the meter. `identity`: what the choice
// read of it, expected of it again (empty: whatever its poll reads).
struct MeterResult {
    int exit_code = kExitFailed;
    std::string identity;  // what its poll read (empty: nothing)
    std::string error;     // the failure's line
};
MeterResult UpdateOneOfMany(const CliOptions& options, CliSystem& system, CliStreams& io, const HidDeviceInfo& meter,
                            const std::string& identity);
