/*
 * Connects the shared main function to the image packing tool.
 */
#include "tools/commands.h"
#include "tools/tool_main.h"

int RunTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) { return RunPackImage(args, out, err); }
