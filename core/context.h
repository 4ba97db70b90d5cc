#pragma once

#include "core/clock.h"
#include "core/stop_request.h"
#include "core/updater_state.h"
#include "core/window_port.h"

class HistorySink;  // core/history_record.h

// What every handler and device operation works on: the state, the window and time, and a
// request to stop where a face can make one.
struct Context {
    UpdaterState& state;
    WindowPort& window;
    Clock& clock;
    const StopRequest* stop = nullptr;
    HistorySink* history = nullptr;  // where backups, updates, restores, option changes are told
};

// Whether the long operations (a whole-memory read, a restore's writes, an update not yet
// begun) should end before their next command.
inline bool StopRequested(const Context& ctx) { return ctx.stop != nullptr && ctx.stop->Requested(); }
