#pragma once

#include <chrono>
#include <memory>

#include "core/clock.h"
#include "demo/meter_controls.h"
#include "sim/sim_backend.h"

class MeterPanel;
class QObject;
class TMForm;

struct DemoOptions {
    // About one USB full-speed control transfer, so an update takes as long as on a meter.
    std::chrono::milliseconds transfer_time{1};
    // Waits and clock readings of the window; none: the system clock, as in the program.
    Clock* clock = nullptr;
};

// The demo as a whole: the program's window over a simulated backend, a virtual meter of
// model 11 plugged in before the window starts, and the panel that drives the meter.
class DemoSession {
public:
    explicit DemoSession(const DemoOptions& options = {});
    ~DemoSession();
    DemoSession(const DemoSession&) = delete;
    DemoSession& operator=(const DemoSession&) = delete;

    // Shows both windows next to each other on the primary screen.
    void Show();

    TMForm& Form() { return *form_; }
    MeterPanel& Panel() { return *panel_; }
    MeterControls& Controls() { return controls_; }

private:
    SimBackend backend_;
    MeterControls controls_;
    std::unique_ptr<TMForm> form_;
    std::unique_ptr<MeterPanel> panel_;
    std::unique_ptr<QObject> close_together_;
};
