/*
 * Picks a model's page code, 0x0C for model 11 and 0x2F for all others, and holds two endings that
 * log a line and enable Timer1.
 */
#include "update/update_flow.h"

std::uint8_t PageCodeForModel(std::uint8_t model_code)
{
    return model_code == kModel11 ? 0x0C : 0x2F;
}

void AbandonUpdate(Context& ctx)
{
    ctx.window.LogAppend("Обновление не завершено: перезагрузите прошивку");
    ctx.window.SetTimerEnabled(TimerId::Timer1, true);
}

void AbortUpdateWithoutMeter(Context& ctx)
{
    ctx.window.LogAppend("Обновление прервано: прибор не подключен");
    ctx.window.SetTimerEnabled(TimerId::Timer1, true);
}
