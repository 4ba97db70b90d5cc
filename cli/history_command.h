#pragma once

#include "cli/cli_options.h"
#include "cli/commands.h"

// `history [--meter ID]`: the records of history.jsonl, one line each or as JSON. Asks nothing
// of a meter.
int HistoryCommand(const CliOptions& options, CliSystem& system, CliStreams& io);
