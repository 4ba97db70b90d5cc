// The hold on a node is a flock of the node itself: a second holder, in another process or
// through another open of this one, is refused and named; the hold ends with its process.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "hid/node_hold.h"

namespace {

namespace fs = std::filesystem;

struct NodeHoldTest : ::testing::Test {
    fs::path node = fs::temp_directory_path() / ("lm-node-hold-" + std::to_string(getpid()));
    NodeHoldTest() { std::ofstream(node).put('\0'); }
    ~NodeHoldTest() override
    {
        std::error_code ignored;
        fs::remove(node, ignored);
    }
};

std::string OwnName()
{
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

TEST_F(NodeHoldTest, ASecondHolderIsRefusedAndToldWhoHoldsIt)
{
    NodeHolding first = HoldNode(node.string());
    ASSERT_NE(first.hold, nullptr);

    const NodeHolding second = HoldNode(node.string());
    EXPECT_EQ(second.hold, nullptr);
    EXPECT_TRUE(second.busy);
    EXPECT_EQ(second.holder, OwnName() + " (pid " + std::to_string(getpid()) + ")");

    first.hold.reset();
    EXPECT_NE(HoldNode(node.string()).hold, nullptr);
}

// Meanwhile the holder is named as it names itself, odd bytes and all: the faces escape it
// where they show it.
TEST_F(NodeHoldTest, TheHoldEndsWithItsProcessHoweverItEnds)
{
    const std::string name = "\x1B]0;x\x07\x1B[2K";
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        prctl(PR_SET_NAME, name.c_str());
        const NodeHolding held = HoldNode(node.string());
        const char c = held.hold ? 'h' : 'n';
        (void)!write(ready[1], &c, 1);
        pause();  // killed below, never letting go itself
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'h');
    const NodeHolding refused = HoldNode(node.string());
    EXPECT_TRUE(refused.busy);
    EXPECT_EQ(refused.holder, name + " (pid " + std::to_string(child) + ")");

    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_NE(HoldNode(node.string()).hold, nullptr);
}

TEST_F(NodeHoldTest, ANodeThatCannotBeOpenedIsNeitherHeldNorBusy)
{
    const NodeHolding gone = HoldNode((node.string() + ".gone"));
    EXPECT_EQ(gone.hold, nullptr);
    EXPECT_FALSE(gone.busy);
}

}  // namespace
