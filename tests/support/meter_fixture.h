#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "connection/attach.h"
#include "core/context.h"
#include "hid/hid_controller.h"
#include "sim/meter_ids.h"
#include "sim/recording_window.h"
#include "sim/sim_backend.h"
#include "sim/virtual_clock.h"
#include "sim/virtual_meter.h"
#include "sim/working_meter.h"

// The supported meters by their USB IDs.
using Model = MeterIds;

// The program wired as the window wires it, over a simulated HID backend and virtual time:
//   MeterFixture f;
//   VirtualMeter& meter = f.PlugMeter(Model::Lm10, "A1.16", 136);
// A plug or unplug raises the device-change notice at once, so the meter is attached (or
// removed) when the call returns. Usable as a member or as a base of a test fixture.
class MeterFixture {
public:
    RecordingWindow window;
    VirtualClock clock;
    UpdaterState state;
    Context ctx{state, window, clock};
    SimBackend backend;
    HidController controller{backend};

    std::shared_ptr<VirtualMeter> meter;  // the last meter plugged in
    SimBackend::Handle meter_handle = 0;

    MeterFixture()
    {
        ConnectControllerEvents(ctx, controller);
        backend.OnNodeChange = [this] { controller.DeviceChangeNotice(); };
        controller.DeviceChangeNotice();  // the start-up pass
    }
    MeterFixture(const MeterFixture&) = delete;
    MeterFixture& operator=(const MeterFixture&) = delete;

    // A meter in working order (sim/working_meter.h, its defaults) with the given version text
    // (empty: A1.35, for model 11 B1.35) and marker: a healthy battery (1.875 V), options off,
    // hardware letter A, identity bytes 0x10 + index (first set) and 0xA0 + index (second set).
    // The rest of the settings memory and the flash are erased (0xFF).
    VirtualMeter& PlugMeter(Model model, const std::string& version_text = "",
                            std::uint8_t marker = 1)
    {
        WorkingMeterSetup setup;
        setup.version_text = !version_text.empty() ? version_text
                             : model == Model::Lm11 ? "B1.35"
                                                    : "A1.35";
        setup.marker = marker;
        return Plug(model, MakeWorkingMeter(setup));
    }

    // A meter prepared by the test.
    VirtualMeter& Plug(Model model, std::shared_ptr<VirtualMeter> prepared)
    {
        meter = std::move(prepared);
        const UsbIds ids = UsbIdsOf(model);
        meter_handle = backend.Plug(ids.vendor_id, ids.product_id, meter);
        return *meter;
    }

    // Unplugs the last meter; the removal is handled when this returns.
    void Unplug() { backend.Unplug(meter_handle); }
};
