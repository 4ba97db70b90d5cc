// The guests' checks of the meter (meter_checks.h) on the host: a whole update on the gadget's
// meter, run by the handlers on the virtual meter, passes them; the same transfers with another
// program's spliced in, or a meter left wrong, fail them and say where.
#include "device/meter_identity.h"
#include "tests/kernel/meter_checks.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "device/meter_identity.h"
#include "connection/status_poll.h"
#include "device/meter_identity.h"
#include "settings/settings_restore.h"
#include "device/meter_identity.h"
#include "tests/support/meter_fixture.h"
#include "device/meter_identity.h"
#include "update/update_completion.h"
#include "device/meter_identity.h"
#include "update/update_start.h"
#include "device/meter_identity.h"
#include "update/update_streaming.h"

namespace fs = std::filesystem;
using namespace meter_checks;

namespace {

std::vector<MeterTransfer> Logged(const VirtualMeter& meter)
{
    return ParseTransfers(kernel_meter::EncodeTransfers(meter.Transfers())).value();
}

// The guest's meter updated once by one program: its poll tick, then the update.
class OneProgramUpdates : public ::testing::Test {
protected:
    MeterFixture f;
    // CTest may run the tests of this file at once.
    fs::path documents = fs::temp_directory_path() / ("lm-meter-checks-" + std::to_string(getpid()));
    std::vector<MeterTransfer> poll_tick;  // another program's poll tick on the same meter
    std::vector<MeterTransfer> transfers;

    void SetUp() override
    {
        fs::remove_all(documents);
        f.window.documents_folder = documents.string();
        VirtualMeter& meter = f.Plug(Model::Lm11, kernel_meter::MakeMeter());
        Timer1Timer(f.ctx);
        ASSERT_EQ(f.state.LastPoll, PollOutcome::Complete) << ::testing::PrintToString(f.window.log);
        poll_tick = Logged(meter);
        meter.ClearTransfers();

        B1Click(f.ctx);
        ASSERT_TRUE(f.window.TimerOn(TimerId::Timer2)) << ::testing::PrintToString(f.window.log);
        while (f.window.TimerOn(TimerId::Timer2) || f.window.TimerOn(TimerId::Timer3)) {
            if (f.window.TimerOn(TimerId::Timer2)) Timer2Timer(f.ctx);
            else Timer3Timer(f.ctx);
        }
        ASSERT_EQ(f.state.LastUpdate, UpdateOutcome::Succeeded) << ::testing::PrintToString(f.window.log);
        transfers = Logged(meter);
    }

    void TearDown() override { fs::remove_all(documents); }

    // `inserted` put in before the command at `command`, or between its transfers at `offset`.
    std::vector<MeterTransfer> Spliced(std::size_t command, const std::vector<MeterTransfer>& inserted,
                                       std::size_t offset = 0) const
    {
        std::vector<MeterTransfer> result = transfers;
        const std::size_t at = CommandsOf(transfers).at(command).transfer + offset;
        result.insert(result.begin() + static_cast<std::ptrdiff_t>(at), inserted.begin(), inserted.end());
        return result;
    }
};

TEST_F(OneProgramUpdates, PassesEveryCheck)
{
    EXPECT_TRUE(EveryCommandWhole(poll_tick));
    EXPECT_TRUE(EveryCommandWhole(transfers));
    EXPECT_TRUE(OneUpdateRanAlone(transfers));
    int reads = 0;
    EXPECT_TRUE(WholeMemoryReadsRanAlone(transfers, reads));
    EXPECT_EQ(reads, 1);
    // Nothing of the poll tick looks like the start of a backup or an update.
    EXPECT_TRUE(WholeMemoryReadsRanAlone(poll_tick, reads));
    EXPECT_EQ(reads, 0);

    const std::optional<MeterState> state = ParseMeterState(kernel_meter::EncodeState(*f.meter));
    ASSERT_TRUE(state);
    EXPECT_TRUE(UpdatedOnce(*state, OriginalSettings()));
    ASSERT_FALSE(f.state.UpdateBackupFile.empty());
    EXPECT_TRUE(BackupHolds(fs::u8path(f.state.UpdateBackupFile), OriginalSettings()));
}

// Commands of another program between the update's, where the update held the meter.
TEST_F(OneProgramUpdates, AnotherProgramsTransfersInsideTheUpdateAreFound)
{
    const std::size_t streaming = ee::kSize + 17 + 1 + 40;  // a block of page 2, after the identity and the marker
    const std::size_t completion = WholeUpdate().size() - 2;

    const auto within_streaming = OneUpdateRanAlone(Spliced(streaming, poll_tick));
    EXPECT_FALSE(within_streaming);
    EXPECT_NE(std::string(within_streaming.message()).find("its command 1082 should be the block at 96 of page 2"),
              std::string::npos)
        << within_streaming.message();
    EXPECT_FALSE(OneUpdateRanAlone(Spliced(completion, poll_tick)));
    // The poll tick's commands are whole: only where they are gives them away.
    EXPECT_TRUE(EveryCommandWhole(Spliced(streaming, poll_tick)));

    int reads = 0;
    const auto within_backup = WholeMemoryReadsRanAlone(Spliced(300, poll_tick), reads);
    EXPECT_FALSE(within_backup);
    EXPECT_NE(std::string(within_backup.message()).find("should be the read of settings address 300"),
              std::string::npos)
        << within_backup.message();
    EXPECT_FALSE(OneUpdateRanAlone(Spliced(300, poll_tick)));

    // One command of the other program between a command and its fetch.
    const std::vector<MeterTransfer> one_command(poll_tick.begin(), poll_tick.begin() + 1 + FetchesOf(OpcodeOf(poll_tick[0].bytes)));
    const auto split = EveryCommandWhole(Spliced(streaming, one_command, 1));
    EXPECT_FALSE(split);
    EXPECT_NE(std::string(split.message()).find("got 0 fetches"), std::string::npos) << split.message();

    // A second update after the first.
    std::vector<MeterTransfer> twice = transfers;
    twice.insert(twice.end(), transfers.begin(), transfers.end());
    const auto second = OneUpdateRanAlone(twice);
    EXPECT_FALSE(second);
    EXPECT_EQ(std::string(second.message()), "2 updates marked the meter, not 1");
}

// The guest's meters are told apart by the identity the table gives them, and by their settings.
TEST(GuestMeters, EachReadsAsItsTableSays)
{
    for (int which = 0; which < kernel_meter::kGuestMeterCount; ++which) {
        SCOPED_TRACE("meter " + std::to_string(which));
        MeterFixture f;
        f.Plug(Model::Lm11, kernel_meter::MakeMeter(which));
        std::string identity;
        ASSERT_TRUE(ReadMeterIdentity(f.ctx, identity));
        EXPECT_EQ(BackupNameMeterPart(identity), kernel_meter::kGuestMeters[which].identity);
        std::uint8_t value = 0;
        ASSERT_TRUE(ReadEE(f.ctx, 300, value));
        EXPECT_EQ(value, kernel_meter::PatternByte(300, which));
    }
    EXPECT_FALSE(SettingsAre(OriginalSettings(0), OriginalSettings(1)));
}

// A meter left wrong, in each of the ways the state shows.
TEST_F(OneProgramUpdates, AMeterLeftWrongIsFound)
{
    const MeterState updated = ParseMeterState(kernel_meter::EncodeState(*f.meter)).value();

    MeterState state = updated;
    state.flash[5 * VirtualMeter::kPageSize + 17] ^= 0x01;
    EXPECT_EQ(std::string(UpdatedOnce(state, OriginalSettings()).message()),
              "page 5 of the flash is not the image's (wrong bytes in all: 1)");
    EXPECT_FALSE(FlashHolds(updated.flash, 8)) << "pages past the 8th are the image's, not erased";

    state = updated;
    state.commits.push_back({0, kPageCode});
    EXPECT_FALSE(UpdatedOnce(state, OriginalSettings()));

    state = updated;
    state.settings[ee::kImageMarker] = ee::kMarkerUpdating;
    EXPECT_NE(std::string(UpdatedOnce(state, OriginalSettings()).message()).find("address 1023"), std::string::npos);

    SettingsMemory other = OriginalSettings();
    other[100] ^= 0x10;
    const auto backup = BackupHolds(fs::u8path(f.state.UpdateBackupFile), other);
    EXPECT_FALSE(backup);
    EXPECT_NE(std::string(backup.message()).find("differ first at address 100"), std::string::npos) << backup.message();

    EXPECT_FALSE(ParseMeterState(std::vector<std::uint8_t>(kernel_meter::kStateHeaderSize - 1)));
    EXPECT_FALSE(ParseTransfers(std::vector<std::uint8_t>(kernel_meter::kTransferRecordSize, 'X')));
}

}  // namespace
