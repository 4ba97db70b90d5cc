#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "cli/run_loop.h"
#include "core/clock.h"
#include "core/stop_request.h"
#include "hid/hid_backend.h"

// What the tool takes from the operating system. One file per platform implements it, so the
// rest of cli/ builds wherever the core does.

enum class StandardStream { Input, Output, Error };
bool IsTerminal(StandardStream stream);
// Whether standard error, where it is a terminal, erases a line with the terminal's codes (a
// Windows console without the virtual-terminal mode does not).
bool ErrorTakesLineCodes();

// The user's documents folder (UTF-8) as the window finds it, created when missing; empty
// when there is none.
std::string UserDocumentsFolder();

// An environment variable's value in UTF-8, or nothing; the folder the program lies in (empty
// where programs are not looked for beside themselves).
std::optional<std::string> EnvironmentVariable(const char* name);
std::filesystem::path ProgramFolder();

// Ctrl-C, SIGTERM and SIGHUP request `stop` instead of ending the process at once, so a
// command ends between two commands to the meter and says where it left it.
void StopOnSignals(StopRequest& stop);

// The real HID devices, and the events of their hot-plug with the loop's time.
std::unique_ptr<HidBackend> MakeSystemBackend(Clock& clock);
std::unique_ptr<EventSource> MakeSystemEventSource();

// Only the loop's time: for the virtual meters, which nobody unplugs.
std::unique_ptr<EventSource> MakeTimeOnlyEventSource();
