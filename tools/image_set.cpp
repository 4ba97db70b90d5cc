#include "tools/image_set.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "core/whole_file.h"

namespace {

// splitmix64, written out here: the stand-ins must come out the same with every standard library.
std::uint64_t NextRandom(std::uint64_t& state)
{
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

std::string Join(const SegmentBoundaries& b)
{
    return std::to_string(b[0]) + " " + std::to_string(b[1]) + " " + std::to_string(b[2]);
}

std::vector<std::string> Words(const std::string& line)
{
    std::istringstream in(line);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

constexpr std::array<const char*, 3> kImageKeys{"image1", "image2", "image3"};
constexpr std::array<const char*, 3> kChecksumKeys{"checksum1", "checksum2", "checksum3"};
constexpr std::uint32_t kChecksumLimit = 0xFFFFFF;  // the meter answers 24 bits

std::uint32_t ParseChecksum(const std::string& text)
{
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* first = text.data() + (hex ? 2 : 0);
    const char* end = text.data() + text.size();
    std::uint32_t value = 0;
    const auto [ptr, ec] = std::from_chars(first, end, value, hex ? 16 : 10);
    if (first == end || ec != std::errc{} || ptr != end || value > kChecksumLimit)
        throw ToolError("checksum '" + text + "' is not a number from 0 to 0xFFFFFF");
    return value;
}

std::string HexChecksum(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%06X", value);
    return text;
}
constexpr const char* kRowKey10And9 = "boundaries-10-9";
constexpr const char* kRowKey11 = "boundaries-11";
constexpr const char* kStandInKey = "stand-in";

}  // namespace

std::string StandInHeader(int which)
{
    return kStandInHeaderStart + std::to_string(which) + " - NOT FIRMWARE";
}

Image MakeStandInImage(int which)
{
    Image image{};
    const std::string header = StandInHeader(which) + "\n";
    std::uint64_t state = 0x4C4D2D5354414E44ULL + static_cast<std::uint64_t>(which);
    std::size_t pos = 0;
    for (; pos < header.size(); ++pos) image[pos] = static_cast<std::uint8_t>(header[pos]);
    while (pos < image.size()) {
        std::uint64_t random = NextRandom(state);
        for (int i = 0; i < 8 && pos < image.size(); ++i, random >>= 8) image[pos++] = random & 0xFF;
    }
    return image;
}

std::uint32_t VirtualMeterChecksum(const Image& sending_order)
{
    std::uint32_t sum = 0;
    for (const std::uint8_t byte : sending_order) sum += byte;
    return sum & kChecksumLimit;
}

SegmentBoundaries ParseBoundaries(const std::array<std::string, 3>& texts)
{
    SegmentBoundaries result{};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string& text = texts[i];
        const char* end = text.data() + text.size();
        const auto [ptr, ec] = std::from_chars(text.data(), end, result[i]);
        if (text.empty() || ec != std::errc{} || ptr != end)
            throw ToolError("boundary '" + text + "' is not a whole number");
    }
    if (!BoundariesAreValid(result))
        throw ToolError("boundaries " + Join(result) + " are invalid: need 0 < B1 < B2 < B3 <= " +
                        std::to_string(kImageSize - 1));
    return result;
}

ImageManifest ParseManifest(const std::string& text)
{
    ImageManifest manifest;
    std::vector<std::string> seen;
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::vector<std::string> words = Words(line);
        if (words.empty() || words[0][0] == '#') continue;
        const std::string& key = words[0];
        const std::string where = "line " + std::to_string(number) + ": ";
        for (const std::string& earlier : seen)
            if (earlier == key) throw ToolError(where + "'" + key + "' given twice");
        seen.push_back(key);
        try {
            if (key == kStandInKey) {
                if (words.size() != 1) throw ToolError("'stand-in' takes nothing after it");
                manifest.stand_in = true;
            } else if (const auto it = std::find(kChecksumKeys.begin(), kChecksumKeys.end(), key);
                       it != kChecksumKeys.end()) {
                if (words.size() != 2) throw ToolError("'" + key + "' needs one number");
                manifest.checksums[static_cast<std::size_t>(it - kChecksumKeys.begin())] = ParseChecksum(words[1]);
            } else if (key == kRowKey10And9 || key == kRowKey11) {
                if (words.size() != 4) throw ToolError("'" + key + "' needs three boundaries");
                const SegmentBoundaries row = ParseBoundaries({words[1], words[2], words[3]});
                (key == kRowKey11 ? manifest.boundaries_11 : manifest.boundaries_10_and_9) = row;
            } else {
                std::size_t i = 0;
                while (i < kImageKeys.size() && key != kImageKeys[i]) ++i;
                if (i == kImageKeys.size()) throw ToolError("unknown entry '" + key + "'");
                if (words.size() != 2) throw ToolError("'" + key + "' needs one file name");
                manifest.image_files[i] = words[1];
            }
        } catch (const ToolError& e) {
            throw ToolError(where + e.what());
        }
    }
    for (const char* key : {kImageKeys[0], kImageKeys[1], kImageKeys[2], kRowKey10And9, kRowKey11}) {
        bool found = false;
        for (const std::string& s : seen) found = found || s == key;
        if (!found) throw ToolError(std::string("no '") + key + "' entry");
    }
    return manifest;
}

std::string FormatManifest(const ImageManifest& manifest)
{
    std::string text =
        "# Stored firmware images of lm-updater: one file per image, 32768 bytes in stored\n"
        "# (segment-reversed) form, and the first offsets of segments 2, 3 and 4 of each row.\n";
    if (manifest.stand_in) text += "# Generated by lm-make-standin-images; never to be written into a meter.\n";
    if (manifest.stand_in) text += std::string(kStandInKey) + "\n";
    for (std::size_t i = 0; i < kImageKeys.size(); ++i)
        text += std::string(kImageKeys[i]) + " " + manifest.image_files[i] + "\n";
    text += std::string(kRowKey10And9) + " " + Join(manifest.boundaries_10_and_9) + "\n";
    text += std::string(kRowKey11) + " " + Join(manifest.boundaries_11) + "\n";
    for (std::size_t i = 0; i < kChecksumKeys.size(); ++i)
        if (manifest.checksums[i]) text += std::string(kChecksumKeys[i]) + " " + HexChecksum(*manifest.checksums[i]) + "\n";
    return text;
}

std::string ReadTextFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ToolError("cannot open '" + path.string() + "'");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Image ReadImageFile(const std::filesystem::path& path)
{
    const std::string bytes = ReadTextFile(path);
    if (bytes.size() != kImageSize)
        throw ToolError("'" + path.string() + "' holds " + std::to_string(bytes.size()) +
                        " bytes; an image holds exactly " + std::to_string(kImageSize));
    Image image{};
    for (std::size_t i = 0; i < kImageSize; ++i) image[i] = static_cast<std::uint8_t>(bytes[i]);
    return image;
}

void WriteFileAtomically(const std::filesystem::path& path, const std::string& bytes)
{
    if (!WriteWholeFile(path, bytes)) throw ToolError("cannot write '" + path.string() + "'");
}

void WriteImageFile(const std::filesystem::path& path, const Image& image)
{
    WriteFileAtomically(path, std::string(image.begin(), image.end()));
}
