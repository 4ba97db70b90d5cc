#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "core/context.h"
#include "hid/hid_backend.h"
#include "hid/hid_controller.h"

// A meter the program supports, by its USB IDs.
struct SupportedMeter {
    std::uint16_t vendor_id;
    std::uint16_t product_id;
    std::uint8_t model_code;
    const char* model_text;
    std::string_view firmware;  // the firmware the program brings for it
};

// Null for a device the program does not support.
const SupportedMeter* FindSupportedMeter(std::uint16_t vendor_id, std::uint16_t product_id);
// Every meter the program supports (a browser is asked for exactly these).
std::span<const SupportedMeter> SupportedMeters();

// The handlers of the HID controller's events.
void HIDDeviceChange(Context& ctx, HidController& controller);
bool HIDEnumerate(Context& ctx, const std::shared_ptr<HidDevice>& device, int index);
void HIDRemoval(Context& ctx, const std::shared_ptr<HidDevice>& device);
void HIDDeviceCreateError(const HidDeviceInfo& info, bool& retry_create);

// Wires the controller's events to the handlers above.
void ConnectControllerEvents(Context& ctx, HidController& controller);
