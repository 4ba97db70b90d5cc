#pragma once

#include "core/context.h"

// Click handlers of C1..C3: write the box's new state to the meter while OptionsLive.
void C1Click(Context& ctx);
void C2Click(Context& ctx);
void C3Click(Context& ctx);
void OptionClick(Context& ctx, OptionBox box);

// Shows the meter's option bytes in the boxes without writing them back.
void RefreshOptions(Context& ctx);
