#include "hid/transfer_watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Outcome = TransferWatchdog::Outcome;

// What a transfer that comes back gets: no loaded machine keeps one from coming back in time.
constexpr auto kAnsweredDeadline = std::chrono::minutes(10);
// What the test waits for a transfer that is held.
constexpr auto kShortDeadline = 30ms;
// How long a test waits for the worker to get somewhere before it gives up: not a deadline of
// the watchdog's, only a guard against a test that would otherwise hang.
constexpr auto kGivingUp = std::chrono::minutes(1);

// Waits, boundedly, until `done` holds.
bool WaitUntil(const std::function<bool()>& done)
{
    const auto giving_up = std::chrono::steady_clock::now() + kGivingUp;
    while (!done() && std::chrono::steady_clock::now() < giving_up) std::this_thread::sleep_for(1ms);
    return done();
}

// A transfer the system holds until the test lets go of it.
struct HeldTransfer {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();

    std::function<bool()> Transfer()
    {
        return [released = released] {
            released.wait();
            return true;
        };
    }
};

// Waits, boundedly, for the worker to come back from a transfer let go of.
bool WaitUntilFree(const TransferWatchdog& watchdog)
{
    return WaitUntil([&] { return !watchdog.Holding(); });
}

TEST(TransferWatchdog, ATransferThatComesBackInTimeGivesItsResult)
{
    TransferWatchdog watchdog(kAnsweredDeadline);
    EXPECT_EQ(watchdog.Run([] { return true; }), Outcome::Done);
    EXPECT_EQ(watchdog.Run([] { return false; }), Outcome::Failed);
    EXPECT_FALSE(watchdog.Holding());
}

// The caller gets the deadline, not the system's timeout; while the system still holds the
// transfer, nothing else is started; once it lets go, transfers run again.
TEST(TransferWatchdog, AHeldTransferBlocksNothingButLaterTransfers)
{
    TransferWatchdog watchdog(kShortDeadline);
    HeldTransfer held;
    EXPECT_EQ(watchdog.Run(held.Transfer()), Outcome::Unanswered);
    EXPECT_TRUE(watchdog.Holding());

    std::atomic<int> started{0};
    EXPECT_EQ(watchdog.Run([&] { return ++started > 0; }), Outcome::Unanswered);
    EXPECT_EQ(started, 0) << "a transfer was started while another was held";

    held.release.set_value();
    ASSERT_TRUE(WaitUntilFree(watchdog));
    // Even a transfer that returns at once can miss so short a deadline on a loaded machine;
    // it is then held like any other. Each one let run is run, once.
    int runs = 1;
    for (Outcome outcome; (outcome = watchdog.Run([&] { return ++started > 0; })) != Outcome::Done; ++runs) {
        ASSERT_EQ(outcome, Outcome::Unanswered);
        ASSERT_LT(runs, 1000) << "never came back in time";
        ASSERT_TRUE(WaitUntilFree(watchdog));
    }
    EXPECT_EQ(started, runs);
}

// The owner (a device object) may go while its transfer is held: that neither waits for
// the system nor leaks what the transfer holds, which goes once the system lets go.
TEST(TransferWatchdog, GoingWhileATransferIsHeldReleasesItsHoldingsLater)
{
    HeldTransfer held;
    auto node = std::make_shared<int>(7);
    const std::weak_ptr<int> watched = node;
    {
        TransferWatchdog watchdog(kShortDeadline);
        EXPECT_EQ(watchdog.Run([node = std::move(node), transfer = held.Transfer()] { return transfer() && *node == 7; }),
                  Outcome::Unanswered);
    }
    EXPECT_FALSE(watched.expired()) << "released before the system let go of the transfer";
    held.release.set_value();
    EXPECT_TRUE(WaitUntil([&] { return watched.expired(); }));
}

}  // namespace
