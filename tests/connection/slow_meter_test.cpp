// A meter that answers every transfer, but far slower than any healthy one: treated as one
// that does not answer, so a poll tick gives the window back within about a second; told
// once, claimed nothing of, and answering again once it is fast again. In virtual time at
// several paces, and through the real transport's device class with real waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "connection/status_poll.h"
#include "device/command.h"
#include "doubles/recording_window.h"
#include "doubles/virtual_clock.h"
#include "hid/native_device.h"
#include "settings/options.h"
#include "sim/working_meter.h"
#include "tests/support/meter_fixture.h"
#include "update/update_start.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kTooSlow = "Прибор отвечает слишком медленно";
constexpr const char* kAnswering = "Прибор снова отвечает";

long Count(const std::vector<std::string>& log, const std::string& line)
{
    return std::count(log.begin(), log.end(), line);
}

// A virtual meter whose every transfer takes `pace` of virtual time.
class PacedPeer final : public VirtualHidPeer {
public:
    PacedPeer(std::shared_ptr<VirtualMeter> meter, VirtualClock& clock) : meter_(std::move(meter)), clock_(clock) {}
    std::chrono::microseconds pace{0};

    std::size_t FeatureReportLength() const override { return meter_->FeatureReportLength(); }
    bool HandleSetFeature(const std::uint8_t* buffer, std::size_t length) override
    {
        clock_.Pass(pace);
        return meter_->HandleSetFeature(buffer, length);
    }
    bool HandleGetFeature(std::uint8_t* buffer, std::size_t length) override
    {
        clock_.Pass(pace);
        return meter_->HandleGetFeature(buffer, length);
    }

private:
    std::shared_ptr<VirtualMeter> meter_;
    VirtualClock& clock_;
};

struct SlowMeterTest : ::testing::Test, MeterFixture {
    std::shared_ptr<VirtualMeter> inner = MakeWorkingMeter();
    std::shared_ptr<PacedPeer> peer = std::make_shared<PacedPeer>(inner, clock);

    SlowMeterTest()
    {
        window.on_option_changed = [this](OptionBox box) { OptionClick(ctx, box); };
        const UsbIds ids = UsbIdsOf(Model::Lm10);
        backend.Plug(ids.vendor_id, ids.product_id, peer);
        Timer1Timer(ctx);
    }

    // Transfers and time in transfers of one poll tick.
    std::pair<std::size_t, std::chrono::microseconds> Tick()
    {
        inner->ClearTransfers();
        const std::chrono::microseconds before = clock.passed;
        Timer1Timer(ctx);
        return {inner->Transfers().size(), clock.passed - before};
    }
};

TEST_F(SlowMeterTest, APollTickEndsWithinAboutASecondOnlyForAMeterFarSlowerThanAHealthyOne)
{
    ASSERT_TRUE(window.update_enabled);
    const struct {
        std::chrono::milliseconds pace;
        bool too_slow;
    } rows[] = {{2ms, false}, {40ms, false}, {100ms, true}, {400ms, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.pace.count()) + " ms a transfer");
        peer->pace = row.pace;
        window.log.clear();
        const auto [transfers, time] = Tick();
        if (!row.too_slow) {
            EXPECT_GT(transfers, 30u) << "read in full";
            EXPECT_TRUE(window.update_enabled);
            EXPECT_EQ(state.LastPoll, PollOutcome::Complete);
            continue;
        }
        EXPECT_LE(time, kSlowBudget + row.pace) << "the window is given back within about a second";
        EXPECT_EQ(window.status, "Прибор не отвечает");
        EXPECT_FALSE(window.update_enabled);
        EXPECT_FALSE(window.options_enabled);
        EXPECT_EQ(state.LastPoll, PollOutcome::Silent);

        // Still slow: one probe a tick, nothing more, told once.
        for (int tick = 0; tick < 3; ++tick) EXPECT_EQ(Tick().first, 1u);
        EXPECT_EQ(Count(window.log, kTooSlow), 1);
        EXPECT_EQ(Count(window.log, kAnswering), 0);

        // Fast again: answering, and read in full in the same tick.
        peer->pace = 2ms;
        EXPECT_GT(Tick().first, 30u);
        EXPECT_EQ(Count(window.log, kAnswering), 1);
        EXPECT_TRUE(window.update_enabled);
    }
}

// The backup before an update would read 1024 bytes at a second each: it ends within the
// budget, saves nothing and starts nothing.
TEST_F(SlowMeterTest, AnUpdateOnASlowMeterEndsAtTheBudgetAndClaimsNothing)
{
    ASSERT_TRUE(window.update_enabled);
    const std::filesystem::path documents = std::filesystem::temp_directory_path() / "lm-slow-meter";
    std::filesystem::remove_all(documents);
    window.documents_folder = documents.string();
    peer->pace = 400ms;
    const std::chrono::microseconds before = clock.passed;
    B1Click(ctx);
    EXPECT_LE(clock.passed - before, kSlowBudget + 400ms);
    EXPECT_EQ(Count(window.log, kTooSlow), 1);
    EXPECT_FALSE(window.TimerOn(TimerId::Timer2));
    EXPECT_EQ(state.LastUpdate, UpdateOutcome::NotStarted);
    EXPECT_EQ(inner->Marker(), 1);
    const std::filesystem::path folder = documents / "lm12_01";
    EXPECT_TRUE(!std::filesystem::exists(folder) || std::filesystem::is_empty(folder)) << "no backup claimed";
    std::filesystem::remove_all(documents);
}

// The same through NativeHidDevice, the class both real backends are made of, with real waits:
// a node in front of a virtual meter that takes 100 or 400 ms a transfer.
class SlowNode final : public NativeHandle {
public:
    SlowNode(std::shared_ptr<VirtualMeter> meter, std::chrono::milliseconds& pace, std::mutex& lock)
        : meter_(std::move(meter)), pace_(pace), lock_(lock)
    {
    }
    bool SetFeature(const std::uint8_t* buffer, std::size_t length) override
    {
        std::this_thread::sleep_for(Pace());
        const std::lock_guard guard(lock_);
        return meter_->HandleSetFeature(buffer, length);
    }
    bool GetFeature(std::uint8_t* buffer, std::size_t length) override
    {
        std::this_thread::sleep_for(Pace());
        const std::lock_guard guard(lock_);
        return meter_->HandleGetFeature(buffer, length);
    }

private:
    std::chrono::milliseconds Pace()
    {
        const std::lock_guard guard(lock_);
        return pace_;
    }
    std::shared_ptr<VirtualMeter> meter_;
    std::chrono::milliseconds& pace_;
    std::mutex& lock_;
};

class SlowNativeDevice final : public NativeHidDevice {
public:
    SlowNativeDevice(std::shared_ptr<VirtualMeter> meter, Clock& clock)
        : NativeHidDevice({"slow", 0x104D, 0x2543}, clock), meter_(std::move(meter))
    {
    }
    void SetPace(std::chrono::milliseconds pace)
    {
        const std::lock_guard guard(lock_);
        pace_ = pace;
    }
    std::size_t Transfers()
    {
        const std::lock_guard guard(lock_);
        return meter_->Transfers().size();
    }
    void ClearTransfers()
    {
        const std::lock_guard guard(lock_);
        meter_->ClearTransfers();
    }

private:
    Opening OpenNode() override { return {std::make_shared<SlowNode>(meter_, pace_, lock_)}; }
    std::size_t QueryFeatureLength() override { return kReportSize; }
    NodeHolding HoldNode() override { return {std::make_unique<NativeHold>(), false, {}}; }

    std::shared_ptr<VirtualMeter> meter_;
    std::chrono::milliseconds pace_{0};
    std::mutex lock_;
};

TEST(SlowMeterThroughTheRealTransport, IsTreatedAsNotAnsweringAtBothPaces)
{
    for (const std::chrono::milliseconds pace : {100ms, 400ms}) {
        SCOPED_TRACE(std::to_string(pace.count()) + " ms a transfer");
        SystemClock clock;
        RecordingWindow window;
        UpdaterState state;
        Context ctx{state, window, clock};
        auto device = std::make_shared<SlowNativeDevice>(MakeWorkingMeter(), clock);
        state.CurrentDevice = device;
        state.ModelCode = kModel10;
        state.ModelText = "10";

        device->SetPace(pace);
        Timer1Timer(ctx);
        // At most the budget's worth of transfers, and the one that went past it.
        EXPECT_LE(device->Transfers(), static_cast<std::size_t>(kSlowBudget / pace) + 2);
        EXPECT_EQ(state.LastPoll, PollOutcome::Silent);
        EXPECT_EQ(Count(window.log, kTooSlow), 1);
        EXPECT_FALSE(window.update_enabled);

        device->ClearTransfers();
        Timer1Timer(ctx);
        EXPECT_EQ(device->Transfers(), 1u) << "one probe, still slow";

        device->SetPace(0ms);
        Timer1Timer(ctx);
        EXPECT_EQ(state.LastPoll, PollOutcome::Complete);
        EXPECT_EQ(Count(window.log, kAnswering), 1);
    }
}

}  // namespace
