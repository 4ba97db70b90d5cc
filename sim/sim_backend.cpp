/*
 * Simulates plugged HID devices and the programs that compete for them. Each plugged device is a
 * slot, and CreateDevice makes objects that share the slot's peer and DeviceState, so an unplug or
 * a denial also reaches objects handed out earlier. A transfer passes the checks in Open and then
 * goes to the peer. The hold is one pointer in the shared state: null when free, a device object's
 * address, or the address of kOutsideHolder.
 */
#include "sim/sim_backend.h"

#include <algorithm>

namespace {

// Stands for a program outside the test that holds the device.
constexpr char kOutsideHolder = 0;

// One program's view of a plugged device. Several can exist for one device and are told apart by
// address when they compete for the hold. Shared ownership of peer and state keeps the object
// usable after its slot is erased.
class SimDevice final : public HidDevice {
public:
    SimDevice(HidDeviceInfo info, std::shared_ptr<VirtualHidPeer> peer,
              std::shared_ptr<SimBackend::DeviceState> device_state)
        : info_(std::move(info)), peer_(std::move(peer)), state_(std::move(device_state))
    {
    }

    std::uint16_t VendorId() const override { return info_.vendor_id; }
    std::uint16_t ProductId() const override { return info_.product_id; }

    std::size_t FeatureReportLength() override { return peer_ ? peer_->FeatureReportLength() : 0; }

    bool SetFeature(const std::uint8_t* buffer, std::size_t length) override
    {
        // Open is asked before every transfer because the device can be unplugged or denied
        // between two of them.
        return Open() == OpenResult::Ok && peer_ && peer_->HandleSetFeature(buffer, length);
    }

    bool GetFeature(std::uint8_t* buffer, std::size_t length) override
    {
        return Open() == OpenResult::Ok && peer_ && peer_->HandleGetFeature(buffer, length);
    }

    OpenResult Open() override
    {
        // Checked first, so a device that is both unplugged and denied reports Failed, not
        // NoAccess.
        if (!state_->plugged) return OpenResult::Failed;
        if (state_->access_denied) return OpenResult::NoAccess;
        return OpenResult::Ok;
    }

    NoAccessReason WhyNoAccess() const override { return state_->no_access_reason; }
    void Close() override {}
    bool StoppedAnswering() const override { return peer_ && peer_->LastTransferUnanswered(); }
    bool IsReal() const override { return state_->real; }

    bool TryHold(std::string& holder) override
    {
        // A device object holds without a name, so another object refused below gets an empty
        // holder.
        if (state_->holder == nullptr) {
            state_->holder = this;
            state_->holder_name.clear();
        }
        // Holds are not counted: asking again succeeds, and a single ReleaseHold ends it.
        if (state_->holder == this) return true;
        holder = state_->holder_name;
        return false;
    }
    void ReleaseHold() override
    {
        // The destructor calls this for objects that never held too, and those must not free
        // another's hold.
        if (state_->holder != this) return;
        state_->holder = nullptr;
        // The waiting program takes over inside the release, so no device object can get in
        // between. The flag is cleared so that it takes over once per request.
        if (state_->outside_waiting) {
            state_->outside_waiting = false;
            state_->holder = &kOutsideHolder;
            state_->holder_name = state_->waiting_name;
        }
    }
    ~SimDevice() override { ReleaseHold(); }  // as a hold ends with its process

private:
    HidDeviceInfo info_;
    std::shared_ptr<VirtualHidPeer> peer_;
    std::shared_ptr<SimBackend::DeviceState> state_;
};



}  // namespace

SimBackend::Handle SimBackend::Plug(std::uint16_t vendor_id, std::uint16_t product_id,
                                    std::shared_ptr<VirtualHidPeer> peer)
{
    Slot slot;
    // Handles count up and are not reused, so a device plugged in again gets a new path, such as
    // "sim:2" after "sim:1".
    slot.handle = next_handle_++;
    slot.info = {"sim:" + std::to_string(slot.handle), vendor_id, product_id};
    slot.peer = std::move(peer);
    slot.state = std::make_shared<DeviceState>();
    slots_.push_back(std::move(slot));
    if (OnNodeChange) OnNodeChange();
    return slots_.back().handle;
}

void SimBackend::Unplug(Handle handle)
{
    const auto it = std::find_if(slots_.begin(), slots_.end(),
                                 [&](const Slot& s) { return s.handle == handle; });
    if (it == slots_.end()) return;
    // Set before the slot goes: existing device objects keep this state alive, and it is what
    // makes their Open fail from now on.
    it->state->plugged = false;
    slots_.erase(it);
    if (OnNodeChange) OnNodeChange();
}

bool SimBackend::IsPlugged(Handle handle) const { return Find(handle) != nullptr; }

void SimBackend::FailCreation(Handle handle, int count)
{
    if (Slot* slot = Find(handle)) slot->failing_creations = count;
}

void SimBackend::DenyAccess(Handle handle, bool denied, HidDevice::NoAccessReason reason)
{
    Slot* slot = Find(handle);
    if (slot == nullptr) return;
    slot->state->access_denied = denied;
    slot->state->no_access_reason = reason;
}

void SimBackend::PassAsReal(Handle handle)
{
    if (Slot* slot = Find(handle)) slot->state->real = true;
}

bool SimBackend::HoldFromOutside(Handle handle, const std::string& program)
{
    Slot* slot = Find(handle);
    // An outside hold can be replaced by another, which only changes the name; a device object's
    // hold refuses it.
    if (slot == nullptr || (slot->state->holder != nullptr && slot->state->holder != &kOutsideHolder)) return false;
    slot->state->holder = &kOutsideHolder;
    slot->state->holder_name = program;
    return true;
}

void SimBackend::HoldFromOutsideOnceFree(Handle handle, const std::string& program)
{
    Slot* slot = Find(handle);
    // Past this line a device object holds the device, and its ReleaseHold completes the handover.
    if (slot == nullptr || HoldFromOutside(handle, program)) return;
    slot->state->outside_waiting = true;
    slot->state->waiting_name = program;
}

void SimBackend::ReleaseFromOutside(Handle handle)
{
    if (Slot* slot = Find(handle); slot != nullptr && slot->state->holder == &kOutsideHolder) {
        slot->state->holder = nullptr;
        slot->state->holder_name.clear();
    }
}

std::vector<HidDeviceInfo> SimBackend::ListPresent()
{
    std::vector<HidDeviceInfo> present;
    for (const Slot& slot : slots_) present.push_back(slot.info);
    return present;
}

std::shared_ptr<HidDevice> SimBackend::CreateDevice(const HidDeviceInfo& info)
{
    // A device unplugged since it was listed is no longer found and gives null.
    const auto it = std::find_if(slots_.begin(), slots_.end(),
                                 [&](const Slot& s) { return s.info.path == info.path; });
    if (it == slots_.end()) return nullptr;
    if (it->failing_creations > 0) {
        --it->failing_creations;
        return nullptr;
    }
    return std::make_shared<SimDevice>(it->info, it->peer, it->state);
}

SimBackend::Slot* SimBackend::Find(Handle handle)
{
    for (Slot& slot : slots_)
        if (slot.handle == handle) return &slot;
    return nullptr;
}

const SimBackend::Slot* SimBackend::Find(Handle handle) const
{
    for (const Slot& slot : slots_)
        if (slot.handle == handle) return &slot;
    return nullptr;
}
