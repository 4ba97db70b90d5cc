#pragma once

#include <memory>

#include "core/context.h"
#include "hid/hid_backend.h"
#include "hid/hid_controller.h"

// The handlers of the HID controller's events.
void HIDDeviceChange(Context& ctx, HidController& controller);
bool HIDEnumerate(Context& ctx, const std::shared_ptr<HidDevice>& device, int index);
void HIDRemoval(Context& ctx, const std::shared_ptr<HidDevice>& device);
void HIDDeviceCreateError(const HidDeviceInfo& info, bool& retry_create);

// Wires the controller's events to the handlers above.
void ConnectControllerEvents(Context& ctx, HidController& controller);
