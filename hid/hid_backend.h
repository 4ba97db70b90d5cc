#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hid/hid_device.h"

struct HidDeviceInfo {
    std::string path;  // identifies one plugged-in device for as long as it stays plugged in
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
};

// What a platform offers: the HID devices present now, and device objects for them.
class HidBackend {
public:
    virtual ~HidBackend() = default;
    virtual std::vector<HidDeviceInfo> ListPresent() = 0;
    // Null when no object can be made for the device.
    virtual std::shared_ptr<HidDevice> CreateDevice(const HidDeviceInfo& info) = 0;
};
