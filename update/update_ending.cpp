/*
 * Ends an update early: logs why, records the outcome through EndUpdate and turns Timer1 back on.
 */
#include "update/update_ending.h"

#include "update/update_record.h"

void AbortUpdateWithoutMeter(Context& ctx)
{
    UpdaterState& s = ctx.state;
    // One event, one text: the removal may have told it already.
    if (s.LastUpdate != UpdateOutcome::MeterGone) ctx.window.LogAppend("Обновление прервано: прибор отключен");
    // EndUpdate overwrites LastUpdate, so it must follow the test above; run first, it would
    // silence the message every time.
    EndUpdate(ctx, UpdateOutcome::MeterGone);
    ctx.window.SetTimerEnabled(TimerId::Timer1, true);
}

void EndUnfinishedUpdate(Context& ctx, std::uint32_t generation)
{
    // This comes first so that a late failure cannot close the newer update's record.
    if (ctx.state.UpdateGeneration != generation) return;
    if (ctx.state.CurrentDevice == nullptr) {
        AbortUpdateWithoutMeter(ctx);
        return;
    }
    ctx.window.LogAppend("Обновление не завершено: перезагрузите прошивку");
    EndUpdate(ctx, UpdateOutcome::Unfinished);
    ctx.window.SetTimerEnabled(TimerId::Timer1, true);
}
