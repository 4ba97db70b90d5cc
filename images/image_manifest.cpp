#include "images/image_manifest.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <iterator>
#include <sstream>
#include <vector>

#include "core/file_reading.h"
#include "core/file_refusal.h"
#include "core/utf8_path.h"
#include "images/checksum_text.h"
#include "images/stand_in_images.h"

namespace {

std::string Join(const SegmentBoundaries& b)
{
    return std::to_string(b[0]) + " " + std::to_string(b[1]) + " " + std::to_string(b[2]);
}

// Splits at any white space, so the carriage return of a Windows line end vanishes and a file name
// has to be a single word. A blank line gives no words.
std::vector<std::string> Words(const std::string& line)
{
    std::istringstream in(line);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

// The position of a key is the index of its image in ImageManifest: image2 fills element 1.
constexpr std::array<const char*, 3> kImageKeys{"image1", "image2", "image3"};
constexpr std::array<const char*, 3> kChecksumKeys{"checksum1", "checksum2", "checksum3"};
constexpr std::uint32_t kChecksumLimit = 0xFFFFFF;  // the meter answers 24 bits
constexpr const char* kRowKey10And9 = "boundaries-10-9";
constexpr const char* kRowKey11 = "boundaries-11";
constexpr const char* kStandInKey = "stand-in";

bool IsSha256(const std::string& text)
{
    // The lambda takes unsigned char because isxdigit is undefined for the negative values a plain
    // char may hold for bytes outside ASCII.
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

// from_chars accepts no sign or leading blank and reports where it stopped, so 12g is refused at
// the g. Without the 0x prefix a number is decimal: 010 is ten, while 0x3FA2C1 gives 4170433.
std::uint32_t ParseChecksum(const std::string& text)
{
    // A bare 0x is too short to count as hexadecimal; it is read as decimal, stops at the x and is
    // refused.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* first = text.data() + (hex ? 2 : 0);
    const char* end = text.data() + text.size();
    std::uint32_t value = 0;
    const auto [ptr, ec] = std::from_chars(first, end, value, hex ? 16 : 10);
    if (first == end || ec != std::errc{} || ptr != end || value > kChecksumLimit)
        throw ImageSetError("checksum '" + text + "' is not a number from 0 to 0xFFFFFF");
    return value;
}

SegmentBoundaries ParseBoundaries(const std::array<std::string, 3>& texts)
{
    SegmentBoundaries result{};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string& text = texts[i];
        const char* end = text.data() + text.size();
        const auto [ptr, ec] = std::from_chars(text.data(), end, result[i]);
        if (text.empty() || ec != std::errc{} || ptr != end)
            throw ImageSetError("boundary '" + text + "' is not a whole number");
    }
    // The order is checked once all three are numbers: 8192 16384 24576 passes, 8192 8192 24576
    // does not, as segment 2 would be empty.
    if (!BoundariesAreValid(result))
        throw ImageSetError("boundaries " + Join(result) + " are invalid: need 0 < B1 < B2 < B3 <= " +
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
        // A word from the stream is never empty, so its first character can be read. A # counts as
        // a comment only in front of the first word; after a row it is one more word and fails the
        // count.
        if (words.empty() || words[0][0] == '#') continue;
        const std::string& key = words[0];
        const std::string where = "line " + std::to_string(number) + ": ";
        for (const std::string& earlier : seen)
            if (earlier == key) throw ImageSetError(where + "'" + key + "' given twice");
        // The list serves twice: for the duplicate check above and for the search for required
        // entries after the loop.
        seen.push_back(key);
        // Errors thrown in this block lack the line number and get it in the handler. The
        // duplicate error above carries it already; inside the block it would get it twice.
        try {
            if (key == kStandInKey) {
                if (words.size() != 1) throw ImageSetError("'stand-in' takes nothing after it");
                manifest.stand_in = true;
            } else if (const auto it = std::find(kChecksumKeys.begin(), kChecksumKeys.end(), key);
                       it != kChecksumKeys.end()) {
                if (words.size() != 2) throw ImageSetError("'" + key + "' needs one number");
                manifest.checksums[static_cast<std::size_t>(it - kChecksumKeys.begin())] = ParseChecksum(words[1]);
            } else if (key == kRowKey10And9 || key == kRowKey11) {
                if (words.size() != 4) throw ImageSetError("'" + key + "' needs three boundaries");
                const SegmentBoundaries row = ParseBoundaries({words[1], words[2], words[3]});
                (key == kRowKey11 ? manifest.boundaries_11 : manifest.boundaries_10_and_9) = row;
            } else {
                std::size_t i = 0;
                while (i < kImageKeys.size() && key != kImageKeys[i]) ++i;
                if (i == kImageKeys.size()) throw ImageSetError("unknown entry '" + key + "'");
                if (words.size() != 2 && words.size() != 3)
                    throw ImageSetError("'" + key + "' needs one file name (and its SHA-256)");
                if (words.size() == 3 && !IsSha256(words[2]))
                    throw ImageSetError("'" + words[2] + "' is not a SHA-256 (64 hexadecimal digits)");
                manifest.image_files[i] = words[1];
                // LoadImageSet compares this as text with the lower-case digits of Sha256Hex, so
                // upper-case ones left as given would not match.
                if (words.size() == 3) manifest.image_sha256[i] = Lower(words[2]);
            }
        } catch (const ImageSetError& e) {
            throw ImageSetError(where + e.what());
        }
    }
    for (const char* key : {kImageKeys[0], kImageKeys[1], kImageKeys[2], kRowKey10And9, kRowKey11}) {
        bool found = false;
        for (const std::string& s : seen) found = found || s == key;
        if (!found) throw ImageSetError(std::string("no '") + key + "' entry");
    }
    return manifest;
}

std::string FormatManifest(const ImageManifest& manifest)
{
    std::string text =
        "# Stored firmware images of lm-updater: one file per image, 32768 bytes in stored\n"
        "# (segment-reversed) form, and the first offsets of segments 2, 3 and 4 of each row.\n";
    // The # line is for human readers and is skipped when parsed; the key on the next line is what
    // sets stand_in.
    if (manifest.stand_in) text += "# Stand-in images, not firmware: never to be written into a real meter.\n";
    if (manifest.stand_in) text += std::string(kStandInKey) + "\n";
    // Without a SHA-256 the row has two words, which ParseManifest accepts but LoadImageSet
    // refuses.
    for (std::size_t i = 0; i < kImageKeys.size(); ++i)
        text += std::string(kImageKeys[i]) + " " + manifest.image_files[i] +
                (manifest.image_sha256[i] ? " " + *manifest.image_sha256[i] : std::string()) + "\n";
    text += std::string(kRowKey10And9) + " " + Join(manifest.boundaries_10_and_9) + "\n";
    text += std::string(kRowKey11) + " " + Join(manifest.boundaries_11) + "\n";
    for (std::size_t i = 0; i < kChecksumKeys.size(); ++i)
        if (manifest.checksums[i]) text += std::string(kChecksumKeys[i]) + " " + ChecksumText(*manifest.checksums[i]) + "\n";
    return text;
}

namespace {

// A file that is not one is named as what it is; any other failure as before.
std::string Refusal(const std::filesystem::path& path, const std::error_code& error)
{
    if (error.category() == FileRefusalCategory()) return "'" + Utf8FromPath(path) + "' is " + error.message();
    return "cannot open '" + Utf8FromPath(path) + "': " + error.message();
}

// At most `limit` bytes and one more, so that a file of any size (a device, a disk image given
// by mistake) is told too long without being read whole.
std::string ReadAtMost(const std::filesystem::path& path, std::size_t limit, std::uintmax_t& size)
{
    FileBytes read = ReadRegularFile(path, limit + 1);
    if (read.error) throw ImageSetError(Refusal(path, read.error));
    // Only limit + 1 bytes are asked for, yet the messages give the size of the file. Taking the
    // larger value keeps them from naming fewer bytes than were read.
    size = std::max<std::uintmax_t>(read.size, read.bytes.size());
    // A member of a local object is not moved on return by itself; without the move the text would
    // be copied.
    return std::move(read.bytes);
}

constexpr std::size_t kManifestLimit = 64 * 1024;  // a manifest is a dozen short lines

}  // namespace

std::string ReadTextFile(const std::filesystem::path& path)
{
    FileBytes read = ReadRegularFile(path);
    if (read.error) throw ImageSetError(Refusal(path, read.error));
    return std::move(read.bytes);
}

std::string ReadManifestFile(const std::filesystem::path& path)
{
    std::uintmax_t size = 0;
    std::string text = ReadAtMost(path, kManifestLimit, size);
    // The extra byte decides: a file of 65536 bytes passes, one of 65537 is refused.
    if (text.size() > kManifestLimit)
        throw ImageSetError("'" + Utf8FromPath(path) + "' holds " + std::to_string(size) + " bytes; a manifest holds at most " +
                            std::to_string(kManifestLimit));
    return text;
}

Image ReadImageFile(const std::filesystem::path& path)
{
    std::uintmax_t size = 0;
    const std::string bytes = ReadAtMost(path, kImageSize, size);
    // One comparison catches both cases: a short file gives fewer bytes, a long one gives 32769.
    if (bytes.size() != kImageSize)
        throw ImageSetError("'" + Utf8FromPath(path) + "' holds " + std::to_string(size) +
                            " bytes; an image holds exactly " + std::to_string(kImageSize));
    Image image{};
    for (std::size_t i = 0; i < kImageSize; ++i) image[i] = static_cast<std::uint8_t>(bytes[i]);
    return image;
}

namespace {

// Packs eight bytes into one number, the first byte read ending up highest. Bytes 1 to 8 give
// 0x0102030405060708 forwards and 0x0807060504030201 backwards. Eight bytes must be readable at
// the pointer.
std::uint64_t Window(const std::uint8_t* bytes, bool backwards)
{
    std::uint64_t window = 0;
    for (int i = 0; i < 8; ++i) window = window << 8 | bytes[backwards ? 7 - i : i];
    return window;
}

// Every 8-byte window of the generated stand-ins in sending order, sorted.
const std::vector<std::uint64_t>& StandInWindows()
{
    // Built on the first call and kept for later ones. Each image has 32768 - 7 = 32761 windows,
    // 98283 in all, and binary_search needs them sorted.
    static const std::vector<std::uint64_t> windows = [] {
        std::vector<std::uint64_t> all;
        for (int which = 1; which <= 3; ++which) {
            const Image image = MakeStandInImage(which);
            for (std::size_t i = 0; i + 8 <= image.size(); ++i) all.push_back(Window(image.data() + i, false));
        }
        std::sort(all.begin(), all.end());
        return all;
    }();
    return windows;
}

// Whatever the rows, a segment holds a stretch of the image backwards, so nearly every aligned
// 8-byte block of a stored stand-in is a window of it read backwards: only a block across a
// boundary is not. Random bytes of one's own match by chance about once in 2^47.
bool HoldsGeneratedStandIn(const Image& stored)
{
    const std::vector<std::uint64_t>& windows = StandInWindows();
    std::size_t found = 0;
    for (std::size_t i = 0; i + 8 <= stored.size(); i += 8) {
        const std::uint8_t* block = stored.data() + i;
        // The second lookup catches an image that was left in sending order.
        found += std::binary_search(windows.begin(), windows.end(), Window(block, true)) ||
                 std::binary_search(windows.begin(), windows.end(), Window(block, false));
    }
    return found * 2 > stored.size() / 8;
}

bool HoldsText(const Image& image, const std::string& text)
{
    // Both sides are compared as unsigned bytes, since a plain char may be negative.
    const auto same = [](std::uint8_t byte, char c) { return byte == static_cast<std::uint8_t>(c); };
    return std::search(image.begin(), image.end(), text.begin(), text.end(), same) != image.end();
}

}  // namespace

bool LooksLikeStandIn(const Image& stored, const SegmentBoundaries& boundaries)
{
    // The manifest's rows are the owner's word, like its missing 'stand-in' line: the header is
    // looked for anywhere, either way round, and the bytes after it are known.
    const std::string header = kStandInHeaderStart;
    // Within one segment the stored header reads backwards, wherever that segment lies.
    const std::string backwards(header.rbegin(), header.rend());
    if (HoldsText(stored, header) || HoldsText(stored, backwards)) return true;
    // A boundary inside the header, say at offset 10, splits it into two reversed pieces that
    // neither search finds; restoring with the right row joins them. RestoreImage needs a valid
    // row, hence the check before it.
    if (BoundariesAreValid(boundaries) && HoldsText(RestoreImage(stored, boundaries), header)) return true;
    return HoldsGeneratedStandIn(stored);
}
