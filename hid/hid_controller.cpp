/*
 * Reconciles the backend's list of present devices with the device objects held here, and reports
 * the differences through handlers. A notice retires lost entries first, then creates objects for
 * new paths, and raises the change event last, so its handler sees the finished list. Enumerate
 * offers the plugged-in objects for claiming.
 */
#include "hid/hid_controller.h"

#include <algorithm>

namespace {
// A device whose creation keeps failing is not retried forever.
constexpr int kMaxCreateRetries = 3;
}  // namespace

HidController::HidController(HidBackend& backend) : backend_(backend) {}

void HidController::DeviceChangeNotice()
{
    const std::vector<HidDeviceInfo> present = backend_.ListPresent();
    const auto is_present = [&](const HidDeviceInfo& info) {
        return std::any_of(present.begin(), present.end(),
                           [&](const HidDeviceInfo& p) { return p.path == info.path; });
    };

    bool changed = !started_;
    started_ = true;

    // A snapshot, walked from the last entry to the first: a removal handler may run a nested
    // event loop that re-enters the controller.
    const std::vector<Entry> snapshot = entries_;
    for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) {
        const std::shared_ptr<HidDevice>& device = it->device;
        const bool still_held = std::any_of(entries_.begin(), entries_.end(),
                                            [&](const Entry& e) { return e.device == device; });
        if (!still_held) continue;  // a nested notice has dealt with it
        // A claimed entry that is already gone fails this test on each later notice, so it is
        // reported removed again and counts as a change.
        if (device->IsPluggedIn() && is_present(it->info)) continue;
        device->Close();
        device->MarkGone();
        changed = true;
        if (OnRemoval) OnRemoval(device);
        if (!device->IsClaimed()) {
            // Searched afresh because the removal handler may have altered entries_.
            const auto held_entry = std::find_if(entries_.begin(), entries_.end(),
                                                 [&](const Entry& e) { return e.device == device; });
            if (held_entry != entries_.end()) entries_.erase(held_entry);
        }
    }

    for (const HidDeviceInfo& info : present) {
        // Checks the live list, so a device appended by a nested notice is not added twice. A gone
        // entry does not count: a replug at the same path gets a new object beside it.
        const bool held = std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) {
            return e.device->IsPluggedIn() && e.info.path == info.path;
        });
        if (held) continue;
        if (std::shared_ptr<HidDevice> device = Create(info)) {
            entries_.push_back({info, std::move(device)});
            changed = true;
        }
    }

    if (changed && OnDeviceChange) OnDeviceChange();
}

std::shared_ptr<HidDevice> HidController::Create(const HidDeviceInfo& info)
{
    // Attempt 0 is the first try, so at most four creations run; after the fourth failure the
    // handler's retry answer changes nothing.
    for (int attempt = 0; attempt <= kMaxCreateRetries; ++attempt) {
        if (std::shared_ptr<HidDevice> device = backend_.CreateDevice(info)) return device;
        bool retry = false;
        if (OnDeviceCreateError) OnDeviceCreateError(info, retry);
        if (!retry) break;
    }
    return nullptr;
}

void HidController::Enumerate()
{
    // A snapshot: a handler may re-enter the controller.
    std::vector<std::shared_ptr<HidDevice>> devices;
    for (const Entry& e : entries_)
        if (e.device->IsPluggedIn()) devices.push_back(e.device);

    for (std::size_t i = 0; i < devices.size(); ++i) {
        // The index skips gone entries: with gone, A, B held, A gets 0 and B gets 1.
        if (OnEnumerate && !OnEnumerate(devices[i], static_cast<int>(i))) break;
    }
    for (const auto& device : devices)
        if (!device->IsClaimed()) device->Close();
}
