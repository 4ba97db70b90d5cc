#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_options.h"
#include "cli/commands.h"
#include "cli/run_loop.h"
#include "device/command.h"
#include "doubles/virtual_clock.h"
#include "sim/meter_ids.h"
#include "sim/sim_backend.h"
#include "sim/virtual_meter.h"
#include "sim/working_meter.h"

// The loop's time is the handlers' virtual time plus what the loop waited; a plug or unplug
// of the simulated backend is a device event, delivered at the loop's next wait.
class VirtualEvents final : public EventSource {
public:
    explicit VirtualEvents(VirtualClock& clock) : clock_(clock) {}
    bool pending = false;
    // Runs at every wait of the loop, with the loop's time: what happens meanwhile outside.
    std::function<void(LoopTime)> while_waiting;
    LoopTime Now() override { return std::chrono::milliseconds(clock_.elapsed_ms) + waited_; }
    bool WaitUntil(LoopTime deadline) override
    {
        if (while_waiting) while_waiting(Now());
        if (pending) {
            pending = false;
            return true;
        }
        if (deadline > Now()) waited_ += deadline - Now();
        return false;
    }

private:
    VirtualClock& clock_;
    LoopTime waited_{0};
};

// Runs a hook before the meter sees its Nth command, e.g. to pull the plug mid-transfer.
class TripwirePeer final : public VirtualHidPeer {
public:
    TripwirePeer(std::shared_ptr<VirtualMeter> meter, std::function<bool(const std::uint8_t*)> trips,
                 std::function<void()> action)
        : meter_(std::move(meter)), trips_(std::move(trips)), action_(std::move(action))
    {
    }
    std::size_t FeatureReportLength() const override { return meter_->FeatureReportLength(); }
    bool HandleSetFeature(const std::uint8_t* buffer, std::size_t length) override
    {
        if (action_ && trips_(buffer)) std::exchange(action_, nullptr)();
        return meter_->HandleSetFeature(buffer, length);
    }
    bool HandleGetFeature(std::uint8_t* buffer, std::size_t length) override
    {
        return meter_->HandleGetFeature(buffer, length);
    }

private:
    std::shared_ptr<VirtualMeter> meter_;
    std::function<bool(const std::uint8_t*)> trips_;
    std::function<void()> action_;
};

// The tool run in-process over the simulated backend, virtual time and string streams:
//   Cli f; f.PlugMeter(MeterIds::Lm11, "B1.20");
//   EXPECT_EQ(f.Run({"status", "--json"}), 0); f.out.str() ...
struct Cli : ::testing::Test {
    VirtualClock clock;
    VirtualEvents events{clock};
    SimBackend backend;
    std::filesystem::path documents;
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    bool in_terminal = false;
    bool err_terminal = false;
    StopRequest stop;  // what Ctrl-C sets

    Cli()
    {
        backend.OnNodeChange = [this] { events.pending = true; };
        documents = std::filesystem::temp_directory_path() /
                    (std::string("lm-cli-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(documents);
        std::filesystem::create_directories(documents);
    }
    ~Cli() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(documents, ignored);
    }

    // A meter in working order: a patterned settings memory below the version text, the given
    // version and marker, a charged battery, options off, identity bytes by model.
    static std::shared_ptr<VirtualMeter> WorkingMeter(MeterIds ids, const std::string& version, std::uint8_t marker = 1)
    {
        WorkingMeterSetup setup;
        setup.version_text = version;
        setup.marker = marker;
        setup.options = {0, 1, 4, 0};
        setup.identity_first_base = static_cast<std::uint8_t>(0x10 + 0x20 * static_cast<int>(ids));
        setup.low_settings = [](std::uint16_t address) { return static_cast<std::uint8_t>(address * 13 + 1); };
        return MakeWorkingMeter(setup);
    }

    std::shared_ptr<VirtualMeter> PlugMeter(MeterIds ids, const std::string& version, std::uint8_t marker = 1)
    {
        auto m = WorkingMeter(ids, version, marker);
        Plug(ids, m);
        return m;
    }

    SimBackend::Handle Plug(MeterIds ids, std::shared_ptr<VirtualHidPeer> peer)
    {
        const UsbIds usb = UsbIdsOf(ids);
        const SimBackend::Handle handle = backend.Plug(usb.vendor_id, usb.product_id, std::move(peer));
        events.pending = false;  // plugged before the tool starts
        return handle;
    }

    int Run(std::vector<std::string> args)
    {
        std::vector<const char*> argv{"lm-updater-cli"};
        for (const std::string& a : args) argv.push_back(a.c_str());
        const ParsedOptions parsed = ParseCliOptions(static_cast<int>(argv.size()), argv.data());
        if (!parsed.options) {
            err << parsed.error << '\n';
            return kExitUsage;
        }
        CliSystem system{backend, clock, events, [this] { return documents.string(); }, &stop};
        // As main chooses it, with no user folder: the set --images names, or the built-in one.
        if (parsed.options->images) system.images = ChooseImageSet(std::filesystem::path(*parsed.options->images), {});
        ConsoleStream console(err);  // as main puts it over standard error
        CliStreams streams{in, out, console, in_terminal, err_terminal};
        return RunCommand(*parsed.options, system, streams);
    }

    // The backups, without the history beside them.
    std::vector<std::filesystem::path> Backups() const
    {
        std::vector<std::filesystem::path> files;
        const auto folder = documents / "lm12_01";
        if (std::filesystem::exists(folder))
            for (const auto& e : std::filesystem::directory_iterator(folder))
                if (e.path().filename() != "history.jsonl") files.push_back(e.path());
        std::sort(files.begin(), files.end());
        return files;
    }

    static std::size_t CountCommands(const VirtualMeter& m, std::uint8_t opcode)
    {
        std::size_t n = 0;
        for (const Report& r : m.Commands()) n += r[report::kOpcode] == opcode;
        return n;
    }
};
