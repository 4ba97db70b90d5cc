// lm-updater-cli: the program's command-line face.
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>

#include "cli/cli_options.h"
#include "cli/commands.h"
#include "cli/json.h"
#include "cli/main.h"
#include "cli/system.h"
#include "cli/virtual_meters.h"
#include "core/utf8_path.h"
#include "images/images_in_use.h"
#include "sim/sim_backend.h"

#ifndef LM_VERSION
#define LM_VERSION "unknown"
#endif

int CliMain(int argc, char** argv)
{
    const ParsedOptions parsed = ParseCliOptions(argc, argv);
    if (!parsed.options) {
        std::cerr << "lm-updater-cli: " << parsed.error << "\nTry 'lm-updater-cli --help'.\n";
        if (AsksForJson(argc, argv))
            std::cout << "{\"command\":null,\"ok\":false,\"exit_code\":" << kExitUsage
                      << ",\"error\":" << JsonString(parsed.error) << "}\n";
        return kExitUsage;
    }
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
        if (!images.set) {
            std::cerr << "lm-updater-cli: " << images.refusal << '\n';
            return kExitUsage;
        }
        std::cout << "lm-updater-cli " << LM_VERSION << '\n';
        for (const std::string& line : images.log) std::cout << line << '\n';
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
            if (!error.empty()) {
                std::cerr << "lm-updater-cli: " << error << '\n';
                return kExitUsage;
            }
            backend = std::move(sim);
            events = MakeTimeOnlyEventSource();
        } else {
            backend = MakeSystemBackend(clock);
            events = MakeSystemEventSource();
        }
        static StopRequest stop;
        StopOnSignals(stop);
        CliSystem system{*backend, clock, *events, UserDocumentsFolder, &stop, images};
        CliStreams streams{std::cin, std::cout, std::cerr, IsTerminal(StandardStream::Input),
                           IsTerminal(StandardStream::Error)};
        return RunCommand(options, system, streams);
    } catch (const std::exception& error) {
        std::cerr << "lm-updater-cli: internal error: " << error.what() << '\n';
    } catch (...) {
        std::cerr << "lm-updater-cli: internal error\n";
    }
    return kExitFailed;
}
