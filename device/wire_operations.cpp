#include "device/wire_operations.h"

#include <algorithm>

#include "device/command.h"

namespace {

constexpr std::array<std::uint8_t, 3> kBatteryArguments{0x20, 0x01, 0x02};

}  // namespace

std::uint8_t PageCodeForModel(std::uint8_t model_code)
{
    return model_code == kModel11 ? flash::kPageCodeModel11 : flash::kPageCodeOther;
}

bool WriteFlashBlock(Context& ctx, std::uint8_t offset, std::span<const std::uint8_t, flash::kBlockSize> block)
{
    Report& out = ctx.state.OutReport;
    out[report::kArgHigh] = offset;
    std::copy(block.begin(), block.end(), out.begin() + report::kBlockData);
    return SendCommand(ctx, opcode::kWriteBlock, true);
}

bool CommitFlashPage(Context& ctx, std::uint8_t page_index, std::uint8_t page_code)
{
    Report& out = ctx.state.OutReport;
    out[report::kArgHigh] = page_index;
    out[report::kArgLow] = page_code;
    // Sent once: a commit that arrived though reported failed has emptied the page buffer, and
    // a second one would program an erased page. The caller sends the whole page again.
    return SendCommand(ctx, opcode::kCommitPage, false, SendRetry::Never);
}

bool ReadRegister(Context& ctx, std::uint16_t address, std::uint8_t& value)
{
    return QueryByte(ctx, opcode::kReadRegister, address, value);
}

bool ReadIdentityByte(Context& ctx, IdentitySet set, std::uint8_t index, std::uint8_t& value)
{
    const std::uint8_t code = set == IdentitySet::First ? opcode::kReadIdentity1 : opcode::kReadIdentity2;
    // The index goes in the high argument byte.
    return QueryByte(ctx, code, static_cast<std::uint16_t>(index << 8), value);
}

bool AccessRegister(Context& ctx, std::uint16_t argument)
{
    std::uint8_t unused = 0;
    return QueryByte(ctx, opcode::kRegisterAccess, argument, unused);
}

bool ReadBattery(Context& ctx, std::uint16_t& raw)
{
    Report& out = ctx.state.OutReport;
    std::copy(kBatteryArguments.begin(), kBatteryArguments.end(), out.begin() + report::kArgHigh);
    const bool ok = SendCommand(ctx, opcode::kBattery, false);
    // Not checked, as for every read-back: the caller has ok.
    FetchReport(ctx, out);
    raw = static_cast<std::uint16_t>(out[report::kResult] << 8 | out[report::kResult + 1]);
    return ok;
}

bool ReadChecksum(Context& ctx, std::uint32_t& checksum)
{
    const bool ok = SendCommand(ctx, opcode::kChecksum, false);
    const Report& in = ctx.state.InReport;
    checksum = std::uint32_t{in[report::kResult]} | std::uint32_t{in[report::kResult + 1]} << 8 |
               std::uint32_t{in[report::kResult + 2]} << 16;
    return ok;
}
