// lm-updater-cli: the program's command-line face.
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>

#include "cli/cli_options.h"
#include "cli/cli_text.h"
#include "cli/commands.h"
#include "cli/fail_reason.h"
#include "core/json.h"
#include "core/printable_text.h"
#include "cli/main.h"
#include "cli/system.h"
#include "cli/virtual_meters.h"
#include "core/utf8_path.h"
#include "shell/faces_need.h"
#include "sim/sim_backend.h"
#include "trace/recording_backend.h"

#ifndef LM_VERSION
#define LM_VERSION "unknown"
#endif

namespace {

// A failure before a command has run: said on standard error and, asked for, as JSON.
int Refuse(ConsoleStream& err, bool json, FailReason reason, const std::string& error)
{
    err << "lm-updater-cli: " << error << '\n' << std::flush;
    if (json)
        std::cout << "{\"command\":null,\"ok\":false,\"exit_code\":" << ExitCodeOf(reason)
                  << ",\"reason\":" << JsonString(ReasonWord(reason)) << ",\"error\":" << JsonString(error) << "}\n";
    return ExitCodeOf(reason);
}

// A command line that cannot be run: before a command has begun, so none names itself.
int BadUsage(ConsoleStream& err, const std::string& error, int argc, char** argv)
{
    const int code = Refuse(err, AsksForJson(argc, argv), FailReason::Usage, error);
    err << "Try 'lm-updater-cli --help'.\n" << std::flush;
    return code;
}

}  // namespace

int CliMain(int argc, char** argv)
{
    ConsoleStream err(std::cerr);
    const ParsedOptions parsed = ParseCliOptions(argc, argv);
    if (!parsed.options) return BadUsage(err, parsed.error, argc, argv);
    const CliOptions& options = *parsed.options;
    if (options.command == Command::Help) {
        std::cout << UsageText();
        return kExitOk;
    }
    // The image set before anything else: one asked for by name and refused ends the run
    // before a meter is looked for.
    std::optional<std::filesystem::path> asked;
    if (options.images) asked = PathFromUtf8(*options.images);
    const ImageSetChoice images =
        ChooseImageSet(asked, UserImageFolders(kThisSystem, EnvironmentVariable, ProgramFolder()));
    if (options.command == Command::Version) {
        if (!images.set) return Refuse(err, options.json, FailReason::BadImageSet, images.refusal);
        // With --json, standard output holds the object alone; the set's log goes where all logs do.
        std::ostream& log = options.json ? static_cast<std::ostream&>(err) : std::cout;
        if (options.json)
            std::cout << "{\"command\":\"version\",\"ok\":true,\"version\":" << JsonString(LM_VERSION)
                      << ",\"images\":" << ImageSetJson(*images.set) << "}\n";
        else
            std::cout << "lm-updater-cli " << LM_VERSION << '\n';
        for (const std::string& line : images.log) log << Printable(line) << '\n';
        return kExitOk;
    }

    try {
        SystemClock clock;
        std::unique_ptr<HidBackend> backend;
        std::unique_ptr<EventSource> events;
        if (options.virtual_meters) {
            auto sim = std::make_unique<SimBackend>();
            std::string error;
            PlugVirtualMeters(*options.virtual_meters, *sim, error);
            if (!error.empty()) return BadUsage(err, error, argc, argv);
            backend = std::move(sim);
            events = MakeTimeOnlyEventSource();
        } else {
            backend = MakeSystemBackend(clock);
            events = MakeSystemEventSource();
        }
        // The trace's own clock lives as long as the process: a device object may outlive this scope.
        std::shared_ptr<TraceWriter> trace;
        if (options.record) {
            std::error_code why;
            trace = TraceWriter::Open(PathFromUtf8(*options.record), SharedSystemClock(), "lm-updater-cli",
                                      !options.record_all, why);
            if (!trace)
                return Refuse(err, options.json, FailReason::BadFile,
                              "cannot write the trace " + *options.record + ": " + why.message());
            backend = std::make_unique<OwningRecordingBackend>(std::move(backend), trace);
        }
        static StopRequest stop;
        StopOnSignals(stop);
        CliSystem system{*backend, clock, *events, UserDocumentsFolder, &stop, images};
        CliStreams streams{std::cin, std::cout, err, IsTerminal(StandardStream::Input),
                           IsTerminal(StandardStream::Error), ErrorTakesLineCodes()};
        const int exit_code = RunCommand(options, system, streams);
        if (trace && trace->Error())
            std::cerr << "lm-updater-cli: the trace " << *options.record << " stops early: " << trace->Error().message() << '\n';
        return exit_code;
    } catch (const std::exception& error) {
        return Refuse(err, options.json, FailReason::Internal, std::string("internal error: ") + error.what());
    } catch (...) {
        return Refuse(err, options.json, FailReason::Internal, "internal error");
    }
}
