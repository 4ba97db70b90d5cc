#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hid/hid_backend.h"
#include "sim/virtual_hid_peer.h"

// A HID backend whose devices are plugged and unplugged by the program itself: the tests'
// and the demo's stand-in for the operating system.
class SimBackend final : public HidBackend {
public:
    using Handle = int;

    // Called after every plug and unplug, as the platform's device-change notice.
    std::function<void()> OnNodeChange;

    // A device with any IDs; `peer` answers its transfers (none: every transfer fails).
    Handle Plug(std::uint16_t vendor_id, std::uint16_t product_id,
                std::shared_ptr<VirtualHidPeer> peer = nullptr);
    void Unplug(Handle handle);
    bool IsPlugged(Handle handle) const;

    // The next `count` attempts to create an object for this device fail.
    void FailCreation(Handle handle, int count);

    // Devices that cannot be opened, for lack of rights unless another reason is given.
    void DenyAccess(Handle handle, bool denied,
                    HidDevice::NoAccessReason reason = HidDevice::NoAccessReason::NoRights);

    // A device that says it is real, as a meter of the system does.
    void PassAsReal(Handle handle);

    // Another program takes the device (`program` names it; empty: the system does not say),
    // or lets it go. As with a real hold, it cannot take a device a program holds: false then.
    bool HoldFromOutside(Handle handle, const std::string& program);
    void ReleaseFromOutside(Handle handle);
    // Another program waits for the device and takes it the moment the program holding it
    // lets go (at once when nobody holds it).
    void HoldFromOutsideOnceFree(Handle handle, const std::string& program);

    // What the device objects made for one plugged device share with the backend. The hold
    // is the program's own: device objects of two controllers over one backend (two programs
    // in one test) exclude each other as two processes would.
    struct DeviceState {
        bool plugged = true;
        bool access_denied = false;
        HidDevice::NoAccessReason no_access_reason = HidDevice::NoAccessReason::NoRights;
        bool real = false;
        const void* holder = nullptr;  // the device object that holds it, or the outside
        std::string holder_name;
        bool outside_waiting = false;  // the outside takes it when it is let go
        std::string waiting_name;
    };

    std::vector<HidDeviceInfo> ListPresent() override;
    std::shared_ptr<HidDevice> CreateDevice(const HidDeviceInfo& info) override;

private:
    struct Slot {
        Handle handle = 0;
        HidDeviceInfo info;
        std::shared_ptr<VirtualHidPeer> peer;
        std::shared_ptr<DeviceState> state;  // shared with the device objects made for it
        int failing_creations = 0;
    };
    Slot* Find(Handle handle);
    const Slot* Find(Handle handle) const;

    std::vector<Slot> slots_;
    Handle next_handle_ = 1;
};
