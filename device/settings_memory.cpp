#include "device/settings_memory.h"

#include "device/command.h"
#include "device/device_float.h"

bool ReadEE(Context& ctx, std::uint16_t address, std::uint8_t& value)
{
    return QueryByte(ctx, opcode::kReadEE, address, value);
}

bool WriteEE(Context& ctx, std::uint16_t address, std::uint8_t value)
{
    try {
        PutArgument(ctx.state, address);
        ctx.state.OutReport[report::kValue] = value;
        const bool ok = SendCommand(ctx, opcode::kWriteEE, true);
        // The meter needs the time to program the cell, whatever the exchange said.
        ctx.clock.Sleep(kWriteEEWaitMs);
        return ok;
    } catch (const DeviceAbsent&) {
        return false;
    }
}

double ReadEEFloat(Context& ctx, std::uint16_t address)
{
    DeviceFloatBytes bytes{};
    for (std::uint16_t i = 0; i < bytes.size(); ++i)
        ReadEE(ctx, static_cast<std::uint16_t>(address + i), bytes[i]);
    return DecodeDeviceFloat(bytes);
}

bool WriteEEFloat(Context& ctx, std::uint16_t address, double x)
{
    const DeviceFloatBytes bytes = EncodeDeviceFloat(x);
    // Sign and high exponent first, then the rest from the lowest address up.
    constexpr std::uint16_t kOrder[] = {3, 0, 1, 2};
    // A half-written number is a failure already; and after a failure's message box the
    // current meter may be another one, which must not get the rest of this number.
    for (const std::uint16_t i : kOrder)
        if (!WriteEE(ctx, static_cast<std::uint16_t>(address + i), bytes[i])) return false;
    return true;
}
