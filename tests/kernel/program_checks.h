#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "connection/status_poll.h"
#include "core/context.h"
#include "device/command.h"
#include "device/wire_operations.h"
#include "doubles/recording_window.h"
#include "hid/hid_device.h"
#include "tests/kernel/kernel_meter.h"

// What both guests check from the program's side, through their own transport (hidraw on
// Linux, Wine's HID stack on Windows): the same meter must give the same answers.
namespace program_checks {

inline bool Contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

inline std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) text += "  " + line + "\n";
    return text;
}

// A settings read of address 0x0105 by hand: the reply echoes the command in place, with the
// result in byte 1 and the report ID left as it was.
inline void ExpectRawReportsKeepTheirBytesInPlace(HidDevice& device)
{
    Report out{};
    out[1] = 0x01;
    out[2] = 0x05;
    out[3] = 0x77;
    out[report::kOpcode] = opcode::kReadEE;
    ASSERT_TRUE(device.SetFeature(out.data(), out.size()));
    Report in;
    in.fill(0xEE);
    in[0] = 0;
    ASSERT_TRUE(device.GetFeature(in.data(), in.size()));
    EXPECT_EQ(int{in[0]}, 0);
    EXPECT_EQ(int{in[1]}, int{kernel_meter::PatternByte(0x0105)});
    EXPECT_EQ(int{in[2]}, 0x05);
    EXPECT_EQ(int{in[3]}, 0x77);
    EXPECT_EQ(int{in[report::kStatus]}, 0) << "the meter still says busy";
}

inline bool IsPaceLine(const std::string& line)
{
    return line.starts_with("Прибор отвечает медленно: ") && line.ends_with(" мс на обмен");
}

// Poll ticks until a reading ends. A guest's meter may be slower than a tick's budget (Wine's
// HID stack in the emulated machine: 26 ms a transfer, about 100 transfers a reading), and its
// reading then spreads over ticks, with the pace told once per meter in the log: that line is
// printed and taken out, so that what is checked after is only what the meter did.
inline PollOutcome PollThrough(Context& ctx, RecordingWindow& window)
{
    for (int tick = 0; tick < 40; ++tick) {
        Timer1Timer(ctx);
        if (ctx.state.LastPoll != PollOutcome::Partial) break;
    }
    for (const std::string& line : window.log)
        if (IsPaceLine(line)) std::printf("the guest's meter: %s\n", line.c_str());
    std::erase_if(window.log, IsPaceLine);
    return ctx.state.LastPoll;
}

// Settings reads and writes, a register query and a poll, none of them retried.
inline void ExpectSettingsRegisterQueriesAndThePoll(Context& ctx, RecordingWindow& window)
{
    window.log.clear();

    std::uint8_t value = 0;
    ASSERT_TRUE(ReadEE(ctx, 300, value));
    EXPECT_EQ(value, kernel_meter::PatternByte(300));

    ASSERT_TRUE(WriteEE(ctx, 600, 0x5A));
    ASSERT_TRUE(ReadEE(ctx, 600, value));
    EXPECT_EQ(value, 0x5A);
    ASSERT_TRUE(WriteEE(ctx, 600, 0xFF));
    ASSERT_TRUE(ReadEE(ctx, 600, value));
    EXPECT_EQ(value, 0xFF);

    ASSERT_TRUE(ReadRegister(ctx, reg::kHardwareLetter, value));
    EXPECT_EQ(value, kernel_meter::kHardwareLetter - 'A');

    EXPECT_EQ(PollThrough(ctx, window), PollOutcome::Complete);
    EXPECT_EQ(window.status, std::string("Текущая версия прошивки ") + kernel_meter::kVersionBefore);
    EXPECT_TRUE(window.update_enabled);
    EXPECT_TRUE(window.log.empty()) << "no retry or failure expected:\n" << Joined(window.log);
}

}  // namespace program_checks
