#include "device/settings_memory.h"

#include "device/command.h"
#include "device/device_float.h"

namespace {

void PutArgument(UpdaterState& s, std::uint16_t argument)
{
    s.OutReport[report::kArgHigh] = static_cast<std::uint8_t>(argument >> 8);
    s.OutReport[report::kArgLow] = static_cast<std::uint8_t>(argument & 0xFF);
}

// A query whose one-byte reply comes with a read-back fetch into OutReport.
bool Query(Context& ctx, std::uint8_t opcode, std::uint16_t argument, std::uint8_t& value)
{
    try {
        PutArgument(ctx.state, argument);
        const bool ok = SendCommand(ctx, opcode, false);
        // After a failed read-back OutReport still holds the argument sent: no byte of the
        // meter's, so the value stays as it was and the read has failed.
        if (!FetchReport(ctx, ctx.state.OutReport)) return false;
        value = ctx.state.OutReport[report::kResult];
        return ok;
    } catch (const DeviceAbsent&) {
        return false;
    }
}

}  // namespace

bool ReadEE(Context& ctx, std::uint16_t address, std::uint8_t& value)
{
    return Query(ctx, opcode::kReadEE, address, value);
}

bool ReadReg(Context& ctx, std::uint8_t opcode, std::uint16_t argument, std::uint8_t& value)
{
    return Query(ctx, opcode, argument, value);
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
