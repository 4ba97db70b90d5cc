/*
 * Turns a comma-separated list into simulated meters, handling items left to right. Each item is
 * split again at colons, its model picks the USB ids and a default version, and the optional
 * fields override the defaults. The finished meter is plugged into the backend and also returned
 * to the caller. The first bad item ends the work with a message in `error` and an empty result.
 */
#include "cli/virtual_meters.h"

#include <sstream>

#include "cli/number_arguments.h"
#include "sim/meter_ids.h"
#include "sim/working_meter.h"

namespace {

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, separator)) parts.push_back(part);
    // getline yields no part after a final separator, so it is added here: "10:" gives "10" and an
    // empty version, and "10," gives an empty second item, which is refused. Empty text gives no
    // parts.
    if (!text.empty() && text.back() == separator) parts.emplace_back();
    return parts;
}

std::shared_ptr<VirtualMeter> WorkingMeter(const std::string& version, std::uint8_t marker, int serial, MeterIds ids)
{
    WorkingMeterSetup setup;
    setup.version_text = version;
    setup.marker = marker;
    setup.options = {0, 1, 4, 0};
    // Each meter an identity of its own.
    setup.identity_first_base = static_cast<std::uint8_t>(0x10 + 0x20 * static_cast<int>(ids));
    // Tells meters of one model apart: serials 0 and 1 give 0xA0 and 0xA1.
    setup.identity_second_base = static_cast<std::uint8_t>(0xA0 + serial);
    setup.low_settings = [](std::uint16_t address) { return static_cast<std::uint8_t>(address * 13 + 1); };
    return MakeWorkingMeter(setup);
}

}  // namespace

std::vector<std::shared_ptr<VirtualMeter>> PlugVirtualMeters(const std::string& list, SimBackend& backend,
                                                             std::string& error)
{
    std::vector<std::shared_ptr<VirtualMeter>> meters;
    error.clear();
    if (list == "none") return meters;
    int serial = 0;
    for (const std::string& item : Split(list, ',')) {
        const std::vector<std::string> fields = Split(item, ':');
        if (fields.empty() || fields.size() > 3) {
            error = "--virtual: '" + item + "' is not MODEL[:VERSION[:MARKER]]";
            return {};
        }
        MeterIds ids;
        std::string version;
        if (fields[0] == "10") ids = MeterIds::Lm10, version = "A1.20";
        else if (fields[0] == "10alt") ids = MeterIds::Lm10Alt, version = "A1.20";
        else if (fields[0] == "11") ids = MeterIds::Lm11, version = "B1.20";
        else {
            error = "--virtual: unknown model '" + fields[0] + "': 10, 10alt or 11";
            return {};
        }
        // A field that is present wins even when empty: "10::5" means an empty version and marker
        // 5.
        if (fields.size() > 1) version = fields[1];
        if (version.size() > VirtualMeter::kVersionTextSize) {
            error = "--virtual: a version text has at most 5 characters";
            return {};
        }
        // Starts at 1 so that an item without a marker passes the check below.
        std::optional<long> marker = 1;
        if (fields.size() > 2) marker = WholeNumber(fields[2], 0, 255);
        if (!marker) {
            error = "--virtual: the marker is a number from 0 to 255";
            return {};
        }
        auto meter = WorkingMeter(version, static_cast<std::uint8_t>(*marker), serial++, ids);
        const UsbIds usb = UsbIdsOf(ids);
        backend.Plug(usb.vendor_id, usb.product_id, meter);
        meters.push_back(std::move(meter));
    }
    return meters;
}
