#pragma once

#include <functional>
#include <memory>
#include <istream>
#include <ostream>
#include <string>

#include "cli/cli_options.h"
#include "cli/run_loop.h"
#include "core/clock.h"
#include "core/stop_request.h"
#include "hid/hid_backend.h"
#include "update/images_in_use.h"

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
    std::ostream& err;  // the log, progress, the tool's own complaints
    bool in_terminal = false;
    bool err_terminal = false;
};

// Runs one parsed command; returns the exit code.
int RunCommand(const CliOptions& options, CliSystem& system, CliStreams& streams);
