// The history as the window's shell writes it: one line for each backup, update, restore and
// option change, what it began and ended with, and a history that cannot be written costing
// the operation nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "core/version.h"
#include "settings/backup_file.h"
#include "settings/history_log.h"
#include "settings/settings_restore.h"
#include "sim/meter_ids.h"
#include "sim/sim_backend.h"
#include "doubles/virtual_clock.h"
#include "sim/working_meter.h"
#include "tests/support/program.h"
#include "tests/support/update_invariants.h"

namespace {

namespace fs = std::filesystem;
using namespace invariants;

// One program and one simulated meter at a time, on virtual time. A test calls StartOn to get
// both, drives the shell, then reads back from disk the history the shell wrote.
struct ShellHistoryTest : ::testing::Test {
    VirtualClock clock;
    SimBackend backend;
    // Named after the running test, so two tests do not find each other's backups or history.
    fs::path documents = fs::temp_directory_path() /
                         (std::string("lm-shell-history-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Declared after the clock and the backend it is built on, so it is destroyed before them.
    std::unique_ptr<Program> a;
    std::shared_ptr<VirtualMeter> meter;
    // Zero until the first StartOn, which takes it to mean that there is no earlier meter to
    // unplug.
    SimBackend::Handle handle = 0;

    ShellHistoryTest()
    {
        fs::remove_all(documents);
        fs::create_directories(documents);
        // StartOn plugs and unplugs while there is no program, so the callback has to check for
        // one. An unplugging in the middle of an update does reach the shell.
        backend.OnNodeChange = [this] {
            if (a) a->shell.DeviceChangeNotice();
        };
    }
    ~ShellHistoryTest() override
    {
        // The callback captures this fixture, so it is cleared before the members go.
        backend.OnNodeChange = nullptr;
        // The overload with an error code does not throw on a file system error, which in a
        // destructor would end the whole test run.
        std::error_code ignored;
        fs::remove_all(documents, ignored);
    }

    // A model-11 meter on `version`, read by a fresh program.
    void StartOn(const std::string& version)
    {
        // The old program goes first, so it never sees its meter unplugged. That meter may be gone
        // already, since a test can unplug it, hence the check before unplugging.
        a.reset();
        if (handle != 0 && backend.IsPlugged(handle)) backend.Unplug(handle);
        WorkingMeterSetup setup;
        setup.version_text = version;
        // The product is cut to a byte, so address 100 gives 703, stored as 191. Neighbouring
        // addresses get different values, so a shifted byte would show.
        setup.low_settings = [](std::uint16_t address) { return static_cast<std::uint8_t>(address * 7 + 3); };
        meter = MakeWorkingMeter(setup);
        const UsbIds ids = UsbIdsOf(MeterIds::Lm11);
        handle = backend.Plug(ids.vendor_id, ids.product_id, meter);
        a = std::make_unique<Program>(backend, clock, documents.string());
        a->shell.Tick(TimerId::Timer1);
        // A failed ASSERT here leaves only this helper; the calling test runs on.
        ASSERT_EQ(a->state().LastPoll, PollOutcome::Complete);
    }

    // Clicks B1 and delivers ticks until the update ends. `after_click` runs once, with the update
    // already running and before the first of these ticks, which is where a test makes it fail.
    void RunUpdate(const std::function<void()>& after_click = {})
    {
        a->shell.Click(Shell::Control::B1);
        ASSERT_EQ(a->state().LastUpdate, UpdateOutcome::Running);
        if (after_click) after_click();
        // The tick goes to the timer that is enabled, because the shell drops a stopped timer's
        // tick and the loop would then never end.
        while (a->shell.UpdateRunning())
            a->shell.Tick(a->shell.TimerEnabled(TimerId::Timer2) ? TimerId::Timer2 : TimerId::Timer3);
    }

    fs::path HistoryPath() const { return documents / kBackupFolderName / kHistoryFileName; }
    // Reads the file anew at each call, so a count is of what is on disk at that moment. A line
    // that gives a warning fails the test.
    std::vector<JsonValue> Records() const
    {
        const HistoryReading reading = ReadHistory(HistoryPath());
        EXPECT_TRUE(reading.warnings.empty());
        return reading.records;
    }
};

// Brings a member to text so that one comparison serves strings, numbers, booleans and null. An
// absent key gives "<missing>", so it cannot pass for a null that was written.
std::string Text(const JsonValue& record, const char* key)
{
    const JsonValue* value = record.Member(key);
    if (value == nullptr) return "<missing>";
    return value->kind == JsonValue::Kind::Null ? "null" : value->kind == JsonValue::Kind::Bool ? (value->boolean ? "true" : "false") : value->text;
}

TEST_F(ShellHistoryTest, EachOperationOfTheWindowIsOneLine)
{
    StartOn("A1.16");
    const std::string identity = a->state().MeterIdentity;
    ASSERT_EQ(identity.size(), 33u);

    // An option box clicked on.
    a->face.checked[static_cast<std::size_t>(OptionBox::C1)] = true;
    // The click does not tick the box itself: the face's state is set first, and the record's "on"
    // follows it.
    a->shell.Click(Shell::Control::C1);

    // A backup dropped on the window, with one byte that differs, restored after the yes.
    Settings memory = meter->Settings();
    // Flipping a bit changes the byte whatever it holds. A file equal to the memory would end
    // without a question or a restore.
    memory[5] ^= 1;
    // The name has to carry this meter's identity, or the restore refuses the file as another
    // meter's.
    const fs::path dropped = documents / BackupFileName(a->state().MeterIdentity + a->state().VersionText, {2026, 1, 2, 3, 4});
    std::ofstream(dropped, std::ios::binary) << BackupOf(memory);
    a->face.answer = true;
    a->shell.FileDropped(dropped.string());

    // Set just before the click, so the time in the update's record is known exactly.
    clock.now = {2026, 12, 16, 10, 40, 17};
    RunUpdate();
    ASSERT_EQ(a->state().LastUpdate, UpdateOutcome::Succeeded);

    const std::vector<JsonValue> records = Records();
    ASSERT_EQ(records.size(), 3u);
    // The update comes last, so all three operations began on A1.16 with marker 1.
    for (const JsonValue& r : records) {
        EXPECT_EQ(Text(r, "program"), "window");
        EXPECT_EQ(Text(r, "program_version"), kProgramVersion);
        EXPECT_EQ(Text(r, "identity"), identity);
        EXPECT_EQ(Text(r, "model"), "ЛМ-11");
        EXPECT_EQ(Text(r, "result"), "succeeded");
        EXPECT_EQ(Text(r, "version_before"), "A1.16");
        EXPECT_EQ(Text(r, "marker_before"), "1");
    }
    EXPECT_EQ(Text(records[0], "operation"), "option");
    EXPECT_EQ(Text(records[0], "option"), "c1");
    EXPECT_EQ(Text(records[0], "on"), "true");
    EXPECT_EQ(Text(records[0], "version_after"), "A1.16");

    EXPECT_EQ(Text(records[1], "operation"), "restore");
    EXPECT_EQ(Text(records[1], "file"), dropped.string());
    EXPECT_TRUE(fs::exists(Text(records[1], "backup"))) << "the memory before the restore";

    const JsonValue& update = records[2];
    EXPECT_EQ(Text(update, "operation"), "update");
    EXPECT_EQ(Text(update, "time"), "2026-12-16T10:40:17");
    EXPECT_EQ(Text(update, "version_after"), "B1.35");
    EXPECT_EQ(Text(update, "marker_after"), "1");
    EXPECT_EQ(Text(update, "backup"), a->state().UpdateBackupFile);
    EXPECT_EQ(Text(update, "calibration_replaced"), "true");
    // Has to stop the test when empty, since the next line dereferences it.
    ASSERT_TRUE(a->state().WorkChecksumA) << "the built-in set sums its images";
    EXPECT_EQ(Text(update, "checksum_expected"), std::to_string(*a->state().WorkChecksumA));
    EXPECT_EQ(Text(update, "checksum"), Text(update, "checksum_expected"));
    EXPECT_GT(update.Member("duration_s")->number, 0) << "the update's waits, in virtual time";

    // The poll's reading of the boxes writes nothing, and so is no line.
    a->shell.Tick(TimerId::Timer1);
    EXPECT_EQ(Records().size(), 3u);
}

// An update that did not end well says how, and what it left in the meter as far as is known.
TEST_F(ShellHistoryTest, AFailedUpdateIsRecordedWithWhatItLeft)
{
    struct Row {
        const char* name;
        std::function<void(ShellHistoryTest&)> meanwhile;  // after the click
        const char* result;
        const char* version_after;
        const char* marker_after;
    };
    // Both rows expect the old version and marker 136 instead of a finished update's 1, even where
    // the meter is unplugged and can no longer be asked.
    const Row rows[] = {
        {"unplugged while streaming", [](ShellHistoryTest& t) { t.backend.Unplug(t.handle); }, "meter-gone", "B1.20", "136"},
        {"blocks refused", [](ShellHistoryTest& t) { t.meter->SetHanging(true); }, "unfinished", "B1.20", "136"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one folder, so without this the second row would find two records. On the
        // first row there is no file, which is no error.
        fs::remove(HistoryPath());
        // Also replaces the meter that the row before left unplugged or hanging.
        StartOn("B1.20");
        RunUpdate([&] { row.meanwhile(*this); });
        const std::vector<JsonValue> records = Records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(Text(records[0], "operation"), "update");
        EXPECT_EQ(Text(records[0], "result"), row.result);
        EXPECT_EQ(Text(records[0], "version_before"), "B1.20");
        EXPECT_EQ(Text(records[0], "version_after"), row.version_after);
        EXPECT_EQ(Text(records[0], "marker_after"), row.marker_after);
        EXPECT_EQ(Text(records[0], "checksum"), "null") << "the completion never queried it";
        EXPECT_TRUE(fs::exists(Text(records[0], "backup")));
    }

    // Closed in the middle: the question's yes stops the update, and that is its line.
    fs::remove(HistoryPath());
    StartOn("B1.20");
    a->shell.Click(Shell::Control::B1);
    // One tick puts the update under way but far from its end, so the close question has something
    // to stop.
    a->shell.Tick(TimerId::Timer2);
    a->face.answer = true;
    ASSERT_TRUE(a->shell.CloseRequested());
    // No tick follows the close, so the line must have been written by the time CloseRequested
    // returned.
    const std::vector<JsonValue> records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(Text(records[0], "result"), "unfinished");
    EXPECT_EQ(Text(records[0], "marker_after"), "136");
}

// The history is the folder's only casualty: the update, its backup and its log are as ever,
// with one line more that says the history was not written.
TEST_F(ShellHistoryTest, AnUnwritableHistoryCostsTheUpdateNothing)
{
    // A file cannot be opened at a path held by a folder, whatever rights the test runs with. The
    // backup folder around it stays usable.
    fs::create_directories(HistoryPath());  // a folder where the file should be
    StartOn("B1.20");
    RunUpdate();
    EXPECT_EQ(a->state().LastUpdate, UpdateOutcome::Succeeded);
    EXPECT_EQ(meter->Marker(), 1);
    EXPECT_TRUE(fs::is_regular_file(a->state().UpdateBackupFile));
    const auto failures = std::count_if(a->face.log.begin(), a->face.log.end(), [](const std::string& line) {
        return line.starts_with("Не удалось дописать историю прибора: ");
    });
    EXPECT_EQ(failures, 1);
    // Being the last line, it comes after the success message. Only its beginning is compared, as
    // the reason that follows depends on the system.
    EXPECT_TRUE(a->face.log.back().starts_with("Не удалось дописать историю прибора: " + HistoryPath().string() + ": "))
        << a->face.log.back();
    EXPECT_NE(std::find(a->face.log.begin(), a->face.log.end(), "Процесс завершен успешно !!"), a->face.log.end());
}

}  // namespace
