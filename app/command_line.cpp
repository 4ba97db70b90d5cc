#include "app/command_line.h"

#include <string>

#include "core/version.h"

namespace {

constexpr int kUsageError = 2;  // as getopt-style tools report bad usage

}  // namespace

std::optional<int> HandleCommandLine(int argc, const char* const* argv, const CommandLineInfo& info,
                                     std::ostream& out, std::ostream& err)
{
    // Only the first argument decides: the program takes no other arguments, so anything
    // after --help or --version is not looked at, and anything else is an error.
    if (argc < 2) return std::nullopt;
    const std::string_view arg = argv[1];
    if (arg == "--help" || arg == "-h") {
        out << "Usage: " << info.program << " [--help | --version]\n"
            << info.summary << "\n\n"
            << info.details << "\n"
            << "  -h, --help     show this help and exit\n"
            << "      --version  show the version and exit\n";
        return 0;
    }
    if (arg == "--version") {
        out << info.program << ' ' << kProgramVersion << '\n';
        return 0;
    }
    // Printed as given, but never a control character: a name pasted from elsewhere must not
    // drive the terminal.
    std::string shown;
    for (const char c : arg) shown += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    const char* what = arg.size() > 1 && arg[0] == '-' ? "unknown option" : "unexpected argument";
    err << info.program << ": " << what << " '" << shown << "' (try --help)\n";
    return kUsageError;
}
