// The trace's text and the replayer's rules on their own: what a left-out byte plays back as,
// and the clear refusals of files that are not traces.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "trace/replay_backend.h"

namespace {

constexpr const char* kHeader = "lm-updater-trace 1 lm-updater-cli 0.1.0 blanked\ndevice 1 104d:2543 19\n";

// Builds a report in the layout of the trace lines: byte 1 is 0x03, byte 3 the one value a test
// varies, byte 18 the opcode, and the rest stay zero. Report(0x08, 0x14) gives 00 03 00 08, then
// fourteen zeros, then 14.
std::array<std::uint8_t, 19> Report(std::uint8_t byte3, std::uint8_t opcode)
{
    std::array<std::uint8_t, 19> r{};
    r[1] = 0x03;
    r[3] = byte3;
    r[18] = opcode;
    return r;
}

// Byte 3 is written in three ways: '..' in a sent report accepts any value, '==' in a fetched one
// plays back the byte just sent, and '..' in a fetched one plays back a byte that differs from it.
TEST(Replay, ALeftOutByteMatchesAnythingSentAndPlaysBackAsTheCopyItWasOrWasNot)
{
    // A calibration write, its copy that came back as sent, then one that did not.
    const std::string trace = std::string(kHeader) +
                              "0 > 00 03 00 .. 00 00 00 00 00 00 00 00 00 00 00 00 00 00 14\n"
                              "10 < 00 03 00 == 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
                              "20 < 00 03 00 .. 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 failed\n";
    std::string error;
    const auto backend = ReplayBackend::FromText(trace, error);
    ASSERT_TRUE(backend) << error;
    const std::vector<HidDeviceInfo> present = backend->ListPresent();
    // Must stop the test on failure, since present[0] is read next.
    ASSERT_EQ(present.size(), 1u);
    EXPECT_EQ(present[0].vendor_id, 0x104D);
    EXPECT_EQ(present[0].product_id, 0x2543);
    const auto device = backend->CreateDevice(present[0]);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->FeatureReportLength(), 19u);

    // 0x42 appears nowhere in the trace, so finding it in the reply shows that it was taken from
    // this send.
    const auto sent = Report(0x42, 0x14);
    EXPECT_TRUE(device->SetFeature(sent.data(), sent.size()));
    std::array<std::uint8_t, 19> reply{};
    EXPECT_TRUE(device->GetFeature(reply.data(), reply.size()));
    auto finished = sent;
    finished[18] = 0;
    EXPECT_EQ(reply, finished) << "the copy as sent, status 0";
    // A fetch recorded as failed still fills the buffer, which the next check relies on.
    EXPECT_FALSE(device->GetFeature(reply.data(), reply.size())) << "recorded as failed";
    // The differing byte is the sent one with all its bits flipped: 0x42 becomes 0xBD.
    EXPECT_EQ(reply[3], 0x42 ^ 0xFF) << "not the byte sent";
    EXPECT_EQ(backend->Error(), "");
    EXPECT_TRUE(backend->Finished());
}

TEST(Replay, KeptBytesMustMatchAndTheFirstDifferenceStopsThePlay)
{
    const std::string trace = std::string(kHeader) +
                              "0 > 00 03 00 07 00 00 00 00 00 00 00 00 00 00 00 00 00 00 14\n"
                              "10 < 00 03 00 07 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n";
    std::string error;
    const auto backend = ReplayBackend::FromText(trace, error);
    ASSERT_TRUE(backend) << error;
    const auto device = backend->CreateDevice(backend->ListPresent().at(0));
    // Only byte 3 differs from the recorded report, 08 against 07.
    const auto sent = Report(0x08, 0x14);
    EXPECT_FALSE(device->SetFeature(sent.data(), sent.size()));
    EXPECT_EQ(backend->Error(),
              "trace line 3: the program sent 00 03 00 08 00 00 00 00 00 00 00 00 00 00 00 00 00 00 14, "
              "the trace has 00 03 00 07 00 00 00 00 00 00 00 00 00 00 00 00 00 00 14");
    // Nothing plays after the difference, and the first error stays.
    std::array<std::uint8_t, 19> reply{};
    // The trace's next line is a fetch that would otherwise succeed, so this failure comes from
    // the earlier difference.
    EXPECT_FALSE(device->GetFeature(reply.data(), reply.size()));
    EXPECT_TRUE(backend->Error().starts_with("trace line 3: "));

    // A fetch where the trace has a report sent.
    const auto again = ReplayBackend::FromText(trace, error);
    // A new backend is needed because the first one stays stopped at its error.
    const auto other = again->CreateDevice(again->ListPresent().at(0));
    EXPECT_FALSE(other->GetFeature(reply.data(), reply.size()));
    EXPECT_EQ(again->Error(), "trace line 3: the program fetched a report where the trace has one sent");
}

TEST(Replay, TextsThatAreNotTracesAreRefusedWithTheirLine)
{
    struct Row {
        std::string text;
        std::string error;
    };
    const Row rows[] = {
        {"", "an empty file, not a trace"},
        {"hello\n", "line 1: not a trace of lm-updater (its first line begins with 'lm-updater-trace')"},
        {"lm-updater-trace 2 x 1\n", "line 1: trace format 2, this program reads format 1"},
        {"lm-updater-trace 1 x 1\n0 > 00 14\n", "line 2: a report before any device line"},
        {std::string(kHeader) + "# note\n0 > 00 zz\n", "line 4: 'zz' is not a byte (two hexadecimal digits)"},
        {std::string(kHeader) + "0 > 00 ==\n", "line 3: '==' is not a byte (two hexadecimal digits)"},
        {std::string(kHeader) + "-5 < 00\n", "line 3: a report line is 'MICROSECONDS > BYTES' or 'MICROSECONDS < BYTES'"},
        {std::string(kHeader) + "device 2 104d 19\n", "line 3: a device line is 'device NUMBER VENDOR:PRODUCT LENGTH'"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // Declared anew for each row, so a message from the row before cannot satisfy the
        // comparison.
        std::string error;
        EXPECT_FALSE(ReplayBackend::FromText(row.text, error));
        EXPECT_EQ(error, row.error);
    }
    // Carriage returns of a mailed file are no fault.
    std::string error;
    EXPECT_TRUE(ReplayBackend::FromText("lm-updater-trace 1 x 1\r\ndevice 1 104d:2543 19\r\n0 > 00 14\r\n", error)) << error;
}

}  // namespace
