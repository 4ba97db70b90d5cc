#pragma once

#include "cli/commands.h"

// 'update --yes --each': the repair bench's loop. It waits for a meter (the one --path or
// --meter names, else the one plugged in alone), updates it, prints its result (one line, or
// one JSON object naming the meter), waits for it to be unplugged, and goes on with the next,
// after a failed meter too. It ends after --count meters, when --wait's time passes without a
// next meter, or on Ctrl-C, SIGTERM or SIGHUP: at once while it waits, after the meter in hand
// while it updates one, so that no meter is left half written. The exit code says whether
// every meter it took was updated (0) or not (1).
int RunEachLoop(const CliOptions& options, CliSystem& system, CliStreams& io);
