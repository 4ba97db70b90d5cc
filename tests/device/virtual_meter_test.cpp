/*
 * Feeds raw feature reports to the virtual meter and checks its replies, its memory and its fault
 * schedule, without SendCommand in between. A command carries its opcode in the last byte; the
 * reply echoes the rest, puts results over the first arguments and clears that last byte once the
 * command is finished. The tests also fix how odd lengths are treated, how blocks gather into a
 * flash page, and which fault a command meets first.
 */
#include <gtest/gtest.h>

#include <vector>

#include "device/command.h"
#include "sim/virtual_meter.h"
#include "tests/device/report_hex.h"

// The virtual meter itself: what other tests rely on it to do as the real one does.
namespace {

Report Command(std::uint8_t opcode, std::initializer_list<std::uint8_t> args = {})
{
    Report r{};
    std::size_t i = 1;
    // Arguments start after the report ID and are not counted: there is room for 17 before the
    // opcode's byte, and more than 18 would run past the report.
    for (const std::uint8_t a : args) r[i++] = a;
    r[report::kOpcode] = opcode;
    return r;
}

Report Exchange(VirtualMeter& meter, const Report& command)
{
    // The expectations here do not stop the test, so a failed fetch still returns the reply, zeros
    // where nothing was filled in.
    EXPECT_TRUE(meter.HandleSetFeature(command.data(), command.size()));
    Report reply{};
    EXPECT_TRUE(meter.HandleGetFeature(reply.data(), reply.size()));
    return reply;
}

TEST(VirtualMeter, ReplyEchoesTheCommandWithResultsAndStatus)
{
    VirtualMeter meter;
    meter.SetSettingsByte(0x0123, 0x5A);
    meter.SetBatteryRaw(0x1234);

    EXPECT_EQ(Hex(Exchange(meter, Command(21, {0x01, 0x23, 0x99, 0x44}))),
              "00 5A 23 99 44 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    // The raw value 0x1234 comes back high byte first over 20 01, while the third argument, 02, is
    // only echoed.
    EXPECT_EQ(Hex(Exchange(meter, Command(27, {0x20, 0x01, 0x02}))),
              "00 12 34 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
}

TEST(VirtualMeter, LengthsAsAUsbDevice)
{
    VirtualMeter meter;
    Report command = Command(20, {0x00, 0x05, 0x42});
    EXPECT_FALSE(meter.HandleSetFeature(command.data(), 18));  // no report ID in front
    command[0] = 1;
    EXPECT_FALSE(meter.HandleSetFeature(command.data(), 19));  // a report the meter lacks
    // Still erased: neither refused command stored its 0x42.
    EXPECT_EQ(meter.SettingsByte(5), 0xFF);
    command[0] = 0;
    ASSERT_TRUE(meter.HandleSetFeature(command.data(), 19));

    std::vector<std::uint8_t> wide(64, 0xEE);
    wide[0] = 0;
    // False does not mean an untouched buffer: the 19 bytes have been filled in and the remainder
    // keeps its EE.
    EXPECT_FALSE(meter.HandleGetFeature(wide.data(), wide.size()));  // 19 of 64 came back
    EXPECT_EQ(wide[3], 0x42);
    EXPECT_EQ(wide[report::kStatus], 0x00);
    EXPECT_EQ(wide[19], 0xEE);

    Report narrow{};
    narrow.fill(0xEE);
    narrow[0] = 0;
    // A short fetch succeeds, unlike a short send, and writes only the four bytes asked for.
    EXPECT_TRUE(meter.HandleGetFeature(narrow.data(), 4));
    EXPECT_EQ(Hex(narrow), "00 00 05 42 EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE");
}

TEST(VirtualMeter, StoresPagesFromBlocksAndCommits)
{
    VirtualMeter meter;
    Report block = Command(23, {0xF0});
    // The data fills bytes 2 to 17, just short of the opcode. From offset F0 these 16 bytes reach
    // FF, the end of the page.
    for (std::size_t i = 0; i < 16; ++i) block[2 + i] = static_cast<std::uint8_t>(i + 1);
    Exchange(meter, block);
    Exchange(meter, Command(22, {5, 0x2F}));
    Exchange(meter, Command(22, {6, 0x0C}));  // nothing written since: an erased page

    EXPECT_EQ(meter.Flash()[5 * 256 + 0xEF], 0xFF);
    EXPECT_EQ(meter.Flash()[5 * 256 + 0xF0], 1);
    EXPECT_EQ(meter.Flash()[5 * 256 + 0xFF], 16);
    EXPECT_EQ(meter.Flash()[6 * 256 + 0xF0], 0xFF);
    EXPECT_EQ(meter.Commits(), (std::vector<VirtualMeter::PageCommit>{{5, 0x2F}, {6, 0x0C}}));
}

TEST(VirtualMeter, AimedFaultsGoBeforeTheQueue)
{
    VirtualMeter meter;
    // Queued first, yet command 21 meets the fault aimed at its opcode. This one waits for the
    // next command, 20.
    meter.Faults().Queue({.busy_answers = 1});
    meter.Faults().Aim(21, {.failed_fetches = 1});

    Report reply{};
    ASSERT_TRUE(meter.HandleSetFeature(Command(21).data(), kReportSize));
    EXPECT_FALSE(meter.HandleGetFeature(reply.data(), kReportSize));
    EXPECT_TRUE(meter.HandleGetFeature(reply.data(), kReportSize));
    EXPECT_EQ(reply[report::kStatus], 0);

    ASSERT_TRUE(meter.HandleSetFeature(Command(20).data(), kReportSize));
    EXPECT_TRUE(meter.HandleGetFeature(reply.data(), kReportSize));
    EXPECT_EQ(reply[report::kStatus], 20);  // busy: the opcode is still there
    EXPECT_TRUE(meter.HandleGetFeature(reply.data(), kReportSize));
    EXPECT_EQ(reply[report::kStatus], 0);
    EXPECT_TRUE(meter.Faults().Empty());
}

}  // namespace
