#pragma once

#include "core/context.h"

// Restore segments 2 and 3, or 1 and 4, of the current model's working image into
// TransmitBuffer. Nothing happens for a ModelCode other than 9, 10 or 11.
void PrepareMiddleSegments(UpdaterState& state);
void PrepareOuterSegments(UpdaterState& state);
