/*
 * Builds the meter's identity text from single reads and compares a fresh reading with a
 * remembered one. ReadIdentityPart does one read per call and appends its text, so parts must be
 * asked for in ascending order. ReadMeterIdentity runs through them all, and CheckTheMeter repeats
 * that whole reading before it compares.
 */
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

// One letter and 16 index bytes make 17 parts, so a full identity has 1 + 2 * 16 = 33 characters.
static_assert(kIdentityParts == 1 + kIdentityIndices1.size() + kIdentityIndices2.size());

}  // namespace

bool ReadIdentityPart(Context& ctx, std::size_t part, std::string& so_far)
{
    std::uint8_t value = 0;
    if (part == 0) {
        if (!ReadRegister(ctx, reg::kHardwareLetter, value)) return false;
        so_far += CharFromCode(kHardwareLetterA + value);
        return true;
    }
    const std::size_t first = part - 1;
    const bool first_set = first < kIdentityIndices1.size();
    const std::uint8_t index = first_set ? kIdentityIndices1[first] : kIdentityIndices2[first - kIdentityIndices1.size()];
    if (!ReadIdentityByte(ctx, first_set ? IdentitySet::First : IdentitySet::Second, index, value)) return false;
    so_far += Hex2(value);
    return true;
}

bool ReadMeterIdentity(Context& ctx, std::string& identity)
{
    // Collected apart, so a failure halfway leaves the caller's text whole.
    std::string read;
    for (std::size_t part = 0; part < kIdentityParts; ++part)
        if (!ReadIdentityPart(ctx, part, read)) return false;
    identity = read;
    return true;
}

MeterCheck CheckTheMeter(Context& ctx, const std::shared_ptr<HidDevice>& device, const std::string& identity)
{
    // Decided before any command is sent; an empty identity never counts as a match.
    if (device == nullptr || ctx.state.CurrentDevice != device || identity.empty()) return MeterCheck::Unknown;
    std::string now;
    if (!ReadMeterIdentity(ctx, now)) return MeterCheck::Unknown;
    return now == identity ? MeterCheck::Same : MeterCheck::Other;
}
