#include "hid/transfer_watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Outcome = TransferWatchdog::Outcome;

constexpr auto kShortDeadline = 30ms;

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
    for (int i = 0; i < 5000 && watchdog.Holding(); ++i) std::this_thread::sleep_for(1ms);
    return !watchdog.Holding();
}

TEST(TransferWatchdog, ATransferThatComesBackInTimeGivesItsResult)
{
    TransferWatchdog watchdog(5s);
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
    EXPECT_EQ(watchdog.Run([&] { return ++started > 0; }), Outcome::Done);
    EXPECT_EQ(started, 1);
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
    for (int i = 0; i < 5000 && !watched.expired(); ++i) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(watched.expired());
}

}  // namespace
