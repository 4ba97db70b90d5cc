// The three option boxes: what a click writes, and what a refresh shows without writing.
#include <gtest/gtest.h>

#include "device/command.h"
#include "settings/options.h"
#include "tests/support/meter_fixture.h"

namespace {

// Joins the recording window to a virtual meter, so a test can click a box and then read which
// bytes reached the meter.
struct OptionsTest : ::testing::Test, MeterFixture {
    OptionsTest()
    {
        window.on_option_changed = [this](OptionBox box) { OptionClick(ctx, box); };
        PlugMeter(Model::Lm10);
    }

    // The settings writes the meter received: address, value.
    std::vector<std::pair<int, int>> Writes() const
    {
        std::vector<std::pair<int, int>> writes;
        // The address travels high byte first: 947 arrives as 3 and 179, since 3 * 256 + 179 =
        // 947. Other commands, such as reads, are skipped.
        for (const Report& r : meter->Commands())
            if (r[report::kOpcode] == opcode::kWriteEE) writes.emplace_back(r[1] * 256 + r[2], r[3]);
        return writes;
    }
};

TEST_F(OptionsTest, ClickWritesTheRowOfItsBox)
{
    const struct {
        OptionBox box;
        bool checked;
        // Compared as a sequence, so for C2 the write to 973 must come before the one to 974.
        std::vector<std::pair<int, int>> writes;
    } cases[] = {
        {OptionBox::C1, true, {{947, 1}}},
        {OptionBox::C1, false, {{947, 0}}},
        {OptionBox::C2, true, {{973, 4}, {974, 1}}},
        {OptionBox::C2, false, {{973, 1}, {974, 4}}},
        {OptionBox::C3, true, {{1022, 1}}},
        {OptionBox::C3, false, {{1022, 0}}},
    };
    for (const auto& c : cases) {
        // Clicks write nothing until a refresh has set OptionsLive.
        RefreshOptions(ctx);
        // Set directly to the opposite state, so the click below is a real change of the box.
        window.checked[c.box] = !c.checked;
        // Drops the refresh's own traffic, leaving only what the click sends.
        meter->ClearTransfers();
        window.SetOptionChecked(c.box, c.checked);  // the user's click
        EXPECT_EQ(Writes(), c.writes);
    }
}

TEST_F(OptionsTest, RefreshShowsTheMeterBytesAndWritesNothing)
{
    const struct {
        // C1 follows the first byte, C2 the second and C3 the last, where 7 checks it just as 1
        // does.
        VirtualMeter::OptionBytes bytes;
        bool c1, c2, c3;
    } cases[] = {
        {{1, 1, 4, 0}, true, false, false},
        {{0, 4, 1, 1}, false, true, true},
        {{255, 2, 0, 7}, false, true, true},  // only 1 checks C1; anything but 1 checks C2
        {{1, 1, 4, 1}, true, false, true},
    };
    for (const auto& c : cases) {
        meter->SetOptions(c.bytes);
        meter->ClearTransfers();
        RefreshOptions(ctx);
        EXPECT_EQ(window.checked[OptionBox::C1], c.c1);
        EXPECT_EQ(window.checked[OptionBox::C2], c.c2);
        EXPECT_EQ(window.checked[OptionBox::C3], c.c3);
        EXPECT_TRUE(Writes().empty());
        // Odd values such as 255 or 7 must survive, not be tidied to 0 or 1.
        EXPECT_EQ(meter->Options(), c.bytes);
        EXPECT_TRUE(state.OptionsLive);
    }
}

TEST_F(OptionsTest, C2ShownCheckedFrom973Equal2ClickedOffWritesOneThenFour)
{
    // The pair 2 and 0 is one that no click on C2 writes.
    meter->SetOptions({.auto_save = 0, .turn_swap_a = 2, .turn_swap_b = 0, .menu_swap = 0});
    RefreshOptions(ctx);
    ASSERT_TRUE(window.checked[OptionBox::C2]);
    meter->ClearTransfers();
    window.SetOptionChecked(OptionBox::C2, false);
    EXPECT_EQ(Writes(), (std::vector<std::pair<int, int>>{{973, 1}, {974, 4}}));
}

TEST_F(OptionsTest, ClicksBeforeTheFirstCompletePollWriteNothing)
{
    ASSERT_FALSE(state.OptionsLive);
    meter->ClearTransfers();
    window.SetOptionChecked(OptionBox::C1, true);
    window.SetOptionChecked(OptionBox::C3, true);
    // Stricter than Writes(): not even a read may be sent.
    EXPECT_TRUE(meter->Commands().empty());
}

}  // namespace
