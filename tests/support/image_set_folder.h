#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <unistd.h>

#include "core/whole_file.h"
#include "images/image_manifest.h"
#include "images/image_segments.h"
#include "images/sha256.h"

// An image set of the owner's in a temporary folder: three images that are not stand-ins, rows
// unlike the built-in ones, the manifest with their sums. A test breaks it as it likes and
// writes it again; the folder goes with the object.
struct ImageSetFolder {
    std::filesystem::path folder;
    std::array<Image, 3> sending{};  // images 1 to 3 in sending order
    ImageManifest manifest;

    explicit ImageSetFolder(const std::string& name)
        : folder(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid())))
    {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        std::uint32_t seed = 0x5EED0000;
        for (Image& image : sending)
            for (std::uint8_t& byte : image) byte = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
        manifest.image_files = {"first.bin", "second.bin", "third.bin"};
        manifest.boundaries_10_and_9 = {4096, 8192, 16384};
        manifest.boundaries_11 = {512, 20000, 32000};
        for (std::size_t i = 0; i < 3; ++i) stored[i] = PackImage(sending[i], Row(i));
        Write();
    }
    ~ImageSetFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    const SegmentBoundaries& Row(std::size_t i) const
    {
        return i == 2 ? manifest.boundaries_11 : manifest.boundaries_10_and_9;
    }
    std::filesystem::path File(std::size_t i) const { return folder / manifest.image_files[i]; }

    // The stored images and a manifest whose sums are those of `stored` as it is now.
    void Write()
    {
        for (std::size_t i = 0; i < 3; ++i) {
            const std::string bytes(stored[i].begin(), stored[i].end());
            manifest.image_sha256[i] = Sha256Hex(bytes);
            WriteWholeFile(File(i), bytes);
        }
        WriteManifest();
    }
    void WriteManifest() { WriteWholeFile(folder / kManifestFileName, FormatManifest(manifest)); }

    std::array<Image, 3> stored{};
};
