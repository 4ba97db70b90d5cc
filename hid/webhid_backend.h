#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hid/hid_backend.h"
#include "hid/hid_device.h"

// The browser's WebHID (Emscripten builds only). The page's half (hid/webhid.js) keeps the
// devices the user granted, each under a number of its own: WebHID gives no path, and a
// replugged meter comes back as a new object. A transfer suspends the program until its
// promise settles, within the native programs' deadline; a device that went fails its calls
// at once.
class WebHidBackend final : public HidBackend {
public:
    std::vector<HidDeviceInfo> ListPresent() override;
    std::shared_ptr<HidDevice> CreateDevice(const HidDeviceInfo& info) override;
};

class WebHidDevice final : public HidDevice {
public:
    WebHidDevice(int id, std::uint16_t vendor_id, std::uint16_t product_id)
        : id_(id), vendor_id_(vendor_id), product_id_(product_id) {}
    ~WebHidDevice() override;

    std::uint16_t VendorId() const override { return vendor_id_; }
    std::uint16_t ProductId() const override { return product_id_; }
    std::size_t FeatureReportLength() override;
    bool SetFeature(const std::uint8_t* buffer, std::size_t length) override;
    bool GetFeature(std::uint8_t* buffer, std::size_t length) override;
    bool StoppedAnswering() const override { return stopped_answering_; }
    OpenResult Open() override;
    void Close() override;
    bool IsReal() const override { return true; }
    // A browser gives no hold against other programs; the page's tabs exclude each other
    // with a lock of their own.
    bool TryHold(std::string& holder) override;
    void ReleaseHold() override {}

private:
    bool Transferred(int result);

    int id_;
    std::uint16_t vendor_id_;
    std::uint16_t product_id_;
    bool stopped_answering_ = false;
};
