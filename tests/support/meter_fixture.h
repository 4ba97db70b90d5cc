#pragma once

#include <cstdint>
#include <string>

#include "connection/attach.h"
#include "doubles/simulated_host.h"
#include "sim/meter_ids.h"
#include "sim/virtual_meter.h"
#include "sim/working_meter.h"

// The supported meters by their USB IDs.
using Model = MeterIds;

// The program wired as the window wires it, over a simulated HID backend and virtual time:
//   MeterFixture f;
//   VirtualMeter& meter = f.PlugMeter(Model::Lm10, "A1.16", 136);
// A plug or unplug raises the device-change notice at once, so the meter is attached (or
// removed) when the call returns; a meter prepared by the test goes in with Plug(model, meter)
// (doubles/simulated_host.h). Usable as a member or as a base of a test fixture.
class MeterFixture : public SimulatedHost {
public:
    MeterFixture()
    {
        ConnectControllerEvents(ctx, controller);
        controller.DeviceChangeNotice();  // the start-up pass
    }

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
};
