// The hold on a meter under Windows is a named mutex per interface path: another holder is
// refused, whatever the case of the path, and a holder that ended without letting go frees it.
#include <gtest/gtest.h>

#include <thread>

#include "hid/node_hold.h"

namespace {

const std::string kPath = "\\\\?\\hid#vid_ff4d&pid_f543#7&test&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
const std::string kPathOtherCase = "\\\\?\\HID#VID_FF4D&PID_F543#7&TEST&0&0000#{4D1E55B2-F16F-11CF-88CB-001111000030}";

// A mutex belongs to a thread: another program is another thread here.
NodeHolding HoldElsewhere(const std::string& path, bool keep_until_thread_ends = false)
{
    NodeHolding result;
    std::thread([&] {
        result = HoldNode(path);
        if (keep_until_thread_ends && result.hold) result.hold.release();  // never let go: abandoned
    }).join();
    return result;
}

TEST(NodeHoldWindows, AnotherHolderIsRefusedWhateverTheCaseOfThePath)
{
    NodeHolding held = HoldNode(kPath);
    ASSERT_NE(held.hold, nullptr);
    const NodeHolding other = HoldElsewhere(kPathOtherCase);
    EXPECT_EQ(other.hold, nullptr);
    EXPECT_TRUE(other.busy);
    held.hold.reset();
    NodeHolding later = HoldElsewhere(kPath);
    EXPECT_FALSE(later.busy);
}

TEST(NodeHoldWindows, AHolderThatEndedWithoutLettingGoFreesTheMeter)
{
    const std::string path = kPath + "-abandoned";
    ASSERT_NE(HoldElsewhere(path, true).busy, true);
    const NodeHolding after = HoldNode(path);
    EXPECT_NE(after.hold, nullptr);
}

}  // namespace
