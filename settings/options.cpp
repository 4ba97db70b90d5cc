#include "settings/options.h"

#include "core/history_record.h"
#include "device/settings_memory.h"

namespace {
// C2: the action codes of the long and the short clockwise turn.
constexpr std::uint8_t kTurnActionLong = 4;
constexpr std::uint8_t kTurnActionShort = 1;
}  // namespace

void C1Click(Context& ctx) { OptionClick(ctx, OptionBox::C1); }
void C2Click(Context& ctx) { OptionClick(ctx, OptionBox::C2); }
void C3Click(Context& ctx) { OptionClick(ctx, OptionBox::C3); }

void OptionClick(Context& ctx, OptionBox box)
{
    if (!ctx.state.OptionsLive) return;
    const bool on = ctx.window.OptionChecked(box);
    HistoryRecord record = BeginHistoryRecord(ctx.state, ctx.clock, "option");
    record.option = OptionName(box);
    record.option_on = on;
    // The writes' results change nothing here; the history tells whether they went through.
    bool written = true;
    switch (box) {
    case OptionBox::C1:
        written = WriteEE(ctx, ee::kOptionAutoSave, on ? 1 : 0);
        break;
    case OptionBox::C2:
        written = WriteEE(ctx, ee::kOptionTurnSwapA, on ? kTurnActionLong : kTurnActionShort);
        written = WriteEE(ctx, ee::kOptionTurnSwapB, on ? kTurnActionShort : kTurnActionLong) && written;
        break;
    case OptionBox::C3:
        written = WriteEE(ctx, ee::kOptionMenuSwap, on ? 1 : 0);
        break;
    }
    FinishHistoryRecord(ctx, record, written ? "succeeded" : "failed");
}

void RefreshOptions(Context& ctx)
{
    OptionBytes values{};
    std::uint8_t value = 0;  // a failed read shows whatever the read left here
    for (std::size_t i = 0; i < kOptionAddresses.size(); ++i) {
        ReadEE(ctx, kOptionAddresses[i], value);
        values[i] = value;
    }
    ShowOptions(ctx, values);
}

void ShowOptions(Context& ctx, const OptionBytes& values)
{
    // Setting a box raises its click handler; this keeps the values just read from going back.
    ctx.state.OptionsLive = false;
    ctx.window.SetOptionChecked(OptionBox::C1, values[0] == 1);
    ctx.window.SetOptionChecked(OptionBox::C2, values[1] != kTurnActionShort);
    ctx.window.SetOptionChecked(OptionBox::C3, values[2] != 0);
    ctx.state.OptionsLive = true;
}
