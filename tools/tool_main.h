#pragma once

#include <ostream>
#include <string>
#include <vector>

// What each tool's program runs: its arguments (the program name left out) in UTF-8, on
// Windows taken from the UTF-16 command line whatever the code page. tool_main.cpp holds the
// main function that calls it.
int RunTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
