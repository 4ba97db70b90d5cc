#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "sim/meter_ids.h"
#include "sim/sim_backend.h"
#include "sim/virtual_meter.h"

// What the panel's controls do to the virtual meter and the simulated backend, without
// widgets, so that a test can drive it. The meter is one device: unplugged, it keeps its
// memory and flash, and it can be plugged in again under any supported ID pair.
class MeterControls {
public:
    using MeterIds = ::MeterIds;
    enum class FaultKind {
        FailedSend,     // the command's SET_REPORT stalls
        FailedFetches,  // every fetch the program makes for the command fails
        BusyAnswers,    // the meter answers "still working" for longer than the program waits
        CorruptEcho,    // the finished answer has one byte changed
    };

    static constexpr int kPageCount = static_cast<int>(VirtualMeter::kPageCount);

    MeterControls(SimBackend& backend, std::shared_ptr<VirtualMeter> meter);

    VirtualMeter& Meter() { return *meter_; }
    const VirtualMeter& Meter() const { return *meter_; }

    // Plugging a meter that is already in, or unplugging one that is out, does nothing.
    void PlugMeter(MeterIds ids);
    void UnplugMeter();
    std::optional<MeterIds> PluggedAs() const { return plugged_as_; }

    void PlugMouse();
    void UnplugMouse();
    bool MousePlugged() const { return mouse_handle_.has_value(); }

    // The next `commands` commands meet the fault; `corrupt_byte` (1..17) is the byte a
    // corrupted echo changes.
    void InjectFault(FaultKind kind, int commands, std::size_t corrupt_byte = 5);
    void ClearFaults() { meter_->Faults().Clear(); }
    bool FaultsPending() { return !meter_->Faults().Empty(); }

    void SetTransferTime(std::chrono::microseconds time) { meter_->SetTransferTime(time); }

    // Pages committed in the latest pass over the flash (a pass starts with page 0).
    int PagesWritten() const;
    std::optional<VirtualMeter::PageCommit> LastCommit() const;

    // The meter records every transfer; nothing in the demo reads that record, which would
    // otherwise grow for as long as the demo runs.
    void ForgetTransfers() { meter_->ClearTransfers(); }

private:
    SimBackend& backend_;
    std::shared_ptr<VirtualMeter> meter_;
    std::optional<MeterIds> plugged_as_;
    SimBackend::Handle meter_handle_ = 0;
    std::optional<SimBackend::Handle> mouse_handle_;
};
