#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "images/image_segments.h"

// What is wrong with an image set or one of its files, as one line (English, as the tools
// print it; the program puts it after a sentence of its own).
struct ImageSetError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// images.txt: which files hold the stored images, their SHA-256, their rows, and whether they
// are stand-ins. Shared by the build's tools and the program, which loads a set at run time.
struct ImageManifest {
    std::array<std::string, 3> image_files;  // relative to the manifest's folder
    // "image1 image1.bin <64 hex digits>": lower case; required where the program loads the set.
    std::array<std::optional<std::string>, 3> image_sha256{};
    SegmentBoundaries boundaries_10_and_9{};
    SegmentBoundaries boundaries_11{};
    bool stand_in = false;
    // What a meter answers to the checksum query once image i is complete in it, where the
    // maintainer measured it ("checksum1 0x3FA2C1"); the update then checks it.
    std::array<std::optional<std::uint32_t>, 3> checksums{};
};
inline constexpr const char* kManifestFileName = "images.txt";

// Throws ImageSetError naming the line and what is wrong with it.
ImageManifest ParseManifest(const std::string& text);
std::string FormatManifest(const ImageManifest& manifest);

// A checksum row's number: decimal or 0x hexadecimal, at most 24 bits.
std::uint32_t ParseChecksum(const std::string& text);

// Three boundary arguments as given on a command line or in the manifest.
SegmentBoundaries ParseBoundaries(const std::array<std::string, 3>& texts);

// Throw ImageSetError naming the file. The last two never read more than their limit.
std::string ReadTextFile(const std::filesystem::path& path);
std::string ReadManifestFile(const std::filesystem::path& path);  // at most 64 KiB
Image ReadImageFile(const std::filesystem::path& path);  // exactly 32768 bytes

// Every stand-in image starts, in sending order, with a header line that says so.
inline constexpr const char* kStandInHeaderStart = "LM-UPDATER STAND-IN IMAGE ";
// Whether `stored` is a stand-in, whatever rows it was packed with: `boundaries` (the
// manifest's) are tried, never trusted. A header anywhere in it, either way round, or the
// bytes of a generated stand-in (images/stand_in_images.h) tell.
bool LooksLikeStandIn(const Image& stored, const SegmentBoundaries& boundaries);
