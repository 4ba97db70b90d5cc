/*
 * Checks how bytes and floats are read from and written to the meter's settings memory, and how
 * its registers are queried, by the reports, transfers and pauses that result. A read sends its
 * command, polls it, then fetches once more to bring the answer into OutReport, where byte 1 holds
 * the value. A write needs no such fetch: its echo verifies it, and a pause follows. Failures come
 * back as false, so a caller must look at the result and not only at the value.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "device/command.h"
#include "device/settings_memory.h"
#include "tests/device/report_hex.h"
#include "tests/support/meter_fixture.h"

namespace {

using Kind = VirtualMeter::Transfer::Kind;

std::vector<Kind> Kinds(const VirtualMeter& meter)
{
    std::vector<Kind> kinds;
    for (const auto& t : meter.Transfers()) kinds.push_back(t.kind);
    return kinds;
}

std::vector<std::string> CommandsHex(const VirtualMeter& meter)
{
    std::vector<std::string> hex;
    for (const Report& r : meter.Commands()) hex.push_back(Hex(r));
    return hex;
}

class SettingsMemory : public ::testing::Test {
protected:
    SettingsMemory() { f.window.log.clear(); }  // without the attach line

    MeterFixture f;
    // Must be declared after f, which its initialiser uses, since members are initialised in order
    // of declaration. The meter is thus plugged in before the constructor's body clears the log.
    VirtualMeter& meter = f.PlugMeter(Model::Lm10);
};

TEST_F(SettingsMemory, ReadSendsTheAddressAndTakesTheReadBack)
{
    meter.SetSettingsByte(0x0123, 0x5A);
    std::uint8_t value = 0;

    EXPECT_TRUE(ReadEE(f.ctx, 0x0123, value));

    EXPECT_EQ(value, 0x5A);
    EXPECT_EQ(CommandsHex(meter),
              std::vector<std::string>{"00 01 23 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 15"});
    // The command's own poll, then the read-back into OutReport.
    EXPECT_EQ(Kinds(meter), (std::vector{Kind::Set, Kind::Get, Kind::Get}));
    // The address byte 01 stood here until the read-back replaced it.
    EXPECT_EQ(f.state.OutReport[1], 0x5A);
    EXPECT_TRUE(f.clock.sleeps.empty());
}

TEST_F(SettingsMemory, WriteIsVerifiedAndWaitsForTheCell)
{
    // In the report 1023 becomes 03 FF, 136 becomes 88, and opcode 20 stands last as 14.
    EXPECT_TRUE(WriteEE(f.ctx, 1023, 136));

    EXPECT_EQ(meter.Marker(), 136);
    EXPECT_EQ(CommandsHex(meter),
              std::vector<std::string>{"00 03 FF 88 00 00 00 00 00 00 00 00 00 00 00 00 00 00 14"});
    EXPECT_EQ(Kinds(meter), (std::vector{Kind::Set, Kind::Get}));
    EXPECT_EQ(f.clock.sleeps, std::vector<int>{5});
}

TEST_F(SettingsMemory, FailedWriteIsReportedAndStillWaits)
{
    // Four faults, because the write is sent up to four times and would succeed on a correct echo.
    // Byte 3 carries the value written.
    meter.Faults().Aim(20, {.corrupt_byte = 3}, 4);

    EXPECT_FALSE(WriteEE(f.ctx, 947, 1));

    EXPECT_EQ(f.window.messages, std::vector<std::string>{"Ошибка записи"});
    EXPECT_EQ(f.clock.sleeps, std::vector<int>{5});
}

TEST_F(SettingsMemory, RegisterQueryCarriesOpcodeAndArgument)
{
    // Makes register 0x0668 read 08, which differs from both argument bytes, 06 and 68.
    meter.SetVariantSwitch(true);
    std::uint8_t value = 0;

    EXPECT_TRUE(QueryByte(f.ctx, 29, 0x0668, value));

    EXPECT_EQ(value, 0x08);
    EXPECT_EQ(CommandsHex(meter),
              std::vector<std::string>{"00 06 68 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 1D"});
    EXPECT_EQ(Kinds(meter), (std::vector{Kind::Set, Kind::Get, Kind::Get}));
}

TEST_F(SettingsMemory, FloatWriteGoesHighByteFirst)
{
    // The top byte goes to 768 + 3 first, then the other three from 768 upward. Each is a write of
    // its own with its own pause.
    EXPECT_TRUE(WriteEEFloat(f.ctx, 768, 0.913));

    // 0.913 is 5E BA 69 3F from the lowest address up.
    EXPECT_EQ(CommandsHex(meter), (std::vector<std::string>{
                                      "00 03 03 3F 00 00 00 00 00 00 00 00 00 00 00 00 00 00 14",
                                      "00 03 00 5E 00 00 00 00 00 00 00 00 00 00 00 00 00 00 14",
                                      "00 03 01 BA 00 00 00 00 00 00 00 00 00 00 00 00 00 00 14",
                                      "00 03 02 69 00 00 00 00 00 00 00 00 00 00 00 00 00 00 14",
                                  }));
    EXPECT_EQ(f.clock.sleeps, (std::vector<int>{5, 5, 5, 5}));
    // The meter keeps 0.913 only to binary32 precision, so the comparison is with 0.913f.
    EXPECT_EQ(ReadEEFloat(f.ctx, 768), static_cast<double>(0.913f));
}

TEST_F(SettingsMemory, FloatWriteStopsAtTheFirstFailedByte)
{
    // The empty fault lets the first write through to 779, so the one aimed after it meets the
    // second, at 776.
    meter.Faults().Aim(20, {}, 1);
    meter.Faults().Aim(20, {.busy_answers = 3});  // the second byte's write fails

    EXPECT_FALSE(WriteEEFloat(f.ctx, 776, 1.0));

    EXPECT_EQ(meter.Commands().size(), 2u);
    EXPECT_EQ(f.window.log, std::vector<std::string>{"команда 20"});
    EXPECT_EQ(meter.SettingsByte(779), 0x3F);
    EXPECT_EQ(meter.SettingsByte(778), 0xFF);  // never written
}

// What a read gives when the command or its read-back fails.
struct FailedReadCase {
    const char* name;
    CommandFault fault;
    std::uint8_t value;  // kUntouched: the caller's value is left as it was
};
// Differs from the bytes the meter holds, 0x77 and 3, and from the first argument bytes sent, 02
// and 00, so a value taken from the wrong place shows.
constexpr std::uint8_t kUntouched = 0xAB;

void PrintTo(const FailedReadCase& c, std::ostream* os) { *os << c.name; }

class FailedRead : public ::testing::TestWithParam<FailedReadCase> {};

// A false result does not mean the value is unchanged: after three busy answers the command has
// failed, yet the read-back still brings the meter's byte and it is stored.
TEST_P(FailedRead, IsReportedAndTakesOnlyTheMetersByte)
{
    MeterFixture f;
    VirtualMeter& meter = f.PlugMeter(Model::Lm10);
    meter.SetSettingsByte(0x0205, 0x77);
    meter.SetHardwareLetter('D');  // register 0x0093 holds 3

    meter.Faults().Queue(GetParam().fault);
    std::uint8_t value = kUntouched;
    EXPECT_FALSE(ReadEE(f.ctx, 0x0205, value));
    EXPECT_EQ(value, GetParam().value);

    // A queued fault is spent on one command, so the query needs its own.
    meter.Faults().Queue(GetParam().fault);
    value = kUntouched;
    EXPECT_FALSE(QueryByte(f.ctx, 29, 0x0093, value));
    EXPECT_EQ(value, GetParam().value == kUntouched ? kUntouched : 3);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FailedRead,
    ::testing::Values(
        // The meter finished late: the read-back has its answer.
        FailedReadCase{"BusyTooLong", {.busy_answers = 3}, 0x77},
        // The command went well but its read-back did not arrive: OutReport still holds the
        // argument sent, which is no byte of the meter's.
        FailedReadCase{"ReadBackFails", {.failed_later_fetches = 3}, kUntouched},
        FailedReadCase{"NoFetchWorks", {.failed_fetches = 4}, kUntouched}),
    [](const auto& info) { return std::string(info.param.name); });

// With no current device SendCommand throws DeviceAbsent, but these four return false. The pause
// that follows a failed write on a plugged meter is left out here, and nothing is logged.
TEST(SettingsMemoryWithoutDevice, ReportsFailureAndLeavesTheValue)
{
    MeterFixture f;  // nothing plugged in
    std::uint8_t value = 0xAB;

    EXPECT_FALSE(ReadEE(f.ctx, 1023, value));
    EXPECT_FALSE(QueryByte(f.ctx, 29, 0x0093, value));
    EXPECT_EQ(value, 0xAB);
    EXPECT_FALSE(WriteEE(f.ctx, 1023, 1));
    EXPECT_FALSE(WriteEEFloat(f.ctx, 768, 1.0));
    EXPECT_TRUE(f.clock.sleeps.empty());
    EXPECT_TRUE(f.window.log.empty());
}

}  // namespace
