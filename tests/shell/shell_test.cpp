// The shell as every face drives it: the timers' rules, the close question, the outcomes, and
// the hold that keeps two programs off one meter at the same time.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "connection/form_create.h"
#include "device/command.h"
#include "images/images_in_use.h"
#include "settings/backup_file.h"
#include "shell/shell.h"
#include "sim/meter_ids.h"
#include "sim/sim_backend.h"
#include "sim/working_meter.h"
#include "tests/support/image_set_folder.h"
#include "tests/support/read_file.h"
#include "tests/support/program.h"
#include "tests/support/update_invariants.h"
#include "doubles/virtual_clock.h"

namespace {

namespace fs = std::filesystem;
using namespace invariants;

constexpr const char* kBusy = "Прибор занят другой программой";

// Whether the program's next poll tick reads the meter in full.
bool Polled(Program& p)
{
    p.shell.Tick(TimerId::Timer1);
    return p.state().LastPoll == PollOutcome::Complete;
}

struct ShellTest : ::testing::Test {
    VirtualClock clock;
    SimBackend backend;
    fs::path documents = fs::temp_directory_path() /
                         (std::string("lm-shell-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::unique_ptr<Program> a;
    std::unique_ptr<Program> b;
    std::shared_ptr<VirtualMeter> meter;
    SimBackend::Handle handle = 0;

    ShellTest()
    {
        fs::remove_all(documents);
        backend.OnNodeChange = [this] {
            for (Program* p : {a.get(), b.get()})
                if (p) p->shell.DeviceChangeNotice();
        };
    }
    ~ShellTest() override
    {
        backend.OnNodeChange = nullptr;
        std::error_code ignored;
        fs::remove_all(documents, ignored);
    }

    void PlugMeter(const std::string& version = "B1.20")
    {
        WorkingMeterSetup setup;
        setup.version_text = version;
        setup.low_settings = [](std::uint16_t address) { return static_cast<std::uint8_t>(address * 7 + 3); };
        meter = MakeWorkingMeter(setup);
        const UsbIds ids = UsbIdsOf(MeterIds::Lm11);
        handle = backend.Plug(ids.vendor_id, ids.product_id, meter);
    }

    std::unique_ptr<Program> Start() { return std::make_unique<Program>(backend, clock, documents.string()); }

    // Delivers the update's ticks to `p` until it ends; `between` runs after every tick.
    static void RunUpdate(Program& p, const std::function<void()>& between = {})
    {
        while (p.shell.UpdateRunning()) {
            p.shell.Tick(p.shell.TimerEnabled(TimerId::Timer2) ? TimerId::Timer2 : TimerId::Timer3);
            if (between) between();
        }
    }
};

TEST_F(ShellTest, StartUpAndTheTimersRulesAreTheToolkits)
{
    a = Start();
    EXPECT_EQ(a->face.ended_programs, ProgramsEndedAtStartup());
    EXPECT_EQ(a->face.caption, StartupCaption());
    EXPECT_EQ(a->face.timer_calls, (std::vector<std::string>{"start Timer1 1000"}));

    // Enabling a running timer changes nothing; a stopped timer's late tick is dropped.
    WindowPort& window = a->shell.Window();
    window.SetTimerEnabled(TimerId::Timer1, true);
    window.SetTimerEnabled(TimerId::Timer1, false);
    window.SetTimerEnabled(TimerId::Timer1, false);
    window.SetTimerEnabled(TimerId::Timer2, true);
    EXPECT_EQ(a->face.timer_calls,
              (std::vector<std::string>{"start Timer1 1000", "stop Timer1", "start Timer2 2"}));
    const std::uint32_t ticks = a->state().PollTicks;
    a->shell.Tick(TimerId::Timer1);
    EXPECT_EQ(a->state().PollTicks, ticks);
    EXPECT_TRUE(a->face.status.empty());
}

// As a window starts: the set found in the user's folder, named in the first log line, is the
// one the update writes; a set found there but refused leaves the built-in one, and says why.
TEST_F(ShellTest, TheImageSetFoundInTheUserFolderIsTheOneWritten)
{
    ImageSetFolder owner("lm-shell-set");
    const fs::path absent = owner.folder.string() + "-absent";
    PlugMeter();
    const ImageSetChoice found = ChooseImageSet(std::nullopt, {absent, owner.folder});
    a = std::make_unique<Program>(backend, clock, documents.string(), &found);
    ASSERT_FALSE(a->face.log.empty());
    EXPECT_EQ(a->face.log[0], "Образы прошивки: из папки " + owner.folder.string());
    ASSERT_TRUE(Polled(*a));
    a->shell.Click(Shell::Control::B1);
    RunUpdate(*a);
    EXPECT_EQ(a->state().LastUpdate, UpdateOutcome::Succeeded);
    EXPECT_EQ(meter->Flash(), owner.sending[2]);
    a.reset();

    owner.stored[2][0] ^= 0xFF;  // the file no longer matches its sum
    WriteWholeFile(owner.File(2), std::string(owner.stored[2].begin(), owner.stored[2].end()));
    const ImageSetChoice refused = ChooseImageSet(std::nullopt, {owner.folder});
    a = std::make_unique<Program>(backend, clock, documents.string(), &refused);
    ASSERT_GE(a->face.log.size(), 2u);
    EXPECT_EQ(a->face.log[0], "Образы прошивки: встроенные в программу (демонстрационные, не прошивка прибора)");
    EXPECT_TRUE(a->face.log[1].starts_with("Образы прошивки из папки " + owner.folder.string() + " не приняты: ")) << a->face.log[1];
    EXPECT_TRUE(a->face.log[1].find("third.bin: SHA-256 is ") != std::string::npos) << a->face.log[1];
    ASSERT_TRUE(Polled(*a));
    a->shell.Click(Shell::Control::B1);
    RunUpdate(*a);
    EXPECT_EQ(a->state().LastUpdate, UpdateOutcome::Succeeded);
    EXPECT_EQ(meter->Flash(), ExpectedFlash(kModel11)) << "the built-in set";
}

// The poll of a second program while the first updates sends nothing, and neither does its
// click; after the update it reads the meter anew. From the meter's side: the whole image,
// one success, the backup equal to the memory as it was.
TEST_F(ShellTest, TwoProgramsOnOneMeterNeverInterleave)
{
    PlugMeter();
    a = Start();
    b = Start();
    ASSERT_TRUE(Polled(*a));
    ASSERT_TRUE(Polled(*b));
    const Settings before = meter->Settings();

    a->shell.Click(Shell::Control::B1);
    ASSERT_EQ(a->state().LastUpdate, UpdateOutcome::Running);
    EXPECT_TRUE(a->shell.HoldsMeter());

    const auto sends_nothing = [&](const std::function<void()>& action) {
        const std::size_t transfers = meter->Transfers().size();
        action();
        return meter->Transfers().size() == transfers;
    };
    EXPECT_TRUE(sends_nothing([&] { b->shell.Tick(TimerId::Timer1); }));
    EXPECT_EQ(b->state().LastPoll, PollOutcome::Busy);
    EXPECT_EQ(b->face.status, kBusy);
    EXPECT_FALSE(b->face.update_enabled);
    EXPECT_FALSE(b->face.options_enabled);

    EXPECT_TRUE(sends_nothing([&] { b->shell.Click(Shell::Control::B1); }));
    EXPECT_EQ(b->state().LastUpdate, UpdateOutcome::NotStarted);
    b->face.checked[0] = true;  // the user ticks C1
    EXPECT_TRUE(sends_nothing([&] { b->shell.Click(Shell::Control::C1); }));
    EXPECT_FALSE(b->face.checked[0]);  // back to what the meter holds

    int tick = 0;
    RunUpdate(*a, [&] {
        if (++tick % 100 == 0) {
            EXPECT_TRUE(sends_nothing([&] { b->shell.Tick(TimerId::Timer1); }));
        }
    });
    EXPECT_EQ(a->state().LastUpdate, UpdateOutcome::Succeeded);
    EXPECT_FALSE(a->shell.HoldsMeter());
    EXPECT_EQ(std::count(b->face.log.begin(), b->face.log.end(), kBusy), 1) << "told once";
    EXPECT_TRUE(Contains(b->face.log, "Обновление не начато: прибор занят другой программой"));
    EXPECT_TRUE(Contains(b->face.log, "Параметр не изменён: прибор занят другой программой"));

    EXPECT_EQ(meter->Flash(), ExpectedFlash(kModel11));
    EXPECT_EQ(meter->Marker(), 1);
    EXPECT_EQ(std::count(a->face.log.begin(), a->face.log.end(), kSuccess), 1);
    Violations v;
    const auto backups = BackupFiles(documents / "lm12_01", v);
    EXPECT_TRUE(v.empty());
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(backups.begin()->second, BackupOf(before));

    // Free again: the next tick reads it in full, and only then is B1 on.
    EXPECT_TRUE(Polled(*b));
    EXPECT_TRUE(b->face.update_enabled);
    EXPECT_EQ(b->face.status, "Текущая версия прошивки B1.35");
}

TEST_F(ShellTest, AnotherProgramsHoldIsToldOnceAndTheMeterIsReadAgainAfterIt)
{
    PlugMeter();
    a = Start();
    ASSERT_TRUE(Polled(*a));
    ASSERT_TRUE(a->face.update_enabled);

    backend.HoldFromOutside(handle, "lm-updater-cli (pid 42)");
    meter->ClearTransfers();
    for (int i = 0; i < 3; ++i) a->shell.Tick(TimerId::Timer1);
    EXPECT_EQ(a->shell.Backup().refusal, Refusal::Busy);
    EXPECT_TRUE(meter->Transfers().empty());
    EXPECT_EQ(std::count(a->face.log.begin(), a->face.log.end(), std::string(kBusy) + ": lm-updater-cli (pid 42)"), 1);
    EXPECT_EQ(a->state().BusyHolder, "lm-updater-cli (pid 42)");
    EXPECT_FALSE(a->face.update_enabled);

    backend.ReleaseFromOutside(handle);
    EXPECT_TRUE(Polled(*a));
    EXPECT_TRUE(a->face.update_enabled);
    EXPECT_TRUE(a->state().BusyDevice.expired());
    EXPECT_FALSE(a->shell.HoldsMeter()) << "a poll tick holds the meter for itself only";
}

TEST_F(ShellTest, ClosingDuringAnUpdateAsksFirstAndLetsTheMeterGo)
{
    PlugMeter();
    a = Start();
    b = Start();
    ASSERT_TRUE(Polled(*a));

    a->shell.Click(Shell::Control::B1);
    ASSERT_TRUE(a->shell.UpdateRunning());
    bool second_request = true;
    a->face.while_asking = [&] { second_request = a->shell.CloseRequested(); };
    a->face.answer = false;
    EXPECT_FALSE(a->shell.CloseRequested());
    EXPECT_FALSE(second_request) << "a request while the question waits is the same request";
    EXPECT_EQ(a->face.questions, (std::vector<std::string>{"Идёт обновление прошивки. Прервать?"}));
    EXPECT_TRUE(a->shell.UpdateRunning());

    a->face.answer = true;
    EXPECT_TRUE(a->shell.CloseRequested());
    EXPECT_EQ(a->state().CurrentDevice, nullptr);
    for (const TimerId timer : {TimerId::Timer1, TimerId::Timer2, TimerId::Timer3})
        EXPECT_FALSE(a->face.TimerOn(timer));
    // The other program may have the meter now: it asks for the firmware to be reloaded.
    ASSERT_TRUE(Polled(*b));
    EXPECT_EQ(b->face.status, "Перезагрузите прошивку B1.20");

    // Idle, nothing is asked.
    b->face.questions.clear();
    EXPECT_TRUE(b->shell.CloseRequested());
    EXPECT_TRUE(b->face.questions.empty());
}

// The "Ошибка записи" box has no owner, so the window behind it can be closed while it waits:
// the handler that showed it returns into a closed program, which starts nothing again and
// takes up no meter, whatever comes before its process ends.
TEST_F(ShellTest, ClosedWhileABoxWaitsStaysClosed)
{
    PlugMeter();
    a = Start();
    b = Start();
    ASSERT_TRUE(Polled(*a));
    a->shell.Click(Shell::Control::B1);
    for (int tick = 0; tick < 20; ++tick) a->shell.Tick(TimerId::Timer2);
    meter->Faults().Queue({.corrupt_byte = 5}, 4);  // every sending of the next block

    bool closed = false;
    std::size_t timer_calls = 0;
    a->face.answer = true;
    a->face.while_message_open = [&](const std::string&) {
        closed = a->shell.CloseRequested();
        timer_calls = a->face.timer_calls.size();
    };
    a->shell.Tick(TimerId::Timer2);
    ASSERT_EQ(a->face.messages, (std::vector<std::string>{"Ошибка записи"}));
    EXPECT_TRUE(closed);
    EXPECT_EQ(a->face.timer_calls.size(), timer_calls) << "no timer started on the way out";

    // Plugged in again, it is a new meter to any program that attaches it.
    const UsbIds ids = UsbIdsOf(MeterIds::Lm11);
    backend.Unplug(handle);
    handle = backend.Plug(ids.vendor_id, ids.product_id, meter);
    const std::size_t transfers = meter->Transfers().size();
    for (const TimerId timer : {TimerId::Timer1, TimerId::Timer2, TimerId::Timer3}) a->shell.Tick(timer);
    a->shell.Click(Shell::Control::B1);
    EXPECT_EQ(a->shell.Checksum().refusal, Refusal::Closed);
    EXPECT_EQ(a->state().CurrentDevice, nullptr);
    EXPECT_FALSE(a->shell.HoldsMeter());
    EXPECT_EQ(meter->Transfers().size(), transfers);

    // The meter is free for the other program, which finds the update cut short.
    ASSERT_TRUE(Polled(*b));
    EXPECT_EQ(b->face.status, "Перезагрузите прошивку B1.20");
}

// How each update ended, as the command line and the close question read it.
TEST_F(ShellTest, TheUpdatesOutcomeIsRecorded)
{
    struct Row {
        const char* name;
        std::function<void(ShellTest&)> meanwhile;  // after the click
        UpdateOutcome outcome;
    };
    const Row rows[] = {
        {"whole", {}, UpdateOutcome::Succeeded},
        {"unplugged", [](ShellTest& t) { t.backend.Unplug(t.handle); }, UpdateOutcome::MeterGone},
        {"block refused", [](ShellTest& t) { t.meter->SetHanging(true); }, UpdateOutcome::Unfinished},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        a.reset();
        PlugMeter();
        a = Start();
        ASSERT_TRUE(Polled(*a));
        a->shell.Click(Shell::Control::B1);
        ASSERT_EQ(a->state().LastUpdate, UpdateOutcome::Running);
        if (row.meanwhile) row.meanwhile(*this);
        RunUpdate(*a);
        EXPECT_EQ(a->state().LastUpdate, row.outcome);
        EXPECT_FALSE(a->shell.HoldsMeter());
        if (backend.IsPlugged(handle)) backend.Unplug(handle);
    }

    // Refused before anything is written: a stand-in image for a real meter.
    a.reset();
    PlugMeter();
    backend.PassAsReal(handle);
    a = Start();
    ASSERT_TRUE(Polled(*a));
    a->shell.Click(Shell::Control::B1);
    EXPECT_EQ(a->state().LastUpdate, UpdateOutcome::NotStarted);
    EXPECT_FALSE(a->shell.UpdateRunning());
}

// A backup dropped on the window: the question names the file and what would change, the
// restore runs as the command line's does, and every refusal says why with nothing written.
TEST_F(ShellTest, ADroppedBackupIsRestoredAfterTheQuestion)
{
    PlugMeter("B1.35");
    a = Start();
    ASSERT_TRUE(Polled(*a));
    fs::create_directories(documents);
    const auto backup_of = [&](std::function<void(Settings&)> change, const std::string& name = "") {
        Settings memory = meter->Settings();
        change(memory);
        const fs::path file =
            documents / (name.empty() ? BackupFileName(a->state().MeterIdentity + a->state().VersionText, {2026, 1, 2, 3, 4}) : name);
        std::ofstream(file, std::ios::binary) << BackupOf(memory);
        return file.string();
    };
    const std::string file = backup_of([](Settings& m) {
        m[5] ^= 1;
        m[6] ^= 1;
        m[770] ^= 1;  // calibration
    });
    const auto writes = [&] {
        return std::count_if(meter->Transfers().begin(), meter->Transfers().end(), [](const VirtualMeter::Transfer& t) {
            return t.kind == VirtualMeter::Transfer::Kind::Set && t.bytes[report::kOpcode] == 20;
        });
    };

    a->face.answer = false;
    meter->ClearTransfers();
    a->shell.FileDropped(file);
    ASSERT_EQ(a->face.questions.size(), 1u);
    EXPECT_EQ(a->face.questions[0], "Восстановить настройки прибора Divoda ЛМ-11 " + a->state().MeterIdentity +
                                        " из файла\n" + file + "?\n\nИзменится байт памяти: 3, из них калибровки: 1.");
    EXPECT_EQ(a->face.log.back(), "Восстановление отменено");
    EXPECT_EQ(writes(), 0);

    a->face.answer = true;
    const Settings before = meter->Settings();
    a->shell.FileDropped(file);
    EXPECT_EQ(a->face.log[a->face.log.size() - 3], "Настройки прибора восстановлены, записано байт: 3 из 3");
    EXPECT_EQ(meter->SettingsByte(770), static_cast<std::uint8_t>(before[770] ^ 1));
    EXPECT_EQ(ReadFile(a->face.log.back()), BackupOf(before)) << "the memory before, kept";

    a->face.questions.clear();
    a->shell.FileDropped(file);
    EXPECT_TRUE(a->face.questions.empty());
    EXPECT_EQ(a->face.log.back(), "Настройки прибора совпадают с файлом");

    // Refusals: nothing asked, nothing written.
    const fs::path malformed = documents / "broken.hex";
    std::ofstream(malformed) << "not a backup\n";
    const struct {
        std::string file;
        std::function<void()> before;
        std::string said;
    } refusals[] = {
        {malformed.string(), {}, "Восстановление не начато: " + malformed.string() + " не резервная копия настроек (строка 1)"},
        {backup_of([](Settings& m) { m[5] ^= 2; }, "B00000000000000000000000000000000B1.35_0304_020126.hex"), {},
         "Восстановление не начато: файл другого прибора"},
        {documents.string(), {}, "Восстановление не начато: " + documents.string() + " не файл"},
        {file, [&] { backend.HoldFromOutside(handle, ""); }, "Восстановление не начато: прибор занят другой программой"},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.said);
        if (refusal.before) refusal.before();
        meter->ClearTransfers();
        a->face.questions.clear();
        a->shell.FileDropped(refusal.file);
        EXPECT_EQ(a->face.log.back(), refusal.said);
        EXPECT_TRUE(a->face.questions.empty());
        EXPECT_EQ(writes(), 0);
    }
}

}  // namespace
