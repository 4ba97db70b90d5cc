#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "doubles/virtual_clock.h"
#include "sim/virtual_meter.h"

// A peer in front of a virtual meter: a test or the fuzzer sees every command as it arrives
// and may act on it (queue the meter's faults, pull the plug, raise events).
class InterposedMeter final : public VirtualHidPeer {
public:
    struct Interference {
        bool drop = false;  // the send fails and nothing reaches the meter
    };

    // Called with every SET_REPORT before the meter sees it.
    std::function<Interference(const Report& command)> on_command;
    // Called with every transfer, SET or GET, before anything else.
    std::function<void()> on_transfer;

    explicit InterposedMeter(std::shared_ptr<VirtualMeter> meter) : meter_(std::move(meter)) {}

    VirtualMeter& Meter() { return *meter_; }
    const std::shared_ptr<VirtualMeter>& MeterPointer() const { return meter_; }

    // Settings writes, block writes and page commits the meter has taken.
    long WritesArrived() const { return writes_arrived_; }
    // Every transfer that came to this meter, failed and dropped ones included.
    long TransfersBegun() const { return transfers_begun_; }

    // From now on every transfer takes `pace` of `clock`'s time: a meter that turned slow.
    // Zero: answering at once again.
    void SetPace(VirtualClock& clock, std::chrono::microseconds pace)
    {
        clock_ = &clock;
        pace_ = pace;
    }

    std::size_t FeatureReportLength() const override { return meter_->FeatureReportLength(); }

    bool HandleSetFeature(const std::uint8_t* buffer, std::size_t length) override
    {
        Began();
        Report command{};
        std::copy_n(buffer, std::min(length, kReportSize), command.begin());
        const Interference act = on_command ? on_command(command) : Interference{};
        // The meter's record of transfers is not needed here, and a long run would grow it.
        meter_->ClearTransfers();
        if (act.drop) return false;
        const bool ok = meter_->HandleSetFeature(buffer, length);
        const std::uint8_t opcode = command[kReportSize - 1];
        const bool reached = !meter_->Transfers().empty() && meter_->Transfers().back().reached;
        if (reached && (opcode == 20 || opcode == 22 || opcode == 23)) ++writes_arrived_;
        return ok;
    }

    bool HandleGetFeature(std::uint8_t* buffer, std::size_t length) override
    {
        Began();
        return meter_->HandleGetFeature(buffer, length);
    }

    bool LastTransferUnanswered() const override { return meter_->LastTransferUnanswered(); }

private:
    void Began()
    {
        ++transfers_begun_;
        if (on_transfer) on_transfer();
        if (clock_ != nullptr) clock_->Pass(pace_);
    }

    std::shared_ptr<VirtualMeter> meter_;
    long writes_arrived_ = 0;
    long transfers_begun_ = 0;
    VirtualClock* clock_ = nullptr;
    std::chrono::microseconds pace_{0};
};
