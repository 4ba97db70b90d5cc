// In the kernel tests' guest, after the page (guest_page_test.js) updated the gadget meter and
// the meter was unplugged: what the meter kept, checked from its side with the kernel tests'
// meter checks, and the backup the page saved. Runs in the guest only (guest_web.sh).
// Environment: LM_METER_STATE, LM_METER_TRANSFERS (what the gadget left), LM_RESULTS (where
// the page's backup was saved).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/kernel/meter_checks.h"

namespace {

using namespace meter_checks;
namespace fs = std::filesystem;

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

TEST(WebGuest, TheMeterKeptTheImageAndTheSettingsAndThePageItsBackup)
{
    const std::optional<MeterState> meter =
        ParseMeterState(AwaitFile(Env("LM_METER_STATE"), std::chrono::milliseconds(30000)));
    ASSERT_TRUE(meter) << "no state file " << Env("LM_METER_STATE");
    EXPECT_TRUE(UpdatedOnce(*meter, OriginalSettings()));

    const std::optional<std::vector<MeterTransfer>> transfers = ParseTransfers(ReadBytes(Env("LM_METER_TRANSFERS")));
    ASSERT_TRUE(transfers) << "no transfer file " << Env("LM_METER_TRANSFERS");
    EXPECT_TRUE(EveryCommandWhole(*transfers));
    EXPECT_TRUE(OneUpdateRanAlone(*transfers));

    std::vector<fs::path> backups;
    for (const auto& entry : fs::directory_iterator(Env("LM_RESULTS")))
        if (entry.path().extension() == ".hex") backups.push_back(entry.path());
    ASSERT_EQ(backups.size(), 1u) << "the page saved one backup";
    EXPECT_TRUE(BackupHolds(backups[0], OriginalSettings()));
}

}  // namespace
