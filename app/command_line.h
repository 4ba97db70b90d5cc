#pragma once

#include <optional>
#include <ostream>
#include <string_view>

// The flags a desktop program answers without a window: --help, --version, and a one-line
// error for anything else. Runs before the QApplication, so it needs no display.
struct CommandLineInfo {
    std::string_view program;  // the name the program is installed under
    std::string_view summary;  // one line on what it does
    std::string_view details;  // the rest of --help, after the usage lines
};

// The exit code when the program must end now; nothing when the window is to open.
std::optional<int> HandleCommandLine(int argc, const char* const* argv, const CommandLineInfo& info,
                                     std::ostream& out, std::ostream& err);
