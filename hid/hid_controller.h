#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hid/hid_backend.h"

// Keeps the list of HID devices and raises the events the attach logic relies on.
//
// On every change notice the list is rebuilt: going from the last held entry to the first,
// every entry no longer present, or already gone, is closed, marked gone and reported removed;
// unclaimed ones are then dropped, claimed ones stay in the list, gone. New devices are
// appended. A device-change event follows when anything was removed or appended, and always
// on the first notice.
class HidController {
public:
    using RemovalHandler = std::function<void(const std::shared_ptr<HidDevice>&)>;
    using ChangeHandler = std::function<void()>;
    // Answers whether enumeration goes on.
    using EnumerateHandler = std::function<bool(const std::shared_ptr<HidDevice>&, int index)>;
    // The device is skipped unless the handler sets `retry_create` (it starts false), which
    // tries once more.
    using CreateErrorHandler = std::function<void(const HidDeviceInfo&, bool& retry_create)>;

    explicit HidController(HidBackend& backend);

    RemovalHandler OnRemoval;
    ChangeHandler OnDeviceChange;
    EnumerateHandler OnEnumerate;
    CreateErrorHandler OnDeviceCreateError;

    // A device-node change notice of the platform (the first one is the start-up pass).
    void DeviceChangeNotice();

    // Calls OnEnumerate for every held device that is plugged in, in list order; closes
    // the devices left unclaimed.
    void Enumerate();

    std::size_t HeldCount() const { return entries_.size(); }

private:
    struct Entry {
        HidDeviceInfo info;
        std::shared_ptr<HidDevice> device;
    };

    std::shared_ptr<HidDevice> Create(const HidDeviceInfo& info);

    HidBackend& backend_;
    std::vector<Entry> entries_;
    bool started_ = false;
};
