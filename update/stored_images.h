#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/updater_state.h"

// The three stored firmware images (segment-reversed form) built into the program.
const Image& StoredImage1();  // firmware A for model 10
const Image& StoredImage2();  // firmware B for model-10 hardware (ModelCode 9)
const Image& StoredImage3();  // firmware B for model 11

// First offsets of segments 2, 3 and 4; segment 1 starts at 0, segment 4 ends at 32767.
using SegmentBoundaries = std::array<std::size_t, 3>;
SegmentBoundaries BoundariesForModels10And9();
SegmentBoundaries BoundariesForModel11();

// True when the built-in images are generated stand-ins, not firmware for a real meter.
bool StoredImagesAreStandIn();
