#include "hid/udev_monitor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

namespace {

// No HID device can exist on a machine without USB or uhid, so these tests raise "change"
// events of the null memory device, which every Linux has, through its uevent file.
constexpr const char* kRaisableSubsystem = "mem";
constexpr const char* kUeventFile = "/sys/class/mem/null/uevent";

bool RaiseChangeEvents(int count)
{
    for (int i = 0; i < count; ++i) {
        std::ofstream uevent(kUeventFile);
        uevent << "change";
        uevent.close();
        if (!uevent) return false;
    }
    return true;
}

bool WaitReadable(int fd)
{
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, 5000) > 0;
}

bool Readable(int fd)
{
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, 0) > 0;
}

TEST(UdevMonitor, DescriptorIsNonBlockingAndDrainingNothingReturnsAtOnce)
{
    const std::unique_ptr<UdevMonitor> monitor = UdevMonitor::Create();
    if (monitor == nullptr) GTEST_SKIP() << "no udev monitor on this machine";
    const int fd = monitor->Descriptor();
    ASSERT_GE(fd, 0);
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_FALSE(monitor->DrainEvents());
}

// A burst is read whole in one call: the watched subsystem's events say yes, and the events
// the kernel source wakes for but filters out are read away and say no.
TEST(UdevMonitor, DrainsAWholeBurstAndTellsWatchedFromFiltered)
{
    const std::unique_ptr<UdevMonitor> watching = UdevMonitor::Create(kRaisableSubsystem);
    const std::unique_ptr<UdevMonitor> hidraw = UdevMonitor::Create();
    if (watching == nullptr || hidraw == nullptr) GTEST_SKIP() << "no udev monitor on this machine";
    if (!RaiseChangeEvents(5)) GTEST_SKIP() << "cannot raise uevents here";

    ASSERT_TRUE(WaitReadable(watching->Descriptor()));
    // udevd, where it runs, passes the events on one by one after its rules: let it finish.
    if (access("/run/udev/control", F_OK) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(watching->DrainEvents());
    EXPECT_FALSE(Readable(watching->Descriptor()));
    EXPECT_FALSE(watching->DrainEvents());

    // The udev source filters before sending, so it may never wake for them at all.
    if (WaitReadable(hidraw->Descriptor())) {
        EXPECT_FALSE(hidraw->DrainEvents());
    }
    EXPECT_FALSE(Readable(hidraw->Descriptor()));
}

}  // namespace
