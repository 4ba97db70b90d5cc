// Bursts of udev events become one device-change notice each.
#include "app/hotplug_watcher.h"

#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

namespace {

// A monitor over a pipe: each byte written stands for one event.
class PipeMonitor final : public UdevMonitor {
public:
    bool events_are_hid = true;
    bool throws = false;
    int drains = 0;

    PipeMonitor()
    {
        if (pipe(fds_) != 0) throw std::runtime_error("pipe");
        fcntl(fds_[0], F_SETFL, O_NONBLOCK);
    }
    ~PipeMonitor() override
    {
        close(fds_[0]);
        close(fds_[1]);
    }
    int Descriptor() const override { return fds_[0]; }
    bool DrainEvents() override
    {
        ++drains;
        char buffer[64];
        while (read(fds_[0], buffer, sizeof buffer) > 0) {
        }
        if (throws) throw std::runtime_error("monitor broke");
        return events_are_hid;
    }
    void Raise() { EXPECT_EQ(write(fds_[1], "e", 1), 1); }

private:
    int fds_[2];
};

struct WatcherTest : ::testing::Test {
    // Far longer than the few events of a burst take to arrive here, even with the test's
    // process held off the processor on a loaded machine.
    static constexpr int kSettleMs = 1000;

    PipeMonitor* monitor = new PipeMonitor;
    int notices = 0;
    HotplugWatcher watcher{std::unique_ptr<UdevMonitor>(monitor), [this] { ++notices; }, kSettleMs};

    // Lets the event loop read what is pending, without waiting for the burst to settle.
    void Deliver()
    {
        const int before = monitor->drains;
        EXPECT_TRUE(QTest::qWaitFor([&] { return monitor->drains > before; }, 5000));
    }
    // Long enough for any pending notice to have come.
    void Settle() { QTest::qWait(kSettleMs * 2); }
};

TEST_F(WatcherTest, BurstOfHidEventsGivesOneNotice)
{
    for (int i = 0; i < 4; ++i) {
        monitor->Raise();
        Deliver();
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return notices > 0; }, 10000));
    Settle();
    EXPECT_EQ(notices, 1);

    monitor->Raise();  // the next plug is a burst of its own
    EXPECT_TRUE(QTest::qWaitFor([&] { return notices > 1; }, 10000));
    EXPECT_EQ(notices, 2);
}

TEST_F(WatcherTest, EventsOfOtherDevicesOrABrokenMonitorGiveNoNotice)
{
    monitor->events_are_hid = false;
    monitor->Raise();
    Deliver();
    Settle();
    EXPECT_EQ(notices, 0);

    monitor->throws = true;
    monitor->Raise();
    Deliver();
    monitor->Raise();  // no longer watched
    Settle();
    EXPECT_EQ(notices, 0);
    EXPECT_EQ(monitor->drains, 2);
}

}  // namespace
