#include "update/update_ending.h"

void AbortUpdateWithoutMeter(Context& ctx)
{
    UpdaterState& s = ctx.state;
    // One event, one text: the removal may have told it already.
    if (s.LastUpdate != UpdateOutcome::MeterGone) ctx.window.LogAppend("Обновление прервано: прибор отключен");
    s.LastUpdate = UpdateOutcome::MeterGone;
    ctx.window.SetTimerEnabled(TimerId::Timer1, true);
}

void EndUnfinishedUpdate(Context& ctx, std::uint32_t generation)
{
    if (ctx.state.UpdateGeneration != generation) return;
    if (ctx.state.CurrentDevice == nullptr) {
        AbortUpdateWithoutMeter(ctx);
        return;
    }
    ctx.state.LastUpdate = UpdateOutcome::Unfinished;
    ctx.window.LogAppend("Обновление не завершено: перезагрузите прошивку");
    ctx.window.SetTimerEnabled(TimerId::Timer1, true);
}
