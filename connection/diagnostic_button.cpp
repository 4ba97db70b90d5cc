/*
 * Reads the checksum, pauses kCommandWaitMs on the context's clock, then shows the number in
 * decimal.
 */
#include "connection/diagnostic_button.h"

#include <cstdint>
#include <string>

#include "device/command.h"
#include "device/wire_operations.h"

void Button1Click(Context& ctx)
{
    std::uint32_t checksum = 0;
    ReadChecksum(ctx, checksum);
    ctx.clock.Sleep(kCommandWaitMs);
    ctx.window.SetDiagnosticText(std::to_string(checksum));
}
