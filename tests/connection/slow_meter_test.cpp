// A meter that answers every transfer, but many times slower than a healthy one (over USB
// redirection, a virtual machine's passthrough): judged by the time a poll tick spends in its
// transfers, never by one transfer. The poll reads it over several ticks, none holding the
// window for more than about a second, says how slow it is and polls it more sparsely; an
// update, a backup and a restore at it run to their end, and a long one keeps the window from
// being taken for hung. In virtual time, and once through the real transport's device class.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "connection/status_poll.h"
#include "device/command.h"
#include "device/settings_memory.h"
#include "doubles/recording_window.h"
#include "doubles/virtual_clock.h"
#include "hid/native_device.h"
#include "settings/backup_file.h"
#include "sim/meter_ids.h"
#include "sim/sim_backend.h"
#include "sim/working_meter.h"
#include "tests/support/interposed_meter.h"
#include "tests/support/program.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

long Count(const std::vector<std::string>& log, const std::string& line)
{
    return std::count(log.begin(), log.end(), line);
}

std::string SlowLine(std::chrono::milliseconds pace)
{
    return "Прибор отвечает медленно: " + std::to_string(pace.count()) + " мс на обмен";
}

struct SlowMeterTest : ::testing::Test {
    VirtualClock clock;
    SimBackend backend;
    fs::path documents = fs::temp_directory_path() /
                         (std::string("lm-slow-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::shared_ptr<VirtualMeter> meter = MakeWorkingMeter();
    std::shared_ptr<InterposedMeter> peer = std::make_shared<InterposedMeter>(meter);
    std::unique_ptr<Program> p;
    SimBackend::Handle handle = 0;

    SlowMeterTest()
    {
        fs::remove_all(documents);
        fs::create_directories(documents);
        backend.OnNodeChange = [this] {
            if (p) p->shell.DeviceChangeNotice();
        };
        Plug();
        p = std::make_unique<Program>(backend, clock, documents.string());
    }
    ~SlowMeterTest() override
    {
        backend.OnNodeChange = nullptr;
        p.reset();
        std::error_code ignored;
        fs::remove_all(documents, ignored);
    }

    void Plug()
    {
        const UsbIds ids = UsbIdsOf(MeterIds::Lm10);
        handle = backend.Plug(ids.vendor_id, ids.product_id, peer);
    }

    // One Timer1 tick; the time it spent in the meter's transfers.
    std::chrono::microseconds Tick()
    {
        const std::chrono::microseconds before = clock.passed;
        p->shell.Tick(TimerId::Timer1);
        return clock.passed - before;
    }

    // Ticks until a reading is complete; false when it never is.
    bool ReadWhole()
    {
        for (int tick = 0; tick < 60; ++tick)
            if (Tick(), p->state().LastPoll == PollOutcome::Complete) return true;
        return false;
    }

    std::string LastTimer1Start() const
    {
        std::string last;
        for (const std::string& call : p->face.timer_calls)
            if (call.rfind("start Timer1", 0) == 0) last = call;
        return last;
    }

    RestoreRequest RequestFor(const std::string& file) const
    {
        RestoreRequest request;
        const BackupFileLoad load = LoadBackupFile(fs::u8path(file));
        EXPECT_EQ(load.result, BackupFileLoad::Result::Ok);
        request.memory = load.reading.memory;
        request.file = file;
        return request;
    }
};

TEST_F(SlowMeterTest, IsReadOverSeveralTicksNoneHoldingTheWindowMoreThanAboutASecond)
{
    for (const std::chrono::milliseconds pace : {75ms, 90ms, 150ms, 400ms}) {
        SCOPED_TRACE(std::to_string(pace.count()) + " ms a transfer");
        peer->SetPace(clock, pace);
        p->face.log.clear();
        int partial = 0;
        for (int tick = 0; tick < 60; ++tick) {
            const std::chrono::microseconds held = Tick();
            // The budget, and at most the one command that could not be told from the pace yet.
            EXPECT_LE(held, std::max<std::chrono::microseconds>(kPollBudget, 4 * pace) + pace);
            if (p->state().LastPoll == PollOutcome::Partial) ++partial;
            ASSERT_NE(p->state().LastPoll, PollOutcome::Failed);
            ASSERT_NE(p->state().LastPoll, PollOutcome::Silent) << "a meter that answers is never silent";
            if (tick == 0) {
                EXPECT_EQ(p->state().LastPoll, PollOutcome::Partial);
                EXPECT_EQ(LastTimer1Start(), "start Timer1 4000") << "polled more sparsely";
            }
            if (p->state().LastPoll == PollOutcome::Complete) break;
        }
        EXPECT_EQ(p->state().LastPoll, PollOutcome::Complete);
        EXPECT_GT(partial, 1);
        EXPECT_EQ(Count(p->face.log, SlowLine(pace)), 1) << "told once, with the pace";
        EXPECT_TRUE(p->face.update_enabled);
        EXPECT_EQ(p->face.status.rfind("Текущая версия прошивки ", 0), 0u) << p->face.status;
        EXPECT_TRUE(p->shell.Reading().has_value());

        // Still slow: the next reading is spread again, and not told again.
        EXPECT_EQ((Tick(), p->state().LastPoll), PollOutcome::Partial);
        EXPECT_TRUE(p->face.update_enabled) << "the last reading still stands";
        EXPECT_EQ(Count(p->face.log, SlowLine(pace)), 1);

        // Healthy again: once a reading fits in one tick, polled once a second.
        peer->SetPace(clock, 2ms);
        ASSERT_TRUE(ReadWhole());
        ASSERT_TRUE(ReadWhole());
        EXPECT_EQ(LastTimer1Start(), "start Timer1 1000");

        // A meter plugged in again is read from the start and told about again.
        backend.Unplug(handle);
        Plug();
    }
}

TEST_F(SlowMeterTest, AFastMeterIsReadInOneTickAndPolledOnceASecond)
{
    peer->SetPace(clock, 2ms);
    Tick();
    EXPECT_EQ(p->state().LastPoll, PollOutcome::Complete);
    EXPECT_EQ(LastTimer1Start(), "start Timer1 1000");
    for (const std::string& line : p->face.log) EXPECT_EQ(line.find("медленно"), std::string::npos) << line;
}

// Another program's turn between two ticks of a reading: what it did to the meter meanwhile is
// unknown, so the reading starts afresh rather than join bytes from before and after it.
TEST_F(SlowMeterTest, AReadingCutByAnotherProgramsTurnStartsAfresh)
{
    peer->SetPace(clock, 90ms);
    ASSERT_TRUE(ReadWhole());
    ASSERT_EQ(p->face.status.rfind("Текущая версия прошивки ", 0), 0u) << p->face.status;
    ASSERT_EQ((Tick(), p->state().LastPoll), PollOutcome::Partial);  // the marker read: complete

    ASSERT_TRUE(backend.HoldFromOutside(handle, "lm-updater-cli (pid 42)"));
    ASSERT_EQ((Tick(), p->state().LastPoll), PollOutcome::Busy);
    meter->SetMarker(ee::kMarkerUpdating);  // the other program's update began
    backend.ReleaseFromOutside(handle);

    ASSERT_TRUE(ReadWhole());
    EXPECT_EQ(p->face.status.rfind("Перезагрузите прошивку ", 0), 0u) << p->face.status;
}

// What used to be refused at the first second: each runs to its end at a slow meter, and a
// stop still ends the update between two commands, the marker saying it began.
TEST_F(SlowMeterTest, UpdateBackupAndRestoreRunToTheirEnd)
{
    for (const std::chrono::milliseconds pace : {75ms, 90ms}) {
        SCOPED_TRACE(std::to_string(pace.count()) + " ms a transfer");
        peer->SetPace(clock, pace);
        ASSERT_TRUE(ReadWhole());

        const BackupReport backup = p->shell.Backup();
        ASSERT_TRUE(backup.saved) << backup.reason;

        // The backup with one byte changed, restored.
        VirtualMeter::SettingsMemory memory = meter->Settings();
        const std::uint8_t was = memory[5];
        {
            const BackupFileLoad load = LoadBackupFile(fs::u8path(backup.file));
            ASSERT_EQ(load.result, BackupFileLoad::Result::Ok);
            SettingsMemory changed = load.reading.memory;
            changed[5] ^= 1;
            std::ofstream(fs::u8path(backup.file), std::ios::binary | std::ios::trunc) << BackupFileContent(changed);
        }
        ASSERT_TRUE(ReadWhole());
        const RestoreReport restore = p->shell.Restore(RequestFor(backup.file));
        EXPECT_EQ(restore.result.outcome, RestoreOutcome::Restored);
        EXPECT_EQ(meter->Settings()[5], was ^ 1);

        ASSERT_TRUE(ReadWhole());
        ASSERT_EQ(p->shell.StartUpdate().refusal, Refusal::None);
        for (long tick = 0; p->shell.UpdateRunning() && tick < 10000; ++tick)
            p->shell.Tick(p->shell.TimerEnabled(TimerId::Timer2) ? TimerId::Timer2 : TimerId::Timer3);
        EXPECT_EQ(p->shell.LastUpdate().outcome, UpdateOutcome::Succeeded);
        EXPECT_EQ(meter->Marker(), ee::kMarkerComplete);

        // Stopped in the middle of its streaming.
        ASSERT_TRUE(ReadWhole());
        ASSERT_EQ(p->shell.StartUpdate().refusal, Refusal::None);
        for (int tick = 0; tick < 100; ++tick) p->shell.Tick(TimerId::Timer2);
        p->shell.Stop();
        EXPECT_EQ(p->shell.LastUpdate().outcome, UpdateOutcome::Unfinished);
        EXPECT_EQ(meter->Marker(), ee::kMarkerUpdating);
        p->shell.Start();  // the poll again, for the next row
        ASSERT_TRUE(ReadWhole());
        ASSERT_EQ(p->shell.StartUpdate().refusal, Refusal::None);
        for (long tick = 0; p->shell.UpdateRunning() && tick < 10000; ++tick)
            p->shell.Tick(p->shell.TimerEnabled(TimerId::Timer2) ? TimerId::Timer2 : TimerId::Timer3);
        EXPECT_EQ(meter->Marker(), ee::kMarkerComplete);
    }
}

// The backup reads for long without handling any event; between its transfers it lets the
// system see the window alive, never leaving it longer than the keep-alive's period.
TEST_F(SlowMeterTest, TheBackupKeepsTheWindowAliveBetweenItsTransfers)
{
    peer->SetPace(clock, 3ms);
    ASSERT_TRUE(ReadWhole());
    struct Seen {
        long transfers;
        std::chrono::microseconds at;
        std::uint32_t poll_ticks;
    };
    std::vector<Seen> seen;
    p->face.on_keep_alive = [&] { seen.push_back({peer->TransfersBegun(), clock.Elapsed(), p->state().PollTicks}); };
    const long first = peer->TransfersBegun();
    const std::chrono::microseconds start = clock.Elapsed();
    const std::uint32_t ticks = p->state().PollTicks;
    ASSERT_TRUE(p->shell.Backup().saved);
    const long last = peer->TransfersBegun();
    p->face.on_keep_alive = nullptr;

    ASSERT_FALSE(seen.empty());
    std::chrono::microseconds previous = start;
    long previous_transfers = first;
    for (const Seen& s : seen) {
        EXPECT_GT(s.transfers, previous_transfers) << "between transfers, each after some";
        EXPECT_LE(s.transfers, last);
        EXPECT_LE(s.at - previous, kKeepAliveEvery + 3ms);
        EXPECT_EQ(s.poll_ticks, ticks) << "no event handled meanwhile";
        previous = s.at;
        previous_transfers = s.transfers;
    }
    EXPECT_LE(clock.Elapsed() - previous, kKeepAliveEvery + 3ms) << "nor at the end";
}

// Through NativeHidDevice, the class both real backends are made of, with real waits: a node
// in front of a virtual meter that takes 100 ms a transfer. The tick stops at its budget and
// the reading goes on at the next.
class SlowNode final : public NativeHandle {
public:
    SlowNode(std::shared_ptr<VirtualMeter> meter, std::chrono::milliseconds& pace, std::mutex& lock)
        : meter_(std::move(meter)), pace_(pace), lock_(lock)
    {
    }
    bool SetFeature(const std::uint8_t* buffer, std::size_t length) override
    {
        std::this_thread::sleep_for(Pace());
        const std::lock_guard guard(lock_);
        return meter_->HandleSetFeature(buffer, length);
    }
    bool GetFeature(std::uint8_t* buffer, std::size_t length) override
    {
        std::this_thread::sleep_for(Pace());
        const std::lock_guard guard(lock_);
        return meter_->HandleGetFeature(buffer, length);
    }

private:
    std::chrono::milliseconds Pace()
    {
        const std::lock_guard guard(lock_);
        return pace_;
    }
    std::shared_ptr<VirtualMeter> meter_;
    std::chrono::milliseconds& pace_;
    std::mutex& lock_;
};

class SlowNativeDevice final : public NativeHidDevice {
public:
    SlowNativeDevice(std::shared_ptr<VirtualMeter> meter, Clock& clock)
        : NativeHidDevice({"slow", 0x104D, 0x2543}, clock), meter_(std::move(meter))
    {
    }
    void SetPace(std::chrono::milliseconds pace)
    {
        const std::lock_guard guard(lock_);
        pace_ = pace;
    }
    std::size_t Transfers()
    {
        const std::lock_guard guard(lock_);
        return meter_->Transfers().size();
    }

private:
    Opening OpenNode() override { return {std::make_shared<SlowNode>(meter_, pace_, lock_)}; }
    std::size_t QueryFeatureLength() override { return kReportSize; }
    NodeHolding HoldNode() override { return {std::make_unique<NativeHold>(), false, {}}; }

    std::shared_ptr<VirtualMeter> meter_;
    std::chrono::milliseconds pace_{0};
    std::mutex lock_;
};

TEST(SlowMeterThroughTheRealTransport, StopsATickAtItsBudgetAndReadsOnAtTheNext)
{
    SystemClock clock;
    RecordingWindow window;
    UpdaterState state;
    Context ctx{state, window, clock};
    auto device = std::make_shared<SlowNativeDevice>(MakeWorkingMeter(), clock);
    state.CurrentDevice = device;
    state.ModelCode = kModel10;
    state.ModelText = "10";

    device->SetPace(100ms);
    Timer1Timer(ctx);
    EXPECT_EQ(state.LastPoll, PollOutcome::Partial);
    // About a second's worth of transfers, not the ~100 of a whole reading.
    EXPECT_LE(device->Transfers(), 1000u / 100 + 4);
    EXPECT_EQ(std::count_if(window.log.begin(), window.log.end(),
                            [](const std::string& l) { return l.rfind("Прибор отвечает медленно: ", 0) == 0; }),
              1);

    device->SetPace(0ms);
    Timer1Timer(ctx);
    EXPECT_EQ(state.LastPoll, PollOutcome::Complete);
    EXPECT_FALSE(MeterSilent(state));
}

}  // namespace
