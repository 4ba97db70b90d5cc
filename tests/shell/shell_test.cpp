// The shell as every face drives it: the timers' rules, the close question, the outcomes, and
// the hold that keeps two programs off one meter at the same time.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "connection/form_create.h"
#include "shell/shell.h"
#include "update/images_in_use.h"
#include "sim/meter_ids.h"
#include "sim/sim_backend.h"
#include "sim/working_meter.h"
#include "tests/support/image_set_folder.h"
#include "tests/support/read_file.h"
#include "tests/support/recording_face.h"
#include "tests/support/update_invariants.h"
#include "sim/virtual_clock.h"

namespace {

namespace fs = std::filesystem;
using namespace invariants;

constexpr const char* kBusy = "Прибор занят другой программой";

// One program: a face and its shell. Two of them over one backend exclude each other as two
// processes would.
struct Program {
    RecordingFace face;
    Shell shell;
    Program(SimBackend& backend, Clock& clock, const fs::path& documents, const ImageSetChoice* images = nullptr)
        : shell(backend, face, clock)
    {
        face.documents_folder = documents.string();
        if (images) shell.UseImages(images->set, images->log);
        shell.Start();
        shell.DeviceChangeNotice();  // the start-up pass
    }
    const UpdaterState& state() const { return shell.State(); }
    bool Polled()
    {
        shell.Tick(TimerId::Timer1);
        return state().LastPoll == PollOutcome::Complete;
    }
};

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

    std::unique_ptr<Program> Start() { return std::make_unique<Program>(backend, clock, documents); }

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

// The poll of a second program while the first updates sends nothing, and neither does its
// click; after the update it reads the meter anew. From the meter's side: the whole image,
// one success, the backup equal to the memory as it was.
// As a window starts: the set found in the user's folder, named in the first log line, is the
// one the update writes; a set found there but refused leaves the built-in one, and says why.
TEST_F(ShellTest, TheImageSetFoundInTheUserFolderIsTheOneWritten)
{
    ImageSetFolder owner("lm-shell-set");
    const fs::path absent = owner.folder.string() + "-absent";
    PlugMeter();
    const ImageSetChoice found = ChooseImageSet(std::nullopt, {absent, owner.folder});
    a = std::make_unique<Program>(backend, clock, documents, &found);
    ASSERT_FALSE(a->face.log.empty());
    EXPECT_EQ(a->face.log[0], "Образы прошивки: из папки " + owner.folder.string());
    ASSERT_TRUE(a->Polled());
    a->shell.Click(Shell::Control::B1);
    RunUpdate(*a);
    EXPECT_EQ(a->state().LastUpdate, UpdateOutcome::Succeeded);
    EXPECT_EQ(meter->Flash(), owner.sending[2]);
    a.reset();

    owner.stored[2][0] ^= 0xFF;  // the file no longer matches its sum
    WriteWholeFile(owner.File(2), std::string(owner.stored[2].begin(), owner.stored[2].end()));
    const ImageSetChoice refused = ChooseImageSet(std::nullopt, {owner.folder});
    a = std::make_unique<Program>(backend, clock, documents, &refused);
    ASSERT_GE(a->face.log.size(), 2u);
    EXPECT_EQ(a->face.log[0], "Образы прошивки: встроенные в программу (демонстрационные, не прошивка прибора)");
    EXPECT_TRUE(a->face.log[1].starts_with("Образы прошивки из папки " + owner.folder.string() + " не приняты: ")) << a->face.log[1];
    EXPECT_TRUE(a->face.log[1].find("third.bin: SHA-256 is ") != std::string::npos) << a->face.log[1];
    ASSERT_TRUE(a->Polled());
    a->shell.Click(Shell::Control::B1);
    RunUpdate(*a);
    EXPECT_EQ(a->state().LastUpdate, UpdateOutcome::Succeeded);
    EXPECT_EQ(meter->Flash(), ExpectedFlash(kModel11)) << "the built-in set";
}

TEST_F(ShellTest, TwoProgramsOnOneMeterNeverInterleave)
{
    PlugMeter();
    a = Start();
    b = Start();
    ASSERT_TRUE(a->Polled());
    ASSERT_TRUE(b->Polled());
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
        if (++tick % 100 == 0) EXPECT_TRUE(sends_nothing([&] { b->shell.Tick(TimerId::Timer1); }));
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
    EXPECT_TRUE(b->Polled());
    EXPECT_TRUE(b->face.update_enabled);
    EXPECT_EQ(b->face.status, "Текущая версия прошивки B1.35");
}

TEST_F(ShellTest, AnotherProgramsHoldIsToldOnceAndTheMeterIsReadAgainAfterIt)
{
    PlugMeter();
    a = Start();
    ASSERT_TRUE(a->Polled());
    ASSERT_TRUE(a->face.update_enabled);

    backend.HoldFromOutside(handle, "lm-updater-cli (pid 42)");
    meter->ClearTransfers();
    for (int i = 0; i < 3; ++i) a->shell.Tick(TimerId::Timer1);
    bool ran = false;
    EXPECT_FALSE(a->shell.RunHeld([&] { ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_TRUE(meter->Transfers().empty());
    EXPECT_EQ(std::count(a->face.log.begin(), a->face.log.end(), std::string(kBusy) + ": lm-updater-cli (pid 42)"), 1);
    EXPECT_EQ(a->state().BusyHolder, "lm-updater-cli (pid 42)");
    EXPECT_FALSE(a->face.update_enabled);

    backend.ReleaseFromOutside(handle);
    EXPECT_TRUE(a->Polled());
    EXPECT_TRUE(a->face.update_enabled);
    EXPECT_TRUE(a->state().BusyDevice.expired());
    EXPECT_FALSE(a->shell.HoldsMeter()) << "a poll tick holds the meter for itself only";
}

TEST_F(ShellTest, ClosingDuringAnUpdateAsksFirstAndLetsTheMeterGo)
{
    PlugMeter();
    a = Start();
    b = Start();
    ASSERT_TRUE(a->Polled());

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
    ASSERT_TRUE(b->Polled());
    EXPECT_EQ(b->face.status, "Перезагрузите прошивку B1.20");

    // Idle, nothing is asked.
    b->face.questions.clear();
    EXPECT_TRUE(b->shell.CloseRequested());
    EXPECT_TRUE(b->face.questions.empty());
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
        ASSERT_TRUE(a->Polled());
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
    ASSERT_TRUE(a->Polled());
    a->shell.Click(Shell::Control::B1);
    EXPECT_EQ(a->state().LastUpdate, UpdateOutcome::NotStarted);
    EXPECT_FALSE(a->shell.UpdateRunning());
}

}  // namespace
