#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>

#include "sim/virtual_meter.h"

// A peer in front of a virtual meter. A test or the fuzzer sees every command as it arrives
// and may act on it (queue the meter's faults, pull the plug, raise events), and it adds two
// faults the meter alone does not show: a send that reaches the meter though the host is told
// it failed, and a read-back fetch that fails after a finished reply.
class InterposedMeter final : public VirtualHidPeer {
public:
    struct Interference {
        bool drop = false;            // the send fails and nothing reaches the meter
        bool lose_answer = false;     // the meter takes the command; the host is told it failed
        bool fail_read_back = false;  // the first fetch after a finished reply fails
    };

    // Called with every SET_REPORT before the meter sees it.
    std::function<Interference(const Report& command)> on_command;

    explicit InterposedMeter(std::shared_ptr<VirtualMeter> meter) : meter_(std::move(meter)) {}

    VirtualMeter& Meter() { return *meter_; }
    const std::shared_ptr<VirtualMeter>& MeterPointer() const { return meter_; }

    // Settings writes, block writes and page commits the meter has taken.
    long WritesArrived() const { return writes_arrived_; }

    std::size_t FeatureReportLength() const override { return meter_->FeatureReportLength(); }

    bool HandleSetFeature(const std::uint8_t* buffer, std::size_t length) override
    {
        Report command{};
        std::copy_n(buffer, std::min(length, kReportSize), command.begin());
        const Interference act = on_command ? on_command(command) : Interference{};
        read_back_armed_ = act.fail_read_back;
        finished_seen_ = false;
        // The meter's record of transfers is not needed here, and a long run would grow it.
        meter_->ClearTransfers();
        if (act.drop) return false;
        const bool taken = meter_->HandleSetFeature(buffer, length);
        const std::uint8_t opcode = command[kReportSize - 1];
        if (taken && (opcode == 20 || opcode == 22 || opcode == 23)) ++writes_arrived_;
        return taken && !act.lose_answer;
    }

    bool HandleGetFeature(std::uint8_t* buffer, std::size_t length) override
    {
        if (read_back_armed_ && finished_seen_) {
            read_back_armed_ = false;
            return false;
        }
        const bool ok = meter_->HandleGetFeature(buffer, length);
        if (ok && length == kReportSize && buffer[kReportSize - 1] == 0) finished_seen_ = true;
        return ok;
    }

private:
    std::shared_ptr<VirtualMeter> meter_;
    long writes_arrived_ = 0;
    bool read_back_armed_ = false;
    bool finished_seen_ = false;
};
