#pragma once

#include <cstdint>
#include <string_view>

#include "core/context.h"

// The version text the completion stamps for a meter that began the update as `model_code`.
std::string_view VersionTextForModel(std::uint8_t model_code);

// Timer3: finishes the update in the settings memory and returns to the poll.
void Timer3Timer(Context& ctx);
