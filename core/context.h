#pragma once

#include "core/clock.h"
#include "core/updater_state.h"
#include "core/window_port.h"

// What every handler and device operation works on: the state, the window and time.
struct Context {
    UpdaterState& state;
    WindowPort& window;
    Clock& clock;
};
