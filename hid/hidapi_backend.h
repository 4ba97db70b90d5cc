#pragma once

#include <cstddef>
#include <string>

#include "core/clock.h"
#include "hid/hid_backend.h"

// Real devices through hidapi (hidraw on Linux). Lists every HID device present, as the
// controller expects; a device is opened only when it is first used, so listing devices
// the user has no rights to (keyboards, mice) never fails.
class HidapiBackend final : public HidBackend {
public:
    HidapiBackend();
    // `clock` paces the retries of an open refused right after a plug; it must outlive
    // every device object made here.
    explicit HidapiBackend(Clock& clock);
    ~HidapiBackend() override;
    HidapiBackend(const HidapiBackend&) = delete;
    HidapiBackend& operator=(const HidapiBackend&) = delete;

    std::vector<HidDeviceInfo> ListPresent() override;
    std::shared_ptr<HidDevice> CreateDevice(const HidDeviceInfo& info) override;

private:
    Clock& clock_;
};

// Feature report length, report ID included, of the hidraw node at `device_path`
// ("/dev/hidrawN"), from the report descriptor the kernel publishes under `sysfs_root`
// (readable without rights to the node); 0 when unknown.
std::size_t FeatureReportLengthFromSysfs(const std::string& device_path,
                                         const std::string& sysfs_root = "/sys");
