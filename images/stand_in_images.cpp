#include "images/stand_in_images.h"

#include <cstdint>

#include "images/image_manifest.h"

namespace {

// splitmix64, written out here: the stand-ins must come out the same with every standard library.
std::uint64_t NextRandom(std::uint64_t& state)
{
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

}  // namespace

std::string StandInHeader(int which)
{
    return kStandInHeaderStart + std::to_string(which) + " - NOT FIRMWARE";
}

Image MakeStandInImage(int which)
{
    Image image{};
    const std::string header = StandInHeader(which) + "\n";
    // The number goes into the seed, so each image has its own sequence.
    std::uint64_t state = 0x4C4D2D5354414E44ULL + static_cast<std::uint64_t>(which);
    std::size_t pos = 0;
    for (; pos < header.size(); ++pos) image[pos] = static_cast<std::uint8_t>(header[pos]);
    while (pos < image.size()) {
        std::uint64_t random = NextRandom(state);
        // Each random number gives eight bytes, lowest first; the last one is cut where the image
        // ends.
        for (int i = 0; i < 8 && pos < image.size(); ++i, random >>= 8) image[pos++] = random & 0xFF;
    }
    return image;
}
