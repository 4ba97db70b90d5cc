#pragma once

#include <array>
#include <cstdint>

#include "core/context.h"
#include "device/settings_memory.h"

// Click handlers of C1..C3: write the box's new state to the meter while OptionsLive.
void C1Click(Context& ctx);
void C2Click(Context& ctx);
void C3Click(Context& ctx);
void OptionClick(Context& ctx, OptionBox box);

// Shows the meter's option bytes in the boxes without writing them back.
void RefreshOptions(Context& ctx);

// The option bytes of C1, C2, C3, as RefreshOptions reads them in this order; shown without
// writing them back (for a reading spread over several poll ticks).
inline constexpr std::array<std::uint16_t, 3> kOptionAddresses{ee::kOptionAutoSave, ee::kOptionTurnSwapA,
                                                               ee::kOptionMenuSwap};
using OptionBytes = std::array<std::uint8_t, 3>;
void ShowOptions(Context& ctx, const OptionBytes& values);
