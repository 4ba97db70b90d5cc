#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/updater_state.h"
#include "images/image_segments.h"

// The three stored firmware images (segment-reversed form) built into the program.
// Their definitions are generated at build time by lm-embed-images from LM_IMAGE_DIR.
const Image& StoredImage1();  // firmware A for model 10
const Image& StoredImage2();  // firmware B for model-10 hardware (ModelCode 9)
const Image& StoredImage3();  // firmware B for model 11

// The version texts of the firmware the images hold, written into the meter after an update.
inline constexpr std::string_view kFirmwareTextA = "A1.35";  // StoredImage1
inline constexpr std::string_view kFirmwareTextB = "B1.35";  // StoredImage2 and StoredImage3

SegmentBoundaries BoundariesForModels10And9();
SegmentBoundaries BoundariesForModel11();

// True when the built-in images are generated stand-ins, not firmware for a real meter.
bool StoredImagesAreStandIn();

// What a meter answers to the checksum query once stored image 1, 2 or 3 is complete in it,
// where the image set says; otherwise nothing.
std::optional<std::uint32_t> CompleteImageChecksum(int image);
