#pragma once

#include <memory>
#include <string>

#include "core/context.h"

class HidDevice;

// The meter's identity as its registers give it: the hardware letter and 32 hexadecimal digits
// (UpdaterState::MeterIdentity). False, `identity` untouched, when a read failed. Changes
// nothing in the state.
bool ReadMeterIdentity(Context& ctx, std::string& identity);

// The same one command at a time, for a reading spread over several poll ticks: part `part`
// (0 to kIdentityParts - 1, in order) appended to `so_far`. False, `so_far` untouched, when
// its read failed.
inline constexpr std::size_t kIdentityParts = 17;
bool ReadIdentityPart(Context& ctx, std::size_t part, std::string& so_far);

// Whether the meter plugged in now is `device` and answers with `identity`, read again: asked
// just before an operation's first write, since a question or a swap on the bench may have
// come between. Unknown: it is gone, or its identity could not be read.
enum class MeterCheck { Same, Other, Unknown };
MeterCheck CheckTheMeter(Context& ctx, const std::shared_ptr<HidDevice>& device, const std::string& identity);

// Same, and nothing else, lets a write go on.
inline bool StillTheMeter(Context& ctx, const std::shared_ptr<HidDevice>& device, const std::string& identity)
{
    return CheckTheMeter(ctx, device, identity) == MeterCheck::Same;
}
