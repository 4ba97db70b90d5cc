#pragma once

#include <memory>

#include "core/context.h"
#include "doubles/recording_window.h"
#include "doubles/virtual_clock.h"
#include "hid/hid_controller.h"
#include "sim/meter_ids.h"
#include "sim/sim_backend.h"
#include "sim/virtual_meter.h"

// What a face gives the program, simulated: a window port that records, virtual time, and the
// controller over the simulated HID backend, whose node changes raise its change notice at
// once. For the handlers' own tests, below the shell: they wire the controller's events to the
// handlers themselves (tests/support/meter_fixture.h). Whatever runs the program as a face
// does drives a Shell instead.
class SimulatedHost {
public:
    RecordingWindow window;
    VirtualClock clock;
    UpdaterState state;
    Context ctx{state, window, clock};
    SimBackend backend;
    HidController controller{backend};

    std::shared_ptr<VirtualMeter> meter;  // the last meter plugged in
    SimBackend::Handle meter_handle = 0;

    SimulatedHost() { backend.OnNodeChange = [this] { controller.DeviceChangeNotice(); }; }
    SimulatedHost(const SimulatedHost&) = delete;
    SimulatedHost& operator=(const SimulatedHost&) = delete;

    // Plugs `prepared` in under the USB IDs of `model`.
    VirtualMeter& Plug(MeterIds model, std::shared_ptr<VirtualMeter> prepared)
    {
        meter = std::move(prepared);
        const UsbIds ids = UsbIdsOf(model);
        meter_handle = backend.Plug(ids.vendor_id, ids.product_id, meter);
        return *meter;
    }

    // Unplugs the last meter.
    void Unplug() { backend.Unplug(meter_handle); }
};
