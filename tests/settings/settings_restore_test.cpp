// The restore against the virtual meter and a real folder: what it asks the meter, in which
// order, and what it keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/whole_file.h"
#include "device/command.h"
#include "device/settings_memory.h"
#include "settings/backup_file.h"
#include "settings/settings_restore.h"
#include "tests/settings/backup_folder_fixture.h"
#include "tests/support/read_file.h"

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;
// The commands the meter received as runs of one opcode: {opcode, how many in a row}.
using CommandRuns = std::vector<std::pair<std::uint8_t, std::size_t>>;

CommandRuns RunsOf(const VirtualMeter& meter)
{
    CommandRuns runs;
    for (const Report& command : meter.Commands()) {
        const std::uint8_t code = command[report::kOpcode];
        if (runs.empty() || runs.back().first != code) runs.push_back({code, 0});
        ++runs.back().second;
    }
    return runs;
}

constexpr std::size_t kWholeMemory = 1024;
const Lines kNoLines{};

struct SettingsRestoreTest;

struct RestoreCase {
    const char* name;
    std::function<void(SettingsRestoreTest&)> arrange;
    RestoreOutcome outcome;
    CommandRuns commands;
    bool backed_up;  // then the log holds the backup's lines, else `log`
    Lines log;
};

void PrintTo(const RestoreCase& c, std::ostream* os) { *os << c.name; }

// A backup of this meter from an earlier minute, two of whose bytes the meter no longer holds.
struct SettingsRestoreTest : BackupFolderTest, ::testing::WithParamInterface<RestoreCase> {
    VirtualMeter& filled = PlugFilledMeter();
    RestoreRequest request;

    SettingsMemory MeterMemory() const
    {
        SettingsMemory memory{};
        std::copy(filled.Settings().begin(), filled.Settings().end(), memory.begin());
        return memory;
    }

    SettingsRestoreTest()
    {
        request.memory = MeterMemory();
        request.memory[5] ^= 0xFF;
        request.memory[ee::kOptionAutoSave] ^= 0xFF;
        const fs::path file = documents / (kIdentity + std::string("_0850_161226.hex"));
        WriteWholeFile(file, BackupFileContent(request.memory));
        request.file = file.string();
        window.log.clear();
    }
};

// The memory the restore compares with the file is the memory its backup saves: it is read
// once before anything is written and once, to check, after the last write.
TEST_P(SettingsRestoreTest, ReadsTheMemoryOnceBeforeWritingAndBacksUpWhatItRead)
{
    const RestoreCase& c = GetParam();
    c.arrange(*this);
    const SettingsMemory before = MeterMemory();
    filled.ClearTransfers();

    const RestoreResult result = RestoreSettings(ctx, request);

    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(RunsOf(filled), c.commands);
    if (c.backed_up) {
        ASSERT_EQ(FilesInFolder(), 1u);
        EXPECT_EQ(ReadFile(ExpectedFile()), BackupFileContent(before));
        EXPECT_EQ(result.backup_file, ExpectedFile().string());
        EXPECT_EQ(window.log, (Lines{"Настройки прибора сохранены в", "папку \"Мои документы/lm12_01\"",
                                     BackupFolder().string()}));
    } else {
        EXPECT_FALSE(fs::exists(BackupFolder())) << "a backup was made";
        EXPECT_EQ(result.backup_file, "");
        EXPECT_EQ(window.log, c.log);
    }
    if (c.outcome == RestoreOutcome::Restored) {
        EXPECT_EQ(filled.Settings(), request.memory);
        EXPECT_TRUE(result.mismatches.empty());
    } else {
        EXPECT_EQ(filled.Settings(), before) << "written though not restored";
    }
}

// Before the first write the identity is read again: the hardware letter, then both sets.
#define IDENTITY_READ {opcode::kReadRegister, 1}, {opcode::kReadIdentity1, 11}, {opcode::kReadIdentity2, 5}

const RestoreCase kRestoreCases[] = {
    {"TwoBytesDiffer", [](SettingsRestoreTest&) {}, RestoreOutcome::Restored,
     {{opcode::kReadEE, kWholeMemory}, IDENTITY_READ, {opcode::kWriteEE, 2}, {opcode::kReadEE, kWholeMemory}}, true, {}},
    // Another meter at the same node since its poll: nothing saved, nothing written.
    {"AnotherMeterAnswers", [](SettingsRestoreTest& t) { t.filled.SetHardwareLetter('C'); }, RestoreOutcome::MeterChanged,
     {{opcode::kReadEE, kWholeMemory}, IDENTITY_READ}, false, kNoLines},
    {"DryRun", [](SettingsRestoreTest& t) { t.request.dry_run = true; }, RestoreOutcome::DryRun,
     {{opcode::kReadEE, kWholeMemory}}, false, kNoLines},
    {"Interrupted", [](SettingsRestoreTest& t) { t.filled.SetMarker(ee::kMarkerUpdating); },
     RestoreOutcome::Interrupted, {{opcode::kReadEE, kWholeMemory}}, false, kNoLines},
    {"OtherMeter",
     [](SettingsRestoreTest& t) {
         t.request.file = (t.documents / "B0000000000000000000000000000000000B1.20_0850_161226.hex").string();
     },
     RestoreOutcome::OtherMeter, {}, false, kNoLines},
    {"NoDocumentsFolder", [](SettingsRestoreTest& t) { t.window.documents_folder.clear(); },
     RestoreOutcome::BackupFailed, {{opcode::kReadEE, kWholeMemory}, IDENTITY_READ}, false,
     {"Не удалось сохранить настройки прибора", "нет папки документов"}},
    // The 500th read's command gets no answer: nothing more is read, nothing saved or written.
    {"AReadFails",
     [](SettingsRestoreTest& t) {
         t.filled.Faults().Queue(CommandFault{}, 499);
         t.filled.Faults().Queue(CommandFault{.failed_fetches = 3});
     },
     RestoreOutcome::ReadFailed, {{opcode::kReadEE, 500}}, false, {"Сбой чтения", "Ошибка протокола USB 21"}},
};
#undef IDENTITY_READ

INSTANTIATE_TEST_SUITE_P(Outcomes, SettingsRestoreTest, ::testing::ValuesIn(kRestoreCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
