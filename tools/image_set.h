#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "images/image_manifest.h"
#include "images/image_segments.h"
#include "images/stand_in_images.h"

// A failure a tool reports to its user as one line: the same failures the program finds in a set.
using ToolError = ImageSetError;

// Rows of the stand-in set; uneven on purpose, and different, like those of the meters.
inline constexpr SegmentBoundaries kStandInBoundaries10And9{1024, 12288, 30720};
inline constexpr SegmentBoundaries kStandInBoundaries11{2048, 16384, 31744};

// What the virtual meter answers to the checksum query over a complete image (sim/): the sum of
// its bytes in 24 bits. The stand-in set carries it, so the check runs wherever the set does.
std::uint32_t VirtualMeterChecksum(const Image& sending_order);

// Written under a temporary name and renamed, so a failed run leaves no half file behind.
void WriteFileAtomically(const std::filesystem::path& path, const std::string& bytes);
void WriteImageFile(const std::filesystem::path& path, const Image& image);
