// A meter that stops answering: told once, left alone but for one probe a tick, read again
// in full once it answers or is plugged in again.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "connection/status_poll.h"
#include "settings/options.h"
#include "tests/support/meter_fixture.h"
#include "update/update_start.h"

namespace {

constexpr const char* kSilent = "Прибор не отвечает";
constexpr const char* kAnswering = "Прибор снова отвечает";

struct SilentMeterTest : ::testing::Test, MeterFixture {
    SilentMeterTest()
    {
        window.on_option_changed = [this](OptionBox box) { OptionClick(ctx, box); };
        PlugMeter(Model::Lm10, "A1.35", 1);
        Timer1Timer(ctx);
    }

    long Count(const std::string& line) const { return std::count(window.log.begin(), window.log.end(), line); }

    // Transfers the meter saw during one poll tick.
    std::size_t TransfersOfATick()
    {
        meter->ClearTransfers();
        Timer1Timer(ctx);
        return meter->Transfers().size();
    }
};

TEST_F(SilentMeterTest, ToldOnceThenProbedOnceATickUntilItAnswers)
{
    ASSERT_TRUE(window.update_enabled);
    meter->SetHanging(true);
    clock.sleeps.clear();

    EXPECT_EQ(TransfersOfATick(), 1u) << "the first unanswered transfer ends the tick";
    EXPECT_TRUE(clock.sleeps.empty()) << "no retry waits for a meter that does not answer";
    EXPECT_EQ(window.status, kSilent);
    EXPECT_FALSE(window.update_enabled);
    EXPECT_FALSE(window.options_enabled);
    for (int tick = 0; tick < 3; ++tick) {
        EXPECT_EQ(TransfersOfATick(), 1u) << "tick " << tick;
        EXPECT_EQ(meter->Transfers().front().kind, VirtualMeter::Transfer::Kind::Get) << "the probe changes nothing";
    }
    EXPECT_EQ(Count(kSilent), 1);
    EXPECT_EQ(Count(kAnswering), 0);

    meter->SetHanging(false);
    EXPECT_GT(TransfersOfATick(), 30u) << "read again in full once it answers";
    EXPECT_EQ(Count(kAnswering), 1);
    EXPECT_EQ(window.status, "Текущая версия прошивки A1.35");
    EXPECT_TRUE(window.update_enabled);
    EXPECT_TRUE(window.options_enabled);
}

// Between the silence and the next tick B1 and the options may still be on: a click then
// sends nothing, and an update does not start.
TEST_F(SilentMeterTest, ClicksOnASilentMeterSendNothing)
{
    meter->SetHanging(true);
    window.SetOptionChecked(OptionBox::C1, true);  // its write goes unanswered
    EXPECT_EQ(Count(kSilent), 1);
    meter->ClearTransfers();
    window.SetOptionChecked(OptionBox::C2, true);
    B1Click(ctx);
    EXPECT_TRUE(meter->Transfers().empty());
    EXPECT_EQ(window.log.back(), "Обновление не начато: прибор не отвечает");
    EXPECT_TRUE(window.TimerOn(TimerId::Timer1));
    EXPECT_FALSE(window.TimerOn(TimerId::Timer2));
}

// After a silent tick the meter counts as unpolled too; a click on its way says why.
TEST_F(SilentMeterTest, AClickAfterASilentTickGivesSilenceAsTheReason)
{
    meter->SetHanging(true);
    Timer1Timer(ctx);
    B1Click(ctx);
    EXPECT_EQ(window.log.back(), "Обновление не начато: прибор не отвечает");
}

// Plugged in again, it is a new meter: polled at once, with no probe and no line about it.
TEST_F(SilentMeterTest, APlugAgainEndsTheSilence)
{
    meter->SetHanging(true);
    Timer1Timer(ctx);
    ASSERT_EQ(window.status, kSilent);
    const auto same = meter;
    Unplug();
    same->SetHanging(false);
    Plug(Model::Lm10, same);
    Timer1Timer(ctx);
    EXPECT_EQ(window.status, "Текущая версия прошивки A1.35");
    EXPECT_TRUE(window.update_enabled);
    EXPECT_EQ(Count(kAnswering), 0);
}

}  // namespace
