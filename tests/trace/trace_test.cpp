// A run recorded on the virtual meter and played back without it: the same outcome, the
// identity and calibration left out, and a changed reply byte that changes what the program says.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "device/command.h"
#include "doubles/virtual_clock.h"
#include "settings/backup_file.h"
#include "sim/meter_ids.h"
#include "sim/sim_backend.h"
#include "sim/working_meter.h"
#include "tests/support/program.h"
#include "tests/support/read_file.h"
#include "trace/recording_backend.h"
#include "trace/replay_backend.h"

namespace {

namespace fs = std::filesystem;

using Steps = std::function<void(Program&)>;

void Poll(Program& p) { p.shell.Tick(TimerId::Timer1); }

// A poll, the whole update, and the poll after it.
void PollAndUpdate(Program& p)
{
    Poll(p);
    p.shell.Click(Shell::Control::B1);
    while (p.shell.UpdateRunning())
        p.shell.Tick(p.shell.TimerEnabled(TimerId::Timer2) ? TimerId::Timer2 : TimerId::Timer3);
    Poll(p);
}

struct TraceTest : ::testing::Test {
    fs::path folder = fs::temp_directory_path() /
                      (std::string("lm-trace-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    VirtualClock clock;

    TraceTest()
    {
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    ~TraceTest() override
    {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // A model-10 meter on A1.16, calibrated: its update writes the default calibration.
    static std::shared_ptr<VirtualMeter> Meter()
    {
        WorkingMeterSetup setup;
        setup.version_text = "A1.16";
        setup.calibrated = true;
        return MakeWorkingMeter(setup);
    }

    // The trace of `steps` run by a program on `meter`, and what that program ended with.
    // Its documents folder is then "recorded"; the replay's has the name the recording's had.
    std::string Record(const Steps& steps, bool blank, std::shared_ptr<VirtualMeter> meter = Meter())
    {
        fs::remove_all(folder / "docs");
        fs::remove_all(folder / "recorded");
        SimBackend sim;
        const UsbIds ids = UsbIdsOf(MeterIds::Lm10);
        sim.Plug(ids.vendor_id, ids.product_id, meter);
        std::error_code error;
        const fs::path file = folder / "run.trace";
        {
            std::shared_ptr<TraceWriter> writer = TraceWriter::Open(file, clock, "trace_tests", blank, error);
            EXPECT_FALSE(error) << error.message();
            RecordingBackend recording(sim, writer);
            recorded = std::make_unique<Program>(recording, clock, (folder / "docs").string());
            steps(*recorded);
            recorded_log = recorded->face.log;
            recorded_status = recorded->face.status;
            recorded_update = recorded->state().LastUpdate;
            recorded.reset();
        }
        if (fs::exists(folder / "docs")) fs::rename(folder / "docs", folder / "recorded");
        return ReadFile(file);
    }

    // A program on the replayed trace, after the same steps.
    std::unique_ptr<Program> Replay(const std::string& trace, const Steps& steps)
    {
        fs::remove_all(folder / "docs");
        std::string error;
        replay = ReplayBackend::FromText(trace, error);
        EXPECT_TRUE(replay) << error;
        if (!replay) return nullptr;
        auto p = std::make_unique<Program>(*replay, clock, (folder / "docs").string());
        steps(*p);
        return p;
    }

    std::unique_ptr<Program> recorded;
    std::vector<std::string> recorded_log;
    std::string recorded_status;
    UpdateOutcome recorded_update = UpdateOutcome::None;
    std::unique_ptr<ReplayBackend> replay;
};

// The reports of a trace with the command each belongs to.
struct Exchange {
    TraceLine command;
    std::vector<TraceLine> replies;
};
std::vector<Exchange> Exchanges(const std::string& trace)
{
    const ParsedTrace parsed = ParseTrace(trace);
    EXPECT_EQ(parsed.error, "");
    std::vector<Exchange> exchanges;
    for (const TraceLine& line : parsed.lines) {
        if (line.kind == TraceLine::Kind::Sent) exchanges.push_back({line, {}});
        else if (line.kind == TraceLine::Kind::Fetched && !exchanges.empty()) exchanges.back().replies.push_back(line);
    }
    return exchanges;
}

std::uint16_t Address(const TraceLine& command)
{
    return static_cast<std::uint16_t>(command.bytes[report::kArgHigh] << 8 | command.bytes[report::kArgLow]);
}
bool InCalibration(std::uint16_t address) { return address >= 768 && address < 796; }

TEST_F(TraceTest, AWholeUpdateReplaysWithoutTheMeter)
{
    for (const bool blank : {false, true}) {
        SCOPED_TRACE(blank ? "identity and calibration left out" : "every byte");
        const std::string trace = Record(PollAndUpdate, blank);
        ASSERT_EQ(recorded_update, UpdateOutcome::Succeeded);
        const std::unique_ptr<Program> p = Replay(trace, PollAndUpdate);
        ASSERT_TRUE(p);
        EXPECT_EQ(replay->Error(), "");
        EXPECT_TRUE(replay->Finished());
        EXPECT_EQ(p->state().LastUpdate, UpdateOutcome::Succeeded);
        EXPECT_EQ(p->face.status, recorded_status);
        if (!blank) {
            // Every byte kept: the same log, and the same backup under the same name.
            EXPECT_EQ(p->face.log, recorded_log);
            int backups = 0;
            for (const auto& entry : fs::directory_iterator(folder / "recorded" / kBackupFolderName)) {
                if (entry.path().extension() != ".hex") continue;  // the history names the folder
                ++backups;
                const fs::path twin = folder / "docs" / kBackupFolderName / entry.path().filename();
                ASSERT_TRUE(fs::exists(twin)) << twin;
                EXPECT_EQ(ReadFile(twin), ReadFile(entry.path()));
            }
            EXPECT_EQ(backups, 1);
        }
    }
}

TEST_F(TraceTest, IdentityAndCalibrationAreLeftOutUnlessAllBytesAreAsked)
{
    for (const bool blank : {true, false}) {
        SCOPED_TRACE(blank ? "left out" : "every byte");
        const std::vector<Exchange> exchanges = Exchanges(Record(PollAndUpdate, blank));
        int identity_reads = 0, calibration_reads = 0, calibration_writes = 0;
        for (const Exchange& e : exchanges) {
            const std::uint8_t op = e.command.bytes[report::kOpcode];
            const bool identity = op == opcode::kReadIdentity1 || op == opcode::kReadIdentity2;
            const bool calibration_read = op == opcode::kReadEE && InCalibration(Address(e.command));
            const bool calibration_write = op == opcode::kWriteEE && InCalibration(Address(e.command));
            identity_reads += identity;
            calibration_reads += calibration_read;
            calibration_writes += calibration_write;
            if (calibration_write) {
                EXPECT_EQ(e.command.marks[report::kValue] != ByteMark::Kept, blank) << "line " << e.command.line_number;
                for (const TraceLine& reply : e.replies)
                    EXPECT_EQ(reply.marks[report::kValue],
                              blank ? ByteMark::BlankedAsSent : ByteMark::Kept) << "line " << reply.line_number;
            }
            if (identity || calibration_read) {
                for (const TraceLine& reply : e.replies)
                    EXPECT_EQ(reply.marks[report::kResult] != ByteMark::Kept, blank) << "line " << reply.line_number;
            }
            // What the protocol frames with is never left out.
            for (const TraceLine& line : e.replies)
                EXPECT_EQ(line.marks[report::kStatus], ByteMark::Kept);
            EXPECT_EQ(e.command.marks[report::kOpcode], ByteMark::Kept);
        }
        // Polls, the identity check before the first write, the backup and the completion.
        EXPECT_GT(identity_reads, 0);
        EXPECT_EQ(calibration_reads, 28) << "the backup";
        EXPECT_EQ(calibration_writes, 28) << "the completion's defaults";
    }
}

// Each row: one byte of one reply in an unblanked trace of a poll, and what the replayed poll shows.
TEST_F(TraceTest, OneChangedReplyByteChangesWhatTheProgramSays)
{
    struct Row {
        const char* what;
        std::uint16_t address;  // the settings read whose read-back is changed
        std::uint8_t value;
        const char* status;
    };
    const Row rows[] = {
        {"marker of an interrupted update", 1023, 136, "Перезагрузите прошивку A1.16"},
        {"a version character", 499, '3', "Текущая версия прошивки A1.36"},
    };
    const std::string trace = Record(Poll, false);
    ASSERT_EQ(recorded_status, "Текущая версия прошивки A1.16");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The read-back is the command's last reply.
        std::optional<TraceLine> changed;
        for (const Exchange& e : Exchanges(trace))
            if (e.command.bytes[report::kOpcode] == opcode::kReadEE && Address(e.command) == row.address)
                changed = e.replies.back();
        ASSERT_TRUE(changed);
        changed->bytes[report::kResult] = row.value;
        std::string text;
        std::istringstream lines(trace);
        int number = 0;
        for (std::string line; std::getline(lines, line);)
            text += ++number == changed->line_number ? FormatTraceLine(*changed) : line + "\n";

        const std::unique_ptr<Program> p = Replay(text, Poll);
        ASSERT_TRUE(p);
        EXPECT_EQ(replay->Error(), "");
        EXPECT_EQ(p->face.status, row.status);
    }
}

TEST_F(TraceTest, AProgramThatLeavesTheTraceFailsItsTransfersAndIsToldWhere)
{
    const std::string trace = Record(Poll, true);

    // More than the trace holds: the second poll finds the end.
    const auto two_polls = [](Program& p) { Poll(p); Poll(p); };
    std::unique_ptr<Program> p = Replay(trace, two_polls);
    ASSERT_TRUE(p);
    EXPECT_EQ(replay->Error(), "the trace has ended, the program sent one more report");
    EXPECT_NE(p->state().LastPoll, PollOutcome::Complete);

    // A command the trace does not have next: the marker read at another address.
    const std::size_t at = trace.find(" > 00 03 ff ");
    ASSERT_NE(at, std::string::npos);
    std::string other = trace;
    other.replace(at, 12, " > 00 03 fe ");
    const int line = 1 + static_cast<int>(std::count(trace.begin(), trace.begin() + static_cast<long>(at), '\n'));
    p = Replay(other, Poll);
    ASSERT_TRUE(p);
    EXPECT_TRUE(replay->Error().starts_with("trace line " + std::to_string(line) + ": the program sent 00 03 ff "))
        << replay->Error();
    EXPECT_TRUE(replay->Error().find(", the trace has 00 03 fe ") != std::string::npos) << replay->Error();
    EXPECT_NE(p->state().LastPoll, PollOutcome::Complete);
    EXPECT_FALSE(replay->Finished());
}

#ifndef _WIN32
// The trace goes over an earlier trace, never through what a link or a pipe at its name leads to.
TEST_F(TraceTest, AnEarlierTraceIsReplacedAndNothingElseIsWrittenThrough)
{
    const fs::path file = folder / "run.trace";
    const fs::path outside = folder / "outside";
    const std::string kept = "not the trace's\n";
    const auto write_outside = [&] {
        std::ofstream(outside, std::ios::binary) << kept;
    };
    const std::vector<std::pair<const char*, std::function<void()>>> names{
        {"an earlier trace", [&] { std::ofstream(file) << "old\n"; }},
        {"a link to a file", [&] { write_outside(); fs::create_symlink(outside, file); }},
        {"a link to nothing", [&] { fs::create_symlink(folder / "nothing", file); }},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
    };
    for (const auto& [what, plant] : names) {
        SCOPED_TRACE(what);
        fs::remove(file);
        fs::remove(outside);
        plant();
        std::error_code error;
        const std::shared_ptr<TraceWriter> writer = TraceWriter::Open(file, clock, "trace_tests", true, error);
        if (std::string(what) == "an earlier trace") {
            ASSERT_TRUE(writer) << error.message();
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
            continue;
        }
        EXPECT_FALSE(writer);
        EXPECT_TRUE(error);
        EXPECT_FALSE(fs::exists(folder / "nothing"));
        if (fs::exists(outside)) {
            EXPECT_EQ(ReadFile(outside), kept);
        }
    }
}
#endif

}  // namespace
