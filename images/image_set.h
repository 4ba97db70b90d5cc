#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "images/image_segments.h"

// The three stored images an update streams, with their rows, whether they are stand-ins and
// the checksums of the flash check: the set built into the program, or one loaded from a folder.
struct ImageSet {
    std::array<Image, 3> stored{};  // images 1 to 3 in stored form
    SegmentBoundaries boundaries_10_and_9{};  // of images 1 and 2
    SegmentBoundaries boundaries_11{};        // of image 3
    bool stand_in = false;
    std::array<std::optional<std::uint32_t>, 3> checksums{};
    std::filesystem::path folder;  // where it was loaded from; empty: built into the program

    bool BuiltIn() const { return folder.empty(); }
};

// A set read from a folder, or why none was: the file and the check that failed.
struct LoadedImageSet {
    std::shared_ptr<const ImageSet> set;
    std::string error;  // empty when `set` holds the set
};

// All or nothing: the manifest's format, three images of exactly 32768 bytes, each matching
// the SHA-256 its row gives, valid rows, and images that are stand-ins only in a set whose
// manifest says so. Nothing of a set that fails a check is kept.
LoadedImageSet LoadImageSet(const std::filesystem::path& folder);
