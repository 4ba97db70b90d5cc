#pragma once

// The tool's whole run, with its arguments in UTF-8; the exit code. The entry point of each
// system (cli/system_linux.cpp, cli/system_windows.cpp) calls it.
int CliMain(int argc, char** argv);
