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
    // Setting a box raises its click handler; this keeps the values just read from going back.
    ctx.state.OptionsLive = false;
    std::uint8_t value = 0;  // a failed read shows whatever the read left here
    ReadEE(ctx, ee::kOptionAutoSave, value);
    ctx.window.SetOptionChecked(OptionBox::C1, value == 1);
    ReadEE(ctx, ee::kOptionTurnSwapA, value);
    ctx.window.SetOptionChecked(OptionBox::C2, value != kTurnActionShort);
    ReadEE(ctx, ee::kOptionMenuSwap, value);
    ctx.window.SetOptionChecked(OptionBox::C3, value != 0);
    ctx.state.OptionsLive = true;
}
