/*
 * Runs SendCommand against a virtual meter that has been told which faults to show, and judges it
 * by the traces it leaves: transfers counted, pauses taken, log lines, message box and
 * LastTransferOk. A case table drives the retry rules; the faults must be queued before the
 * command, since the meter takes one for each SET_REPORT. Separate tests pin the bytes sent, the
 * exception raised without a current device, and the transfer length for different reported
 * lengths. The last test follows Button1Click from the flash contents to the number displayed.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "connection/diagnostic_button.h"
#include "device/command.h"
#include "device/settings_memory.h"
#include "tests/device/report_hex.h"
#include "tests/support/meter_fixture.h"

namespace {

using Kind = VirtualMeter::Transfer::Kind;
using Lines = std::vector<std::string>;

// Logged for each failed comparison of the echo, even the fourth, after which nothing is sent
// again. It must be defined before kExchangeCases, because both are filled at run time in order of
// definition.
const Lines kVerifyFailed{"Сбой записи", "Повтор записи"};

Lines Repeat(const Lines& lines, int times)
{
    Lines all;
    for (int i = 0; i < times; ++i) all.insert(all.end(), lines.begin(), lines.end());
    return all;
}

// The first list is taken by value, so appending leaves the shared kVerifyFailed as it was.
Lines Concat(Lines a, const Lines& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One meter behaviour and what SendCommand makes of it.
struct ExchangeCase {
    const char* name;
    std::uint8_t opcode;
    bool verify;
    // Sendings past the end of the list meet no fault: a single FailSend() spoils the first and
    // lets the retry through.
    std::vector<CommandFault> faults;  // one per SET_REPORT, in order
    bool result;
    std::size_t sends;
    std::size_t fetches;
    // Pauses in order: 10 before a failed send or fetch is retried and 10 after each busy answer,
    // including the one that ends the command. A failed comparison adds none.
    std::vector<int> sleeps;
    Lines log;
    bool box;
    // Tells of the transfers, not of the command: in this table only three failed fetches in a row
    // make it false.
    bool last_transfer_ok;
};

CommandFault FailSend() { return {.fail_send = true}; }
CommandFault FailFetches(int n) { return {.failed_fetches = n}; }
CommandFault Busy(int n) { return {.busy_answers = n}; }
// The default lies inside bytes 3 to 17, the compared range whose ends the table tests; a fault in
// byte 2 goes unnoticed.
CommandFault BadEcho(std::size_t byte = 9) { return {.corrupt_byte = byte}; }

// Busy answers and failed comparisons share one count, but end the command at different values: a
// busy answer at three, a failed comparison at four. One bad echo and two busy answers therefore
// end it as busy. Two busy answers and one bad echo also make three, yet allow another sending,
// and the box opens when that echo is bad too. Failed fetches are counted apart: two of them and
// then a busy answer still end well on the fourth fetch.
const ExchangeCase kExchangeCases[] = {
    {"FinishedAtOnce", 21, false, {}, true, 1, 1, {}, {}, false, true},
    {"FailedSendIsRetriedOnce", 21, false, {FailSend()}, true, 2, 1, {10},
     {"Повтор команды 21"}, false, true},
    // The polling goes on after a failed retry, but a command that never reached the meter is
    // not done, even though the meter still reports its previous command finished.
    {"SendFailingTwiceGoesOnPollingButFails", 21, false, {FailSend(), FailSend()}, false, 2, 1, {10},
     {"Повтор команды 21"}, false, true},
    {"OneFailedFetch", 21, false, {FailFetches(1)}, true, 1, 2, {10}, {}, false, true},
    {"TwoFailedFetches", 21, false, {FailFetches(2)}, true, 1, 3, {10, 10}, {"Сбой чтения"},
     false, true},
    {"ThreeFailedFetches", 21, false, {FailFetches(3)}, false, 1, 3, {10, 10},
     {"Сбой чтения", "Ошибка протокола USB 21"}, false, false},
    {"FetchRetriesStartAfreshAfterABusyAnswer", 21, false, {{.failed_fetches = 2, .busy_answers = 1}},
     true, 1, 4, {10, 10, 10}, {"Сбой чтения"}, false, true},
    {"TwoBusyAnswers", 21, false, {Busy(2)}, true, 1, 3, {10, 10}, {}, false, true},
    {"ThirdBusyAnswerEndsIt", 21, false, {Busy(3)}, false, 1, 3, {10, 10, 10}, {"команда 21"},
     false, true},
    {"VerifiedAtOnce", 20, true, {}, true, 1, 1, {}, {}, false, true},
    {"OneVerificationFailure", 20, true, {BadEcho()}, true, 2, 2, {}, kVerifyFailed, false, true},
    {"ThreeVerificationFailures", 20, true, {BadEcho(), BadEcho(), BadEcho()}, true, 4, 4, {},
     Repeat(kVerifyFailed, 3), false, true},
    {"FourthVerificationFailureOpensTheBox", 20, true,
     {BadEcho(), BadEcho(), BadEcho(), BadEcho()}, false, 4, 4, {}, Repeat(kVerifyFailed, 4),
     true, true},
    {"VerificationFailureThenTwoBusyAnswers", 20, true, {BadEcho(), Busy(2)}, false, 2, 3,
     {10, 10}, Concat(kVerifyFailed, {"команда 20"}), false, true},
    {"TwoBusyAnswersThenTwoVerificationFailures", 20, true,
     {{.busy_answers = 2, .corrupt_byte = 9}, BadEcho()}, false, 2, 4, {10, 10},
     Repeat(kVerifyFailed, 2), true, true},
    {"ByteTwoIsNotCompared", 23, true, {BadEcho(2)}, true, 1, 1, {}, {}, false, true},
    {"ByteThreeIsCompared", 23, true, {BadEcho(3)}, true, 2, 2, {}, kVerifyFailed, false, true},
    {"ByteSeventeenIsCompared", 23, true, {BadEcho(17)}, true, 2, 2, {}, kVerifyFailed, false,
     true},
    {"EchoIsIgnoredWithoutVerify", 21, false, {BadEcho()}, true, 1, 1, {}, {}, false, true},
};

// GoogleTest finds this through the argument's namespace and prints the name in place of the raw
// bytes of the case.
void PrintTo(const ExchangeCase& c, std::ostream* os) { *os << c.name; }

class CommandExchange : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(CommandExchange, FollowsTheMeter)
{
    const ExchangeCase& c = GetParam();
    MeterFixture f;
    VirtualMeter& meter = f.PlugMeter(Model::Lm10);
    // Plugging the meter in logs a line of its own, which would otherwise stand before the
    // expected ones.
    f.window.log.clear();
    for (const CommandFault& fault : c.faults) meter.Faults().Queue(fault);
    f.state.OutReport[1] = 0x01;
    f.state.OutReport[2] = 0x23;
    f.state.OutReport[3] = 0x5A;

    EXPECT_EQ(SendCommand(f.ctx, c.opcode, c.verify), c.result);

    EXPECT_EQ(meter.CountTransfers(Kind::Set), c.sends);
    EXPECT_EQ(meter.CountTransfers(Kind::Get), c.fetches);
    EXPECT_EQ(f.clock.sleeps, c.sleeps);
    EXPECT_EQ(f.window.log, c.log);
    EXPECT_EQ(f.window.messages, c.box ? Lines{"Ошибка записи"} : Lines{});
    EXPECT_EQ(f.state.LastTransferOk, c.last_transfer_ok);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, CommandExchange, ::testing::ValuesIn(kExchangeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CommandExchangeReport, SetsOnlyReportIdAndOpcode)
{
    MeterFixture f;
    VirtualMeter& meter = f.PlugMeter(Model::Lm10);
    // Byte i holds 0x40 + i, so a byte moved or overwritten shows. Byte 0 goes from 40 to 00 and
    // byte 18 from 52 to 17, which is opcode 23 in hex; the rest stay.
    for (std::size_t i = 0; i < kReportSize; ++i) f.state.OutReport[i] = static_cast<std::uint8_t>(0x40 + i);

    ASSERT_TRUE(SendCommand(f.ctx, 23, true));

    ASSERT_EQ(meter.Commands().size(), 1u);
    EXPECT_EQ(Hex(meter.Commands()[0]),
              "00 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 51 17");
    // OutReport is still what was sent: the reply fetched by the poll is not copied into it.
    EXPECT_EQ(Hex(f.state.OutReport), Hex(meter.Commands()[0]));
}

TEST(CommandExchangeReport, ThrowsDeviceAbsentBeforeSendingAnything)
{
    MeterFixture f;
    VirtualMeter& meter = f.PlugMeter(Model::Lm10);
    f.state.CurrentDevice = nullptr;  // still plugged: the meter would see any transfer

    EXPECT_THROW(SendCommand(f.ctx, 20, true), DeviceAbsent);
    EXPECT_THROW(Button1Click(f.ctx), DeviceAbsent);

    EXPECT_TRUE(meter.Transfers().empty());
    EXPECT_TRUE(f.clock.sleeps.empty());
    EXPECT_EQ(f.window.diagnostic, "");
}

// Whatever length a meter reports, no transfer goes past the 19-byte reports.
struct LengthCase {
    std::size_t reported;
    std::size_t passed;
    bool exchange_works;
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << "reported " << c.reported; }

class ReportedLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(ReportedLength, NeverPassesMoreThanTheReport)
{
    const LengthCase c = GetParam();
    MeterFixture f;
    VirtualMeter& meter = f.PlugMeter(Model::Lm10);
    meter.SetReportedFeatureLength(c.reported);
    f.state.OutReport[1] = 0x00;
    f.state.OutReport[2] = 0x10;
    f.state.OutReport[3] = 0x77;

    EXPECT_EQ(SendCommand(f.ctx, 20, true), c.exchange_works);
    std::uint8_t value = 0;
    // Adds the transfers of a read to those checked below. Its result is ignored because the
    // 9-byte case has no working exchange.
    ReadEE(f.ctx, 0x0010, value);

    // With no transfers the loop would pass without checking anything.
    ASSERT_FALSE(meter.Transfers().empty());
    for (const VirtualMeter::Transfer& t : meter.Transfers()) EXPECT_EQ(t.length, c.passed);
}

INSTANTIATE_TEST_SUITE_P(Lengths, ReportedLength,
                         ::testing::Values(LengthCase{19, 19, true}, LengthCase{64, 19, true},
                                           // unknown: the meters' own length
                                           LengthCase{0, 19, true},
                                           // the meter stalls a short report; handled, logged
                                           LengthCase{9, 9, false}),
                         [](const auto& info) { return "Reported" + std::to_string(info.param.reported); });

TEST(Button1Click, ShowsTheMetersChecksum)
{
    MeterFixture f;
    VirtualMeter& meter = f.PlugMeter(Model::Lm10);
    // Bytes summing to 0x123456 = 1193046, so each of the three result bytes differs.
    Image flash{};
    // 4678 bytes of 255 give 1192890, and the last byte of the image adds the missing 156, so a
    // sum that stops short of the end comes out wrong.
    for (std::size_t i = 0; i < 4678; ++i) flash[i] = 0xFF;
    flash[kImageSize - 1] = 156;
    meter.SetFlash(flash);
    // Confirms the arithmetic above before Button1Click is judged by it.
    ASSERT_EQ(meter.Checksum(), 0x123456u);

    Button1Click(f.ctx);

    EXPECT_EQ(f.window.diagnostic, "1193046");
    ASSERT_EQ(meter.Commands().size(), 1u);
    EXPECT_EQ(meter.Commands()[0][report::kOpcode], 25);
    EXPECT_EQ(f.clock.sleeps, std::vector<int>{10});
}

}  // namespace
