#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device/command.h"
#include "device/settings_memory.h"
#include "device/wire_operations.h"
#include "images/image_segments.h"
#include "images/stored_images.h"
#include "settings/backup_file.h"
#include "tests/kernel/kernel_meter.h"

// What the guests' tests check of the meter, from the meter's side: the state and the
// transfers the gadget leaves behind (kernel_meter.h). Shared by the Linux and the Windows
// guest. Each check says where it failed.
namespace meter_checks {

inline constexpr const char* kVersionAfter = "B1.35";
inline constexpr std::uint8_t kPageCode = 0x0C;  // model 11's page commit
inline constexpr std::size_t kBlockSize = 16;     // a flash block, one command
inline constexpr int kPages = static_cast<int>(VirtualMeter::kPageCount);

using Commit = std::pair<int, int>;  // page index, page code

struct MeterState {
    SettingsMemory settings{};
    Image flash{};
    std::vector<Commit> commits;
};

struct MeterTransfer {
    bool set = false;  // a SET_REPORT; else a GET_REPORT
    bool ok = false;
    Report bytes{};    // the command sent, or the reply
};

inline std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The file once it is there (the gadget renames it into place whole); empty after `wait`.
inline std::vector<std::uint8_t> AwaitFile(const std::filesystem::path& path, std::chrono::milliseconds wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!std::filesystem::exists(path) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return ReadBytes(path);
}

inline std::optional<MeterState> ParseMeterState(const std::vector<std::uint8_t>& bytes)
{
    if (bytes.size() < kernel_meter::kStateHeaderSize || (bytes.size() - kernel_meter::kStateHeaderSize) % 2 != 0)
        return std::nullopt;
    MeterState state;
    std::copy_n(bytes.begin(), state.settings.size(), state.settings.begin());
    std::copy_n(bytes.begin() + VirtualMeter::kSettingsSize, state.flash.size(), state.flash.begin());
    for (std::size_t at = kernel_meter::kStateHeaderSize; at < bytes.size(); at += 2)
        state.commits.emplace_back(bytes[at], bytes[at + 1]);
    return state;
}

inline std::optional<std::vector<MeterTransfer>> ParseTransfers(const std::vector<std::uint8_t>& bytes)
{
    if (bytes.size() % kernel_meter::kTransferRecordSize != 0) return std::nullopt;
    std::vector<MeterTransfer> transfers;
    for (auto at = bytes.begin(); at != bytes.end(); at += kernel_meter::kTransferRecordSize) {
        if (at[0] != kernel_meter::kSetRecord && at[0] != kernel_meter::kGetRecord) return std::nullopt;
        MeterTransfer transfer;
        transfer.set = at[0] == kernel_meter::kSetRecord;
        transfer.ok = at[1] == 1;
        std::copy_n(at + 2, kReportSize, transfer.bytes.begin());
        transfers.push_back(transfer);
    }
    return transfers;
}

// What the stored image of model 11 becomes in the meter's flash.
inline Image ExpectedFlash() { return RestoreImage(StoredImage3(), BoundariesForModel11()); }

// The settings as the gadget's meter (kernel_meter::kGuestMeters) comes.
inline SettingsMemory OriginalSettings(int meter = 0)
{
    SettingsMemory settings;
    const auto made = kernel_meter::MakeMeter(meter);  // held: Settings() refers into it
    std::copy(made->Settings().begin(), made->Settings().end(), settings.begin());
    return settings;
}

// `before` as a whole update leaves it: the new version text and marker 1, nothing else.
inline SettingsMemory UpdatedSettings(SettingsMemory before)
{
    const std::string version = kVersionAfter;
    std::copy(version.begin(), version.end(), before.begin() + ee::kVersionText);
    before[ee::kImageMarker] = ee::kMarkerComplete;
    return before;
}

// The commits of pages 0 to count-1 in order, each with model 11's page code.
inline std::vector<Commit> PageCommits(int count)
{
    std::vector<Commit> commits;
    for (int page = 0; page < count; ++page) commits.emplace_back(page, kPageCode);
    return commits;
}

inline std::string Hex(std::uint8_t value)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return {kDigits[value >> 4], kDigits[value & 15]};
}

inline ::testing::AssertionResult SettingsAre(const SettingsMemory& settings, const SettingsMemory& expected)
{
    const auto at = std::mismatch(expected.begin(), expected.end(), settings.begin());
    if (at.first == expected.end()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the settings differ first at address " << (at.first - expected.begin())
                                         << ": the meter holds " << Hex(*at.second) << ", expected "
                                         << Hex(*at.first);
}

// The first `pages` pages hold the image, the rest is still erased.
inline ::testing::AssertionResult FlashHolds(const Image& flash, int pages)
{
    const Image image = ExpectedFlash();
    const std::size_t written = static_cast<std::size_t>(pages) * VirtualMeter::kPageSize;
    int first_wrong_page = -1;
    int wrong_bytes = 0;
    for (std::size_t i = 0; i < flash.size(); ++i) {
        if (flash[i] == (i < written ? image[i] : 0xFF)) continue;
        if (first_wrong_page < 0) first_wrong_page = static_cast<int>(i / VirtualMeter::kPageSize);
        ++wrong_bytes;
    }
    if (first_wrong_page < 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "page " << first_wrong_page << " of the flash is not "
                                         << (first_wrong_page < pages ? "the image's" : "erased")
                                         << " (wrong bytes in all: " << wrong_bytes << ")";
}

// The meter after one whole update since it came as `before`: the image in every page, each
// committed once in order, and the settings as the update leaves them.
inline ::testing::AssertionResult UpdatedOnce(const MeterState& state, const SettingsMemory& before)
{
    if (auto flash = FlashHolds(state.flash, kPages); !flash) return flash;
    const auto expected = PageCommits(kPages);
    if (state.commits != expected) {
        const auto at = std::mismatch(state.commits.begin(), state.commits.end(), expected.begin(), expected.end());
        return ::testing::AssertionFailure() << state.commits.size() << " page commits, not " << kPages
                                             << " in order; the first out of place is number "
                                             << (at.first - state.commits.begin());
    }
    return SettingsAre(state.settings, UpdatedSettings(before));
}

// A backup file holds exactly `memory`: 64 lines of 32 hexadecimal digits.
inline ::testing::AssertionResult BackupHolds(const std::filesystem::path& file, const SettingsMemory& memory)
{
    const std::vector<std::uint8_t> bytes = ReadBytes(file);
    const std::string content(bytes.begin(), bytes.end());
    if (content == BackupFileContent(memory)) return ::testing::AssertionSuccess();
    const BackupFileReading reading = ReadBackupFileContent(content);
    if (!reading.ok)
        return ::testing::AssertionFailure() << file << " is no backup: line " << reading.line << ": " << reading.reason;
    return ::testing::AssertionFailure() << file << ": " << SettingsAre(reading.memory, memory).message();
}

// From here on the checks read the transfers: one command is its SET_REPORT and the
// GET_REPORTs after it, up to the next SET_REPORT.
struct MeterCommand {
    std::size_t transfer = 0;  // where its SET_REPORT is in the transfers
    Report sent{};
    int fetches = 0;
};

inline std::uint8_t OpcodeOf(const Report& sent) { return sent[report::kOpcode]; }
inline std::uint16_t AddressOf(const Report& sent)
{
    return static_cast<std::uint16_t>(sent[report::kArgHigh] << 8 | sent[report::kArgLow]);
}

// The fetches one program makes for a command on a meter that answers at once: the status,
// and for a read its read-back.
inline int FetchesOf(std::uint8_t opcode)
{
    switch (opcode) {
    case opcode::kReadEE:
    case opcode::kReadIdentity1:
    case opcode::kReadIdentity2:
    case opcode::kBattery:
    case opcode::kReadRegister:
    case opcode::kRegisterAccess:
        return 2;
    default:
        return 1;
    }
}

inline std::string Describe(const Report& sent)
{
    std::string text = "opcode " + std::to_string(OpcodeOf(sent)) + ", bytes 1..17";
    for (std::size_t i = 1; i < report::kOpcode; ++i) text += " " + Hex(sent[i]);
    return text;
}

// Fetches before the first command (none in a run that passes) are left out.
inline std::vector<MeterCommand> CommandsOf(const std::vector<MeterTransfer>& transfers)
{
    std::vector<MeterCommand> commands;
    for (std::size_t i = 0; i < transfers.size(); ++i) {
        if (transfers[i].set)
            commands.push_back({i, transfers[i].bytes, 0});
        else if (!commands.empty())
            ++commands.back().fetches;
    }
    return commands;
}

// Every transfer answered, and every command fetched as one program fetches it: a command of
// another program between a command and its fetches shows here.
inline ::testing::AssertionResult EveryCommandWhole(const std::vector<MeterTransfer>& transfers)
{
    for (std::size_t i = 0; i < transfers.size(); ++i) {
        if (!transfers[i].ok) return ::testing::AssertionFailure() << "transfer " << i << " failed on the meter";
    }
    if (!transfers.empty() && !transfers.front().set)
        return ::testing::AssertionFailure() << "the meter was fetched from before any command";
    for (const MeterCommand& command : CommandsOf(transfers)) {
        if (command.fetches != FetchesOf(OpcodeOf(command.sent)))
            return ::testing::AssertionFailure()
                   << "the command at transfer " << command.transfer << " (" << Describe(command.sent) << ") got "
                   << command.fetches << " fetches, not " << FetchesOf(OpcodeOf(command.sent));
    }
    return ::testing::AssertionSuccess();
}

// One command a program sends, by the bytes that matter for it.
struct ExpectedCommand {
    std::string what;
    std::uint8_t opcode = 0;
    std::vector<std::pair<std::size_t, std::uint8_t>> bytes;  // report byte, value

    bool Matches(const Report& sent) const
    {
        return OpcodeOf(sent) == opcode &&
               std::all_of(bytes.begin(), bytes.end(), [&](const auto& b) { return sent[b.first] == b.second; });
    }
};

inline ExpectedCommand SettingsRead(std::uint16_t address)
{
    return {"read of settings address " + std::to_string(address),
            opcode::kReadEE,
            {{report::kArgHigh, static_cast<std::uint8_t>(address >> 8)},
             {report::kArgLow, static_cast<std::uint8_t>(address)}}};
}

inline ExpectedCommand SettingsWrite(std::uint16_t address, std::uint8_t value)
{
    return {"write of " + Hex(value) + " to settings address " + std::to_string(address),
            opcode::kWriteEE,
            {{report::kArgHigh, static_cast<std::uint8_t>(address >> 8)},
             {report::kArgLow, static_cast<std::uint8_t>(address)},
             {report::kValue, value}}};
}

// The backup's reads: all 1024 settings bytes, from address 0 up.
inline std::vector<ExpectedCommand> WholeMemoryRead()
{
    std::vector<ExpectedCommand> commands;
    for (std::uint16_t address = 0; address < ee::kSize; ++address) commands.push_back(SettingsRead(address));
    return commands;
}

// The identity read: the hardware letter, then the identity bytes of both sets.
inline std::vector<ExpectedCommand> IdentityRead()
{
    std::vector<ExpectedCommand> commands{{"read of the hardware letter",
                                           opcode::kReadRegister,
                                           {{report::kArgHigh, static_cast<std::uint8_t>(reg::kHardwareLetter >> 8)},
                                            {report::kArgLow, static_cast<std::uint8_t>(reg::kHardwareLetter)}}}};
    for (const std::uint8_t index : kIdentityIndices1)
        commands.push_back({"read of identity byte " + std::to_string(index) + " of the first set",
                            opcode::kReadIdentity1,
                            {{report::kArgHigh, index}}});
    for (const std::uint8_t index : kIdentityIndices2)
        commands.push_back({"read of identity byte " + std::to_string(index) + " of the second set",
                            opcode::kReadIdentity2,
                            {{report::kArgHigh, index}}});
    return commands;
}

// What one program sends for a whole update of the guest's meter, from the backup's first
// read to marker 1: the identity is read again between the backup and the marker, so that the
// meter backed up is the one marked. Its version (B1.20) is above 1.16, so no calibration is
// written.
inline std::vector<ExpectedCommand> WholeUpdate()
{
    std::vector<ExpectedCommand> commands = WholeMemoryRead();
    const std::vector<ExpectedCommand> identity = IdentityRead();
    commands.insert(commands.end(), identity.begin(), identity.end());
    commands.push_back(SettingsWrite(ee::kImageMarker, ee::kMarkerUpdating));
    const Image image = ExpectedFlash();
    for (int page = 0; page < kPages; ++page) {
        for (std::size_t offset = 0; offset < VirtualMeter::kPageSize; offset += kBlockSize) {
            ExpectedCommand block{"block at " + std::to_string(offset) + " of page " + std::to_string(page),
                                  opcode::kWriteBlock,
                                  {{report::kArgHigh, static_cast<std::uint8_t>(offset)}}};
            for (std::size_t i = 0; i < kBlockSize; ++i)
                block.bytes.emplace_back(report::kBlockData + i, image[page * VirtualMeter::kPageSize + offset + i]);
            commands.push_back(std::move(block));
        }
        commands.push_back({"commit of page " + std::to_string(page),
                            opcode::kCommitPage,
                            {{report::kArgHigh, static_cast<std::uint8_t>(page)}, {report::kArgLow, kPageCode}}});
    }
    // The image set gives the checksum of a complete image: the meter is asked for it first.
    if (CompleteImageChecksum(3)) commands.push_back({"checksum query", opcode::kChecksum, {}});
    // The hundreds digit last, so a stamp cut short never reads below the meter's old version.
    const std::string version = kVersionAfter;
    for (const std::size_t i : {0, 2, 3, 4, 1})
        commands.push_back(SettingsWrite(static_cast<std::uint16_t>(ee::kVersionText + i),
                                         static_cast<std::uint8_t>(version[i])));
    commands.push_back(SettingsWrite(ee::kImageMarker, ee::kMarkerComplete));
    return commands;
}

// Whether `commands` from `first` on are `expected`, one after another.
inline ::testing::AssertionResult RunsAlone(const std::vector<MeterCommand>& commands, std::size_t first,
                                            const std::vector<ExpectedCommand>& expected, const char* what)
{
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (first + i >= commands.size())
            return ::testing::AssertionFailure() << what << " ends after " << i << " of its " << expected.size()
                                                 << " commands, at the last one the meter got";
        const MeterCommand& got = commands[first + i];
        if (!expected[i].Matches(got.sent))
            return ::testing::AssertionFailure()
                   << what << ": its command " << i << " should be the " << expected[i].what
                   << "; the meter got, at transfer " << got.transfer << ", " << Describe(got.sent);
    }
    return ::testing::AssertionSuccess();
}

// From the meter's side: exactly one update marked the meter, and every command from its
// backup's first read to its marker 1 is that update's own, in order, with nothing of
// another program in between.
inline ::testing::AssertionResult OneUpdateRanAlone(const std::vector<MeterTransfer>& transfers)
{
    const std::vector<MeterCommand> commands = CommandsOf(transfers);
    const ExpectedCommand marking = SettingsWrite(ee::kImageMarker, ee::kMarkerUpdating);
    std::vector<std::size_t> marks;
    for (std::size_t i = 0; i < commands.size(); ++i)
        if (marking.Matches(commands[i].sent)) marks.push_back(i);
    if (marks.size() != 1) return ::testing::AssertionFailure() << marks.size() << " updates marked the meter, not 1";
    const std::vector<ExpectedCommand> update = WholeUpdate();
    // The backup's reads and the identity read come before the marker.
    const std::size_t before_marker = ee::kSize + IdentityRead().size();
    if (marks[0] < before_marker)
        return ::testing::AssertionFailure() << "the marker 136 came after only " << marks[0] << " commands";
    return RunsAlone(commands, marks[0] - before_marker, update, "the update");
}

// From the meter's side: every read of settings address 0 begins a read of the whole
// memory that no other command interrupts. Gives how many there were.
inline ::testing::AssertionResult WholeMemoryReadsRanAlone(const std::vector<MeterTransfer>& transfers,
                                                           int& reads)
{
    const std::vector<MeterCommand> commands = CommandsOf(transfers);
    const ExpectedCommand first = SettingsRead(0);
    reads = 0;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (!first.Matches(commands[i].sent)) continue;
        ++reads;
        if (auto alone = RunsAlone(commands, i, WholeMemoryRead(), "a read of the whole memory"); !alone) return alone;
    }
    return ::testing::AssertionSuccess();
}

// After one program's whole update, from the meter's side: the image and the settings, every
// command whole, the update with nothing between its commands, and each backup that was
// claimed read whole and equal to the memory before.
inline void ExpectUpdatedOnceAlone(const MeterState& meter, const std::vector<MeterTransfer>& transfers,
                                   const SettingsMemory& before, const std::vector<std::filesystem::path>& backups)
{
    EXPECT_TRUE(UpdatedOnce(meter, before));
    EXPECT_TRUE(EveryCommandWhole(transfers));
    EXPECT_TRUE(OneUpdateRanAlone(transfers));
    int reads = 0;
    EXPECT_TRUE(WholeMemoryReadsRanAlone(transfers, reads));
    EXPECT_EQ(reads, static_cast<int>(backups.size()));
    for (const std::filesystem::path& file : backups) EXPECT_TRUE(BackupHolds(file, before));
}

}  // namespace meter_checks
