#include "device/meter_identity.h"

#include <cstdio>

#include "core/meter_text.h"
#include "device/wire_operations.h"

namespace {

// The hardware letter register counts from "A".
constexpr unsigned kHardwareLetterA = 'A';

std::string Hex2(std::uint8_t value)
{
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value);
    return text;
}

}  // namespace

bool ReadMeterIdentity(Context& ctx, std::string& identity)
{
    std::uint8_t value = 0;
    if (!ReadRegister(ctx, reg::kHardwareLetter, value)) return false;
    std::string read = CharFromCode(kHardwareLetterA + value);
    for (const std::uint8_t index : kIdentityIndices1) {
        if (!ReadIdentityByte(ctx, IdentitySet::First, index, value)) return false;
        read += Hex2(value);
    }
    for (const std::uint8_t index : kIdentityIndices2) {
        if (!ReadIdentityByte(ctx, IdentitySet::Second, index, value)) return false;
        read += Hex2(value);
    }
    identity = read;
    return true;
}

MeterCheck CheckTheMeter(Context& ctx, const std::shared_ptr<HidDevice>& device, const std::string& identity)
{
    if (device == nullptr || ctx.state.CurrentDevice != device || identity.empty()) return MeterCheck::Unknown;
    std::string now;
    if (!ReadMeterIdentity(ctx, now)) return MeterCheck::Unknown;
    return now == identity ? MeterCheck::Same : MeterCheck::Other;
}
