/*
 * Connects the shared main function to the embedding tool, leaving out its unused output stream.
 */
#include "tools/commands.h"
#include "tools/tool_main.h"

int RunTool(const std::vector<std::string>& args, std::ostream&, std::ostream& err) { return RunEmbedImages(args, err); }
