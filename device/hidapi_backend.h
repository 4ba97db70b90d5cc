#pragma once

#include "device/hid_backend.h"

// Real devices through hidapi (hidraw on Linux). Lists every HID device present, as the
// controller expects; a device is opened only when it is first used.
class HidapiBackend final : public HidBackend {
public:
    HidapiBackend();
    ~HidapiBackend() override;
    std::vector<HidDeviceInfo> ListPresent() override;
    std::shared_ptr<HidDevice> CreateDevice(const HidDeviceInfo& info) override;
};
