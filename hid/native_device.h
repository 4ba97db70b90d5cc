#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/clock.h"
#include "hid/hid_backend.h"
#include "hid/hid_device.h"
#include "hid/transfer_watchdog.h"

// One open node of a real device, as its platform gives it; the node closes with the object.
// Its transfers block for as long as the system holds them, on whatever thread calls them.
class NativeHandle {
public:
    virtual ~NativeHandle() = default;
    virtual bool SetFeature(const std::uint8_t* buffer, std::size_t length) = 0;
    virtual bool GetFeature(std::uint8_t* buffer, std::size_t length) = 0;
};

// A hold of one node against the other programs, as the platform gives it (hid/node_hold.h);
// released when the object goes, or when the process ends.
class NativeHold {
public:
    virtual ~NativeHold() = default;
};

// Null `hold` with `busy`: another program holds the node, named in `holder` where the system
// tells. Null `hold` without `busy`: the node cannot be held (it is gone, or not ours).
struct NodeHolding {
    std::unique_ptr<NativeHold> hold;
    bool busy = false;
    std::string holder;
};

// What the real backends share. The node is opened on first use, and an open refused right
// after a plug is retried (the system may not have granted access yet). A failed transfer
// drops the handle: after an unplug and a re-plug folded into one burst the node may keep
// its name, and only a fresh open reaches the new device. Every transfer runs under a
// watchdog, so a device that stops answering costs the caller the deadline, not the
// system's timeout.
class NativeHidDevice : public HidDevice {
public:
    NativeHidDevice(const HidDeviceInfo& info, Clock& clock, std::chrono::milliseconds deadline = kTransferDeadline);

    std::uint16_t VendorId() const override { return info_.vendor_id; }
    std::uint16_t ProductId() const override { return info_.product_id; }
    std::size_t FeatureReportLength() override;
    bool SetFeature(const std::uint8_t* buffer, std::size_t length) override;
    bool GetFeature(std::uint8_t* buffer, std::size_t length) override;
    OpenResult Open() override;
    void Close() override;
    bool StoppedAnswering() const override { return stopped_answering_; }
    bool IsReal() const override { return true; }
    bool TryHold(std::string& holder) override;
    void ReleaseHold() override { hold_.reset(); }

protected:
    struct Opening {
        std::shared_ptr<NativeHandle> handle;  // null when the open failed
        bool refused = false;                  // for lack of rights, or the node is busy
    };
    virtual Opening OpenNode() = 0;
    // Feature report length, report ID included, without rights to the node; 0 when unknown.
    virtual std::size_t QueryFeatureLength() = 0;
    virtual NodeHolding HoldNode() = 0;

    const HidDeviceInfo& Info() const { return info_; }

private:
    enum class Direction { Set, Get };
    // `reply`, when given, gets what came back.
    bool Transfer(Direction direction, const std::uint8_t* buffer, std::uint8_t* reply, std::size_t length);

    HidDeviceInfo info_;
    Clock& clock_;
    TransferWatchdog watchdog_;
    std::shared_ptr<NativeHandle> handle_;  // a held transfer keeps its own reference
    std::unique_ptr<NativeHold> hold_;
    std::size_t feature_length_ = 0;
    bool stopped_answering_ = false;
};
