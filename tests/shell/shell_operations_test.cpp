// The shell's operations as a face calls them: each returns its outcome, none starts while a
// question waits, and none writes to a meter that is no longer the one read.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/command.h"
#include "device/settings_memory.h"
#include "doubles/virtual_clock.h"
#include "settings/backup_file.h"
#include "shell/shell.h"
#include "sim/meter_ids.h"
#include "sim/sim_backend.h"
#include "sim/working_meter.h"
#include "tests/support/program.h"

namespace {

namespace fs = std::filesystem;

struct ShellOperationsTest : ::testing::Test {
    VirtualClock clock;
    SimBackend backend;
    fs::path documents = fs::temp_directory_path() / (std::string("lm-shell-ops-") +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::shared_ptr<VirtualMeter> meter = MakeWorkingMeter();
    SimBackend::Handle handle = 0;
    std::unique_ptr<Program> p;

    ShellOperationsTest()
    {
        fs::remove_all(documents);
        fs::create_directories(documents);
        backend.OnNodeChange = [this] {
            if (p) p->shell.DeviceChangeNotice();
        };
        const UsbIds ids = UsbIdsOf(MeterIds::Lm11);
        handle = backend.Plug(ids.vendor_id, ids.product_id, meter);
        p = std::make_unique<Program>(backend, clock, documents.string());
        p->shell.Poll();
    }
    ~ShellOperationsTest() override
    {
        backend.OnNodeChange = nullptr;
        p.reset();
        std::error_code ignored;
        fs::remove_all(documents, ignored);
    }

    // Writes of every kind the meter received: settings bytes and flash blocks.
    std::size_t Writes() const
    {
        return std::count_if(meter->Transfers().begin(), meter->Transfers().end(), [](const VirtualMeter::Transfer& t) {
            return t.kind == VirtualMeter::Transfer::Kind::Set &&
                   (t.bytes[report::kOpcode] == opcode::kWriteEE || t.bytes[report::kOpcode] == opcode::kWriteBlock);
        });
    }

    // A backup of the meter with one byte changed, named after it.
    std::string BackupToRestore()
    {
        VirtualMeter::SettingsMemory memory = meter->Settings();
        memory[5] ^= 1;
        SettingsMemory file_memory{};
        std::copy(memory.begin(), memory.end(), file_memory.begin());
        const fs::path file =
            documents / BackupFileName(p->state().MeterIdentity + p->state().VersionText, {2026, 1, 2, 3, 4});
        std::ofstream(file, std::ios::binary) << BackupFileContent(file_memory);
        return file.string();
    }

    bool Logged(const std::string& line) const
    {
        return std::find(p->face.log.begin(), p->face.log.end(), line) != p->face.log.end();
    }
};

TEST_F(ShellOperationsTest, EachOperationReturnsWhatHappened)
{
    const std::optional<MeterReading> reading = p->shell.Reading();
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->identity, p->state().MeterIdentity);
    EXPECT_EQ(reading->identity.size(), 33u) << "the letter and 32 hexadecimal digits, no version text";
    EXPECT_EQ(reading->version_text, p->state().VersionText);
    EXPECT_EQ(reading->image, ImageState::Complete);

    const BackupReport backup = p->shell.Backup();
    EXPECT_EQ(backup.refusal, Refusal::None);
    ASSERT_TRUE(backup.saved) << backup.reason;
    EXPECT_TRUE(fs::exists(fs::u8path(backup.file)));

    const bool was = reading->options[0];
    const OptionReport option = p->shell.SetOption(OptionBox::C1, !was);
    EXPECT_EQ(option.refusal, Refusal::None);
    EXPECT_TRUE(option.changed);
    EXPECT_FALSE(option.meter_changed);
    EXPECT_EQ(meter->Options().auto_save, was ? 0 : 1);
    EXPECT_FALSE(p->shell.SetOption(OptionBox::C1, !was).changed) << "set already";

    const ChecksumReport checksum = p->shell.Checksum();
    EXPECT_EQ(checksum.refusal, Refusal::None);
    EXPECT_TRUE(checksum.read);

    const UpdateReport started = p->shell.StartUpdate();
    EXPECT_EQ(started.refusal, Refusal::None);
    EXPECT_EQ(started.outcome, UpdateOutcome::Running);
    EXPECT_EQ(p->shell.Backup().refusal, Refusal::UpdateRunning) << "nothing but the update while it runs";
    while (p->shell.UpdateRunning())
        p->shell.Tick(p->shell.TimerEnabled(TimerId::Timer2) ? TimerId::Timer2 : TimerId::Timer3);
    const UpdateReport ended = p->shell.LastUpdate();
    EXPECT_EQ(ended.outcome, UpdateOutcome::Succeeded);
    EXPECT_EQ(ended.version_before, reading->version_text);
    EXPECT_FALSE(ended.version_after.empty());
    EXPECT_FALSE(ended.backup_file.empty());
}

// Whatever the user tries while the restore's question waits, nothing of it reaches the meter;
// the poll goes on meanwhile.
TEST_F(ShellOperationsTest, NothingStartsWhileAQuestionWaits)
{
    const struct {
        const char* what;
        std::function<void(Shell&)> attempt;
        const char* line;  // what the log says, where a click or a drop was refused
    } rows[] = {
        {"a click on B1", [](Shell& s) { s.Click(Shell::Control::B1); }, "Обновление не начато: сначала закройте открытое окно"},
        {"a click on C3", [](Shell& s) { s.Click(Shell::Control::C3); }, "Параметр не изменён: сначала закройте открытое окно"},
        {"a second drop", [](Shell& s) { s.FileDropped("x.hex"); }, "Восстановление не начато: сначала закройте открытое окно"},
        {"the update", [](Shell& s) { EXPECT_EQ(s.StartUpdate().refusal, Refusal::Asking); }, nullptr},
        {"a backup", [](Shell& s) { EXPECT_EQ(s.Backup().refusal, Refusal::Asking); }, nullptr},
        {"an option", [](Shell& s) { EXPECT_EQ(s.SetOption(OptionBox::C2, true).refusal, Refusal::Asking); }, nullptr},
        {"the checksum", [](Shell& s) { EXPECT_EQ(s.Checksum().refusal, Refusal::Asking); }, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string file = BackupToRestore();
        const bool c3 = p->face.OptionChecked(OptionBox::C3);
        std::uint32_t ticks_inside = 0;
        p->face.answer = false;
        p->face.while_asking = [&] {
            meter->ClearTransfers();
            if (row.attempt == nullptr) return;
            if (std::string(row.what) == "a click on C3") p->face.ShowOptionChecked(OptionBox::C3, !c3);  // the user's click
            row.attempt(p->shell);
            EXPECT_EQ(Writes(), 0u);
            const std::uint32_t before = p->state().PollTicks;
            p->shell.Tick(TimerId::Timer1);
            ticks_inside = p->state().PollTicks - before;
            EXPECT_EQ(Writes(), 0u);
        };
        p->shell.FileDropped(file);
        p->face.while_asking = nullptr;
        ASSERT_EQ(p->face.questions.size(), 1u);
        p->face.questions.clear();
        EXPECT_EQ(ticks_inside, 1u) << "the poll goes on";
        EXPECT_FALSE(p->shell.UpdateRunning());
        EXPECT_EQ(p->face.OptionChecked(OptionBox::C3), c3) << "a refused click leaves the box as the meter has it";
        if (row.line) {
            EXPECT_TRUE(Logged(row.line)) << row.line;
        }
        EXPECT_EQ(meter->Marker(), ee::kMarkerComplete);
        // Once answered, the operations run again.
        EXPECT_EQ(p->shell.Checksum().refusal, Refusal::None);
    }
}

// A meter swapped at the same node after its poll (the bench's "same socket, other meter"), or
// during a question: the first write would go to the other meter, so nothing is written.
TEST_F(ShellOperationsTest, AMeterThatIsNoLongerTheOneReadGetsNothing)
{
    const std::string file = BackupToRestore();
    const VirtualMeter::SettingsMemory settings = meter->Settings();
    meter->SetHardwareLetter('C');
    meter->ClearTransfers();

    const OptionReport option = p->shell.SetOption(OptionBox::C1, !p->face.OptionChecked(OptionBox::C1));
    EXPECT_TRUE(option.meter_changed);

    RestoreRequest request;
    const BackupFileLoad load = LoadBackupFile(fs::u8path(file));
    ASSERT_EQ(load.result, BackupFileLoad::Result::Ok);
    request.memory = load.reading.memory;
    request.file = file;
    EXPECT_EQ(p->shell.Restore(request).result.outcome, RestoreOutcome::MeterChanged);

    p->face.answer = true;
    p->shell.FileDropped(file);
    EXPECT_EQ(p->face.log.back(), "Восстановление не начато: прибор сменился или отключен");

    EXPECT_EQ(p->shell.StartUpdate().outcome, UpdateOutcome::MeterChanged);
    EXPECT_EQ(Writes(), 0u);
    EXPECT_EQ(meter->Settings(), settings);
    // Only the backup dropped is there: none made meanwhile is left under the other's name.
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(documents))
        if (entry.is_regular_file() && entry.path().extension() == ".hex") ++files;
    EXPECT_EQ(files, 1u);
}

// Setting a box from the program raises its handler once per change, as a user's click does
// (the poll's refresh relies on it and guards with OptionsLive); observed as the writes the
// meter receives.
TEST_F(ShellOperationsTest, ABoxSetByTheProgramRaisesItsHandlerOncePerChange)
{
    const struct {
        OptionBox box;
        std::vector<std::uint16_t> addresses;  // written per change, in order
    } rows[] = {
        {OptionBox::C1, {ee::kOptionAutoSave}},
        {OptionBox::C2, {ee::kOptionTurnSwapA, ee::kOptionTurnSwapB}},
        {OptionBox::C3, {ee::kOptionMenuSwap}},
    };
    const auto writes = [&] {
        std::vector<std::uint16_t> addresses;
        for (const Report& command : meter->Commands())
            if (command[report::kOpcode] == opcode::kWriteEE)
                addresses.push_back(static_cast<std::uint16_t>(command[report::kArgHigh] << 8 | command[report::kArgLow]));
        meter->ClearTransfers();
        return addresses;
    };
    WindowPort& window = p->shell.Window();
    for (const auto& row : rows) {
        SCOPED_TRACE(OptionName(row.box));
        const bool was = p->face.OptionChecked(row.box);
        meter->ClearTransfers();
        window.SetOptionChecked(row.box, !was);
        EXPECT_EQ(p->face.OptionChecked(row.box), !was);
        EXPECT_EQ(writes(), row.addresses);
        window.SetOptionChecked(row.box, !was);  // no change, no handler
        EXPECT_TRUE(writes().empty());
        window.SetOptionChecked(row.box, was);
        EXPECT_EQ(writes(), row.addresses);
    }
}

}  // namespace
