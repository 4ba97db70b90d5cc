#pragma once

// The virtual meter of a whole-update benchmark, on both paths: straight (the simulated
// backend's device) or through NativeHidDevice and its watchdog; the models it runs as.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/wall_row.h"
#include "bench/wall_trace.h"
#include "core/updater_state.h"
#include "hid/native_device.h"
#include "sim/meter_ids.h"
#include "sim/sim_backend.h"
#include "sim/virtual_meter.h"
#include "sim/working_meter.h"

namespace wall {

// The virtual meter, with the time its transfers take added up.
class TimedPeer final : public VirtualHidPeer {
public:
    explicit TimedPeer(std::shared_ptr<VirtualMeter> meter) : meter_(std::move(meter)) {}
    SteadyClock::duration spent{};

    std::size_t FeatureReportLength() const override { return meter_->FeatureReportLength(); }
    bool HandleSetFeature(const std::uint8_t* buffer, std::size_t length) override
    {
        const auto start = SteadyClock::now();
        const bool ok = meter_->HandleSetFeature(buffer, length);
        spent += SteadyClock::now() - start;
        return ok;
    }
    bool HandleGetFeature(std::uint8_t* buffer, std::size_t length) override
    {
        const auto start = SteadyClock::now();
        const bool ok = meter_->HandleGetFeature(buffer, length);
        spent += SteadyClock::now() - start;
        return ok;
    }

private:
    std::shared_ptr<VirtualMeter> meter_;
};

// A node of a real backend whose system answers with the virtual meter, on the watchdog's thread.
class PeerHandle final : public NativeHandle {
public:
    explicit PeerHandle(std::shared_ptr<VirtualHidPeer> peer) : peer_(std::move(peer)) {}
    bool SetFeature(const std::uint8_t* buffer, std::size_t length) override
    {
        return peer_->HandleSetFeature(buffer, length);
    }
    bool GetFeature(std::uint8_t* buffer, std::size_t length) override
    {
        return peer_->HandleGetFeature(buffer, length);
    }

private:
    std::shared_ptr<VirtualHidPeer> peer_;
};

class PeerNativeDevice final : public NativeHidDevice {
public:
    PeerNativeDevice(const HidDeviceInfo& info, std::shared_ptr<VirtualHidPeer> peer)
        : NativeHidDevice(info, SharedSystemClock()), peer_(std::move(peer))
    {
    }

    // The stand-in images go only to a meter that is not real, as this one is not.
    bool IsReal() const override { return false; }

private:
    Opening OpenNode() override { return {std::make_shared<PeerHandle>(peer_)}; }
    std::size_t QueryFeatureLength() override { return peer_->FeatureReportLength(); }
    NodeHolding HoldNode() override { return {std::make_unique<NativeHold>(), false, {}}; }

    std::shared_ptr<VirtualHidPeer> peer_;
};

// The simulated backend's devices, or, while `native` holds, NativeHidDevice over the same peer.
class PathBackend final : public HidBackend {
public:
    SimBackend sim;
    bool native = false;
    std::shared_ptr<VirtualHidPeer> peer;  // of the device plugged last

    std::vector<HidDeviceInfo> ListPresent() override { return sim.ListPresent(); }
    std::shared_ptr<HidDevice> CreateDevice(const HidDeviceInfo& info) override
    {
        if (!native || !peer) return sim.CreateDevice(info);
        if (sim.ListPresent().empty()) return nullptr;
        return std::make_shared<PeerNativeDevice>(info, peer);
    }
};

inline constexpr const char* kPaths[] = {"direct", "native"};

struct Meter {
    const char* name;
    MeterIds ids;
    const char* version;
    bool gesture;  // switched to firmware B by the key held, released, held over three polls
    std::uint8_t expected_model;
};

inline constexpr Meter kMeters[] = {
    {"10", MeterIds::Lm10, "A1.16", false, kModel10},
    {"9", MeterIds::Lm10, "A1.20", true, kModelSwitchedToB},
    {"11", MeterIds::Lm11, "B1.20", false, kModel11},
};

// The meter the idle poll runs against.
inline constexpr Meter kIdleMeter = {"11", MeterIds::Lm11, "B1.20", false, kModel11};

inline std::shared_ptr<VirtualMeter> MakeMeter(const Meter& meter, int pace_ms)
{
    WorkingMeterSetup setup;
    setup.version_text = meter.version;
    setup.calibrated = true;
    auto made = MakeWorkingMeter(setup);
    made->SetTransferTime(std::chrono::milliseconds(pace_ms));
    return made;
}

// The meter of one run: plugged in on a path, polled through as a window attaches it, and
// counted into the run's row.
struct BenchMeter {
    std::shared_ptr<VirtualMeter> meter;
    std::shared_ptr<TimedPeer> peer;
    SimBackend::Handle handle = 0;

    // A fresh meter on `path`, answering at `pace_ms` a transfer; `polled(n)` waits for n more
    // polls of the window. Model 9 is reached by the firmware B gesture, one step a poll.
    bool Plug(PathBackend& backend, const Meter& model, int pace_ms, const std::string& path,
              const std::function<bool(int)>& polled)
    {
        meter = MakeMeter(model, pace_ms);
        peer = std::make_shared<TimedPeer>(meter);
        backend.native = path == "native";
        backend.peer = peer;
        const UsbIds ids = UsbIdsOf(model.ids);
        handle = backend.sim.Plug(ids.vendor_id, ids.product_id, peer);
        if (!polled(1)) return false;
        if (model.gesture) {
            for (const bool held : {true, false, true}) {
                meter->SetVariantSwitch(held);
                if (!polled(1)) return false;
            }
            meter->SetVariantSwitch(false);
        }
        return true;
    }

    // Whether the window took the meter for the model it is.
    static bool TakenFor(const Meter& model, int model_code)
    {
        if (model_code == model.expected_model) return true;
        std::fprintf(stderr, "model %s: the window took it for %d\n", model.name, model_code);
        return false;
    }

    // A row begun: what it runs, with the meter's counts at zero.
    void Begin(Row& row, const Meter& model, const std::string& path, int pace_ms)
    {
        row.model = model.name;
        row.path = path;
        row.pace_ms = pace_ms;
        meter->ClearTransfers();
        peer->spent = {};
        row.run.trace.clear();
    }

    // A row ended, its wall time set: what the meter counted, and the floor.
    void End(Row& row) const
    {
        row.transfers = meter->Transfers().size();
        row.meter_time = Seconds(peer->spent);
        SetFloor(row);
    }
};

}  // namespace wall
