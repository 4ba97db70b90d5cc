// The once-a-second poll against the virtual meter: what it reads, shows and enables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "connection/status_poll.h"
#include "device/command.h"
#include "settings/options.h"
#include "tests/support/meter_fixture.h"

namespace {

using namespace std::string_literals;

struct StatusPollTest : ::testing::Test, MeterFixture {
    StatusPollTest()
    {
        // As in the window: setting a box raises its click handler.
        window.on_option_changed = [this](OptionBox box) { OptionClick(ctx, box); };
    }

    // Lets the first `commands` commands of the tick through, then fails the next one.
    void FailCommandNumber(int number)
    {
        meter->Faults().Queue(CommandFault{}, number - 1);
        meter->Faults().Queue(CommandFault{.failed_fetches = 3});
    }
};

TEST_F(StatusPollTest, CompleteTickShowsTheVersionAndEnablesTheControls)
{
    PlugMeter(Model::Lm10, "A1.35", 1);
    meter->SetOptions({.auto_save = 1, .turn_swap_a = 4, .turn_swap_b = 1, .menu_swap = 1});
    meter->ClearTransfers();
    Timer1Timer(ctx);

    EXPECT_EQ(window.status, "Текущая версия прошивки A1.35");
    EXPECT_TRUE(window.update_enabled);
    EXPECT_TRUE(window.options_enabled);
    EXPECT_TRUE(window.checked[OptionBox::C1]);
    EXPECT_TRUE(window.checked[OptionBox::C2]);
    EXPECT_TRUE(window.checked[OptionBox::C3]);
    EXPECT_TRUE(state.OptionsLive);
    EXPECT_EQ(state.FirmwareVersion, 135);
    EXPECT_EQ(state.MeterIdentity, "A" "18191A1B1C1D20222324" "25" "A0A1A2A4A5");
    EXPECT_EQ(state.VersionText, "A1.35");
    EXPECT_FALSE(window.TimerOn(TimerId::Timer2));
    EXPECT_FALSE(window.TimerOn(TimerId::Timer3));
    EXPECT_TRUE(window.log.size() == 1);  // only the attach line
}

// The exact commands of one tick, as the meter received them: opcode, bytes 1..3.
TEST_F(StatusPollTest, ExactCommandSequenceOfOneTick)
{
    for (const Model model : {Model::Lm11, Model::Lm10}) {
        PlugMeter(model, "B1.20", 1);
        meter->ClearTransfers();
        Timer1Timer(ctx);

        std::vector<std::string> expected{"21 03FF", "30 1118", "27 200102", "21 03D0", "21 03D1",
                                          "21 03D2", "21 03D3"};
        if (model == Model::Lm10) expected.insert(expected.end(), {"29 0668", "30 7318"});
        expected.push_back("29 0093");
        for (int index : {8, 9, 10, 11, 12, 13, 16, 18, 19, 20, 21}) {
            char text[16];
            std::snprintf(text, sizeof text, "24 %02X00", index);
            expected.push_back(text);
        }
        for (int index : {0, 1, 2, 4, 5}) {
            char text[16];
            std::snprintf(text, sizeof text, "28 %02X00", index);
            expected.push_back(text);
        }
        for (int address : {496, 497, 498, 499, 500, 947, 973, 1022}) {
            char text[16];
            std::snprintf(text, sizeof text, "21 %04X", address);
            expected.push_back(text);
        }
        // The switch preparation comes before the switch read.
        if (model == Model::Lm10) std::swap(expected[7], expected[8]);

        std::vector<std::string> sent;
        for (const Report& r : meter->Commands()) {
            char text[16];
            if (r[report::kOpcode] == opcode::kBattery)
                std::snprintf(text, sizeof text, "%d %02X%02X%02X", r[report::kOpcode], r[1], r[2], r[3]);
            else
                std::snprintf(text, sizeof text, "%d %02X%02X", r[report::kOpcode], r[1], r[2]);
            sent.push_back(text);
        }
        EXPECT_EQ(sent, expected);
        EXPECT_EQ(sent.size(), model == Model::Lm10 ? 34u : 32u);
        Unplug();
    }
}

TEST_F(StatusPollTest, MarkerDecidesBetweenCurrentAndReload)
{
    const struct {
        std::uint8_t marker;
        std::string status;
    } cases[] = {
        {1, "Текущая версия прошивки A1.16"},
        {136, "Перезагрузите прошивку A1.16"},
        {0, "Перезагрузите прошивку A1.16"},
    };
    for (const auto& c : cases) {
        PlugMeter(Model::Lm10, "A1.16", c.marker);
        Timer1Timer(ctx);
        EXPECT_EQ(window.status, c.status);
        EXPECT_TRUE(window.update_enabled);  // an interrupted image can be reloaded
        Unplug();
    }
}

TEST_F(StatusPollTest, VersionTextToFirmwareVersion)
{
    const struct {
        std::string text;
        std::optional<std::int32_t> version;  // none: "облом2"
    } cases[] = {
        {"A1.35", 135},
        {"A1.16", 116},
        {"B1.3x", std::nullopt},
        {"A .35", 35},
        {"A$.1F", 31},
        {"A0.x1", 1},
        {"Ax.FF", 255},
        {"A1.\0"s "5", 1},
        {"A-.12", -12},
        {"A+.12", 12},
        {"     ", std::nullopt},
    };
    for (const auto& c : cases) {
        PlugMeter(Model::Lm11, c.text, 1);
        state.FirmwareVersion = 999;
        window.update_enabled = false;
        window.log.clear();
        Timer1Timer(ctx);
        if (c.version) {
            EXPECT_EQ(state.FirmwareVersion, *c.version) << c.text;
            EXPECT_TRUE(window.log.empty()) << c.text;
            EXPECT_TRUE(window.update_enabled) << c.text;
        } else {
            EXPECT_EQ(window.log, std::vector<std::string>{"облом2"}) << c.text;
            EXPECT_EQ(state.FirmwareVersion, 999) << c.text;
            EXPECT_FALSE(window.update_enabled) << c.text;
        }
        Unplug();
    }
}

TEST_F(StatusPollTest, EveryByteOfTheVersionTextShowsAsItsCharacter)
{
    PlugMeter(Model::Lm11);
    const std::uint8_t bytes[] = {0xFF, '1', 0x00, '3', '5'};
    for (int i = 0; i < 5; ++i) meter->SetSettingsByte(496 + i, bytes[i]);
    Timer1Timer(ctx);
    EXPECT_EQ(window.status, "Текущая версия прошивки \u00FF" "1"s + '\0' + "35");
    EXPECT_EQ(state.VersionText, "\u00FF" "1"s + '\0' + "35");
}

TEST_F(StatusPollTest, LowBatteryWarningAtExactlyOnePointFourVolts)
{
    const struct {
        std::uint16_t raw;
        float factor;
        bool warning;
    } cases[] = {
        {22400, 1.0f, true},                    // exactly 1.4 V
        {22400, std::nextafter(1.0f, 2.0f), false},  // the next voltage above
        {0, 1.0f, true},
        {30000, 1.0f, false},
    };
    for (const auto& c : cases) {
        PlugMeter(Model::Lm11);
        meter->SetBatteryRaw(c.raw);
        meter->SetSettingsFloat(976, c.factor);
        window.status = "before";
        // The hardware letter read fails, so the tick ends before the version replaces the text.
        meter->Faults().Aim(opcode::kReadRegister, CommandFault{.failed_fetches = 3});
        Timer1Timer(ctx);
        EXPECT_EQ(window.status, c.warning ? "Зарядите батарею" : "before") << c.raw;
        Unplug();
    }
}

TEST_F(StatusPollTest, AFailedBatteryFetchMeasuresTheBytesThatWereSent)
{
    PlugMeter(Model::Lm11);
    meter->SetBatteryRaw(30000);
    // 0x2001 = 8193; with a factor of 2.73 that is 1.398 V, a warning the meter's value would not give.
    meter->SetSettingsFloat(976, 2.73f);
    meter->Faults().Queue(CommandFault{}, 2);
    meter->Faults().Queue(CommandFault{.failed_fetches = 4});  // the command's three fetches and the read-back
    meter->Faults().Aim(opcode::kReadRegister, CommandFault{.failed_fetches = 3});
    Timer1Timer(ctx);
    EXPECT_EQ(window.status, "Зарядите батарею");
}

TEST_F(StatusPollTest, FailedReadsEndTheTickAndKeepThePreviousState)
{
    // Command numbers within a model-11 tick: 1 marker, 8 hardware letter, 20 second set, 25..29 version.
    for (const int failing : {1, 8, 20, 25, 29}) {
        PlugMeter(Model::Lm11, "B1.20", 1);
        Timer1Timer(ctx);
        ASSERT_EQ(window.status, "Текущая версия прошивки B1.20");
        const std::string identity = state.MeterIdentity;

        meter->SetVersionText("B1.35");
        meter->SetMarker(136);
        window.update_enabled = false;
        window.options_enabled = false;
        FailCommandNumber(failing);
        Timer1Timer(ctx);

        EXPECT_EQ(window.status, "Текущая версия прошивки B1.20") << failing;
        EXPECT_FALSE(window.update_enabled) << failing;
        EXPECT_FALSE(window.options_enabled) << failing;
        EXPECT_EQ(state.FirmwareVersion, 120) << failing;
        if (failing < 25) {
            EXPECT_EQ(state.MeterIdentity, identity) << failing;
        }
        Unplug();
    }
}

TEST_F(StatusPollTest, WithoutAMeterAsksForOneAndDisablesTheControls)
{
    PlugMeter(Model::Lm11);
    Timer1Timer(ctx);
    ASSERT_TRUE(window.update_enabled);
    Unplug();
    Timer1Timer(ctx);
    EXPECT_EQ(window.status, "Подключите устройство ");
    EXPECT_FALSE(window.update_enabled);
    EXPECT_FALSE(window.options_enabled);
}

// A meter swapped for another between two ticks: until the new one has been read whole,
// nothing the window offers may act on what was read from the old one.
TEST_F(StatusPollTest, AMeterSwappedWithinAPollSecondStaysUnreadUntilItsFirstCompleteTick)
{
    PlugMeter(Model::Lm11, "B1.20", 1);
    Timer1Timer(ctx);
    ASSERT_TRUE(window.update_enabled);
    ASSERT_TRUE(window.options_enabled);
    Unplug();

    VirtualMeter& second = PlugMeter(Model::Lm10, "A1.10", 1);
    second.SetHardwareLetter('C');
    second.ClearTransfers();
    EXPECT_FALSE(window.update_enabled);
    EXPECT_FALSE(window.options_enabled);
    EXPECT_TRUE(state.MeterIdentity.empty());
    window.checked[OptionBox::C1] = true;  // a click that got through anyway
    OptionClick(ctx, OptionBox::C1);
    EXPECT_TRUE(second.Commands().empty());

    FailCommandNumber(25);  // a tick that ends at the version text is not a complete one
    Timer1Timer(ctx);
    EXPECT_FALSE(window.update_enabled);
    EXPECT_FALSE(window.options_enabled);

    Timer1Timer(ctx);
    EXPECT_TRUE(window.update_enabled);
    EXPECT_TRUE(window.options_enabled);
    EXPECT_EQ(state.FirmwareVersion, 110);
    EXPECT_EQ(state.MeterIdentity.substr(0, 1), "C");

    // The same meter claimed again after another device's notice keeps what was read.
    backend.Plug(0x046D, 0xC077);
    EXPECT_TRUE(window.update_enabled);
    EXPECT_TRUE(window.options_enabled);
    EXPECT_TRUE(state.OptionsLive);
}

TEST_F(StatusPollTest, SwitchGestureTurnsAModel10ToFirmwareBAndPersistsAcrossAttach)
{
    PlugMeter(Model::Lm10);
    for (const bool bit : {true, false}) {
        meter->SetVariantSwitch(bit);
        Timer1Timer(ctx);
        EXPECT_EQ(state.ModelCode, kModel10);
        EXPECT_EQ(window.caption, "Прошивка версии A1.35 для пинцет ЛМ-10");
    }
    meter->SetVariantSwitch(true);
    Timer1Timer(ctx);
    EXPECT_EQ(state.ModelCode, kModelSwitchedToB);
    EXPECT_EQ(window.caption, "Прошивка версии B1.35 для пинцет ЛМ-10");
    EXPECT_EQ(state.VariantSwitchState, 2);

    // A re-attach goes back to 10; the first tick that sees the bit set returns to 9.
    Unplug();
    PlugMeter(Model::Lm10);
    EXPECT_EQ(state.ModelCode, kModel10);
    meter->SetVariantSwitch(true);
    Timer1Timer(ctx);
    EXPECT_EQ(state.ModelCode, kModelSwitchedToB);
}

TEST_F(StatusPollTest, Model11NeverReadsTheSwitch)
{
    PlugMeter(Model::Lm11);
    meter->SetVariantSwitch(true);
    for (int i = 0; i < 3; ++i) Timer1Timer(ctx);
    EXPECT_EQ(state.ModelCode, kModel11);
    EXPECT_EQ(state.VariantSwitchState, 0);
}

TEST_F(StatusPollTest, RefreshShowsTheOptionsWithoutWritingThem)
{
    PlugMeter(Model::Lm10);
    meter->SetOptions({.auto_save = 255, .turn_swap_a = 2, .turn_swap_b = 9, .menu_swap = 0});
    meter->ClearTransfers();
    Timer1Timer(ctx);
    EXPECT_FALSE(window.checked[OptionBox::C1]);  // 255 is not 1
    EXPECT_TRUE(window.checked[OptionBox::C2]);   // 2 is not 1
    EXPECT_FALSE(window.checked[OptionBox::C3]);
    for (const Report& r : meter->Commands()) EXPECT_NE(r[report::kOpcode], opcode::kWriteEE);
}

}  // namespace
