#include "hid/native_device.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "device/command.h"
#include "doubles/virtual_clock.h"

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kLength = 19;
using Buffer = std::array<std::uint8_t, kLength>;

// What a transfer that is answered gets: no loaded machine keeps one from coming back in time.
constexpr auto kAnsweredDeadline = std::chrono::minutes(10);
// What the test waits for a transfer that is never answered.
constexpr auto kUnansweredDeadline = 30ms;
// How long a test waits for a thread to get somewhere before it gives up: not a deadline of
// the device's, only a guard against a test that would otherwise hang.
constexpr auto kGivingUp = std::chrono::minutes(1);

// The node as a platform would give it: a report that answers every get, transfers that
// fail or hang on request, and a count of every open and transfer that reached it.
struct Node {
    std::atomic<int> opens{0};
    std::atomic<int> transfers{0};  // reached the node
    std::atomic<int> answered{0};   // came back from it
    int refusals = 0;  // opens refused for lack of rights before one works
    bool unopenable = false;
    std::atomic<bool> failing{false};
    std::atomic<bool> hanging{false};  // transfers wait until released
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> hung;  // set when the first transfer starts to hang
    std::atomic<bool> hung_told{false};
    Buffer answer{};
    std::atomic<int> handles_alive{0};
    bool held_elsewhere = false;  // another program holds the node
};

class FakeHandle final : public NativeHandle {
public:
    explicit FakeHandle(std::shared_ptr<Node> node) : node_(std::move(node)) { ++node_->handles_alive; }
    ~FakeHandle() override { --node_->handles_alive; }

    bool SetFeature(const std::uint8_t*, std::size_t) override { return Transfer(); }
    bool GetFeature(std::uint8_t* buffer, std::size_t length) override
    {
        if (!Transfer()) return false;
        std::copy_n(node_->answer.begin(), std::min(length, kLength), buffer);
        return true;
    }

private:
    bool Transfer()
    {
        ++node_->transfers;
        if (node_->hanging) {
            if (!node_->hung_told.exchange(true)) node_->hung.set_value();
            node_->released.wait();
        }
        ++node_->answered;
        return !node_->failing;
    }
    std::shared_ptr<Node> node_;
};

class FakeDevice final : public NativeHidDevice {
public:
    FakeDevice(std::shared_ptr<Node> node, Clock& clock, std::chrono::milliseconds deadline = kAnsweredDeadline)
        : NativeHidDevice({"fake", 0xFF4D, 0xF543}, clock, deadline), node_(std::move(node))
    {
    }
    int holds = 0;  // HoldNode calls

private:
    NodeHolding HoldNode() override
    {
        ++holds;
        if (node_->held_elsewhere) return {nullptr, true, "lm-updater (pid 7)"};
        return {std::make_unique<NativeHold>(), false, {}};
    }
    Opening OpenNode() override
    {
        ++node_->opens;
        if (node_->unopenable) return {};
        if (node_->refusals > 0) {
            --node_->refusals;
            return {nullptr, true};
        }
        return {std::make_shared<FakeHandle>(node_)};
    }
    std::size_t QueryFeatureLength() override { return kLength; }

    std::shared_ptr<Node> node_;
};

struct NativeDeviceTest : ::testing::Test {
    std::shared_ptr<Node> node = std::make_shared<Node>();
    VirtualClock clock;
    FakeDevice device{node, clock};
    Buffer buffer{};
};

TEST_F(NativeDeviceTest, OpensOnFirstUseAndKeepsTheHandle)
{
    node->answer[report::kStatus] = 0x42;
    EXPECT_TRUE(device.SetFeature(buffer.data(), kLength));
    EXPECT_TRUE(device.GetFeature(buffer.data(), kLength));
    EXPECT_EQ(buffer[report::kStatus], 0x42);
    EXPECT_EQ(node->opens, 1);
    EXPECT_FALSE(device.StoppedAnswering());
}

// Refused opens are retried briefly (rights may come a moment after a plug); other
// failures are not.
TEST_F(NativeDeviceTest, OnlyARefusedOpenIsRetried)
{
    node->refusals = 2;
    EXPECT_EQ(device.Open(), HidDevice::OpenResult::Ok);
    EXPECT_EQ(node->opens, 3);
    EXPECT_EQ(clock.sleeps, (std::vector<int>{75, 75}));

    auto refused = std::make_shared<Node>();
    refused->refusals = 100;
    FakeDevice never(refused, clock);
    EXPECT_EQ(never.Open(), HidDevice::OpenResult::NoAccess);
    EXPECT_EQ(refused->opens, 5);

    auto gone = std::make_shared<Node>();
    gone->unopenable = true;
    FakeDevice unopenable(gone, clock);
    EXPECT_FALSE(unopenable.GetFeature(buffer.data(), kLength));
    EXPECT_EQ(gone->opens, 1);
    EXPECT_FALSE(unopenable.StoppedAnswering());
}

// After a re-plug folded into one burst the node keeps its name: only a fresh open reaches
// the new device.
TEST_F(NativeDeviceTest, AFailedTransferDropsTheHandle)
{
    ASSERT_TRUE(device.SetFeature(buffer.data(), kLength));
    node->failing = true;
    EXPECT_FALSE(device.GetFeature(buffer.data(), kLength));
    EXPECT_FALSE(device.StoppedAnswering()) << "an answered failure is no silence";
    EXPECT_EQ(node->handles_alive, 0);
    node->failing = false;
    EXPECT_TRUE(device.GetFeature(buffer.data(), kLength));
    EXPECT_EQ(node->opens, 2);
}

// Waits, boundedly, until nothing holds a handle of the node: a held transfer has come back
// and the watchdog has let go of what it held.
bool WaitUntilNoHandle(const Node& node)
{
    const auto giving_up = std::chrono::steady_clock::now() + kGivingUp;
    while (node.handles_alive > 0 && std::chrono::steady_clock::now() < giving_up) std::this_thread::sleep_for(1ms);
    return node.handles_alive == 0;
}

// A device that stops answering costs the caller the deadline: the call fails while the node
// still holds the transfer, the caller's buffer is left alone even when the system writes the
// reply later, and nothing more goes to the node until the held transfer has come back. Then
// a fresh open reaches it.
TEST_F(NativeDeviceTest, AnUnansweredTransferFailsAtTheDeadlineAndHoldsBackTheRest)
{
    FakeDevice impatient{node, clock, kUnansweredDeadline};
    node->hanging = true;
    node->answer.fill(0xEE);
    buffer.fill(0x11);
    EXPECT_FALSE(impatient.GetFeature(buffer.data(), kLength));
    EXPECT_EQ(node->answered, 0) << "the call waited for the node";
    EXPECT_TRUE(impatient.StoppedAnswering());

    // The held transfer may reach the node only after the call gave up on it.
    ASSERT_EQ(node->hung.get_future().wait_for(kGivingUp), std::future_status::ready);
    EXPECT_FALSE(impatient.SetFeature(buffer.data(), kLength));
    EXPECT_FALSE(impatient.GetFeature(buffer.data(), kLength));
    EXPECT_TRUE(impatient.StoppedAnswering());
    EXPECT_EQ(node->transfers, 1) << "a transfer reached a node that still held one";
    EXPECT_EQ(node->opens, 1);
    EXPECT_EQ(node->answered, 0);

    node->hanging = false;
    node->release.set_value();
    ASSERT_TRUE(WaitUntilNoHandle(*node)) << "the held transfer's handle was not closed";
    EXPECT_EQ(node->answered, 1);
    Buffer untouched;
    untouched.fill(0x11);
    EXPECT_EQ(buffer, untouched);

    // Answered at once, a transfer can still miss so short a deadline on a loaded machine; it
    // is then unanswered like any other, and those after it fail unsent until it is back.
    const auto giving_up = std::chrono::steady_clock::now() + kGivingUp;
    while (!impatient.GetFeature(buffer.data(), kLength)) {
        ASSERT_TRUE(impatient.StoppedAnswering()) << "failed, not unanswered";
        ASSERT_LT(std::chrono::steady_clock::now(), giving_up) << "never answered again";
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(buffer[0], 0xEE);
    EXPECT_FALSE(impatient.StoppedAnswering());
    // Every transfer since the held one came on a fresh open of its own (normally just one),
    // and none was opened for without being sent.
    EXPECT_EQ(node->opens, node->transfers.load());
    EXPECT_EQ(node->answered, node->transfers.load());
}

}  // namespace

// The hold is taken once and kept until let go; another program's hold is refused with its
// name, and tried anew on the next attempt.
TEST_F(NativeDeviceTest, HoldsOnceUntilLetGoAndNamesAnotherHolder)
{
    std::string holder;
    node->held_elsewhere = true;
    EXPECT_FALSE(device.TryHold(holder));
    EXPECT_EQ(holder, "lm-updater (pid 7)");
    node->held_elsewhere = false;
    EXPECT_TRUE(device.TryHold(holder));
    EXPECT_TRUE(device.TryHold(holder));
    EXPECT_EQ(device.holds, 2);
    device.ReleaseHold();
    node->held_elsewhere = true;
    EXPECT_FALSE(device.TryHold(holder));
    EXPECT_EQ(device.holds, 3);
}
