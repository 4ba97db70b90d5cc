#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "update/image_segments.h"

// A failure a tool reports to its user as one line.
struct ToolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Stand-in image 1 to 3 in sending order: a header line that says what it is, then bytes of a
// pseudo-random sequence with a fixed seed of its own, so every byte position tells in a test.
Image MakeStandInImage(int which);
inline constexpr const char* kStandInHeaderStart = "LM-UPDATER STAND-IN IMAGE ";
std::string StandInHeader(int which);  // "LM-UPDATER STAND-IN IMAGE <n> - NOT FIRMWARE"

// Rows of the stand-in set; uneven on purpose, and different, like those of the meters.
inline constexpr SegmentBoundaries kStandInBoundaries10And9{1024, 12288, 30720};
inline constexpr SegmentBoundaries kStandInBoundaries11{2048, 16384, 31744};

// images.txt: which files hold the stored images, their rows, and whether they are stand-ins.
struct ImageManifest {
    std::array<std::string, 3> image_files;  // relative to the manifest's folder
    SegmentBoundaries boundaries_10_and_9{};
    SegmentBoundaries boundaries_11{};
    bool stand_in = false;
    // What a meter answers to the checksum query once image i is complete in it, where the
    // maintainer measured it ("checksum1 0x3FA2C1"); the update then checks it.
    std::array<std::optional<std::uint32_t>, 3> checksums{};
};
inline constexpr const char* kManifestFileName = "images.txt";

// What the virtual meter answers to the checksum query over a complete image (sim/): the sum of
// its bytes in 24 bits. The stand-in set carries it, so the check runs wherever the set does.
std::uint32_t VirtualMeterChecksum(const Image& sending_order);

ImageManifest ParseManifest(const std::string& text);
std::string FormatManifest(const ImageManifest& manifest);

// Three boundary arguments as given on a command line or in the manifest.
SegmentBoundaries ParseBoundaries(const std::array<std::string, 3>& texts);

std::string ReadTextFile(const std::filesystem::path& path);
Image ReadImageFile(const std::filesystem::path& path);  // exactly 32768 bytes
// Written under a temporary name and renamed, so a failed run leaves no half file behind.
void WriteFileAtomically(const std::filesystem::path& path, const std::string& bytes);
void WriteImageFile(const std::filesystem::path& path, const Image& image);
