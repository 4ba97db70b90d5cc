/*
 * Implements four command-line tools around sets of three firmware images and their manifest: one
 * packs a single image into stored form, two write a whole set, from generated images or from the
 * user's files, and one turns a set into C++ source. Failures travel as ToolError up to the tool's
 * runner, which prints one line and returns the exit status. The set writers fill an ImageManifest
 * while they pack the images and write it after the image files. Its SHA-256 sums cover the stored
 * bytes, so the embedding tool can check the files it reads against them.
 */
#include "tools/commands.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/utf8_path.h"
#include "images/user_image_folders.h"
#include "images/sha256.h"

namespace {

// The file names of the sets these tools write, the stand-in set's too.
constexpr std::array<const char*, 3> kStandInFileNames{"image1.bin", "image2.bin", "image3.bin"};

// Callers pass the stored form, the bytes that go to disk, so that the sum can be compared with
// the file as it is read back.
std::string Sha256Of(const Image& image)
{
    return Sha256Hex(std::string_view(reinterpret_cast<const char*>(image.data()), image.size()));
}

constexpr int kToolFailed = 1;
constexpr int kToolUsage = 2;

// Returns the status so that a runner can report and leave in one statement.
int Fail(std::ostream& err, const char* tool, const std::string& message)
{
    err << tool << ": " << message << "\n";
    return kToolFailed;
}

// Matches in any position, and the runners ask before they count or parse anything, so --help wins
// even among otherwise wrong arguments. The match is exact: a file named -h has to be given as
// ./-h.
bool AsksForHelp(const std::vector<std::string>& args)
{
    return std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "--help" || a == "-h"; });
}

int BadUsage(std::ostream& err, const char* tool, const char* usage)
{
    err << tool << ": " << usage << "\n" << "Try '" << tool << " --help'.\n";
    return kToolUsage;
}

// Whether the window and lm-updater-cli now take the set in `folder`: it is the first of the
// user's image folders that exists, which they look in when no --images is given.
bool IsTheUsersSet(const std::filesystem::path& folder)
{
    // std::getenv gives a null pointer for an unset variable, from which no std::string may be
    // built. Unset becomes nullopt, while a variable set to nothing stays an empty string.
    const auto environment = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
    for (const std::filesystem::path& candidate : UserImageFolders(kThisSystem, environment, {})) {
        std::error_code error;
        // A candidate that cannot be examined counts as absent: this overload returns false
        // instead of throwing, and the search goes on.
        if (!std::filesystem::exists(candidate, error)) continue;
        // The first existing candidate decides and later ones are not tried. The comparison is by
        // file identity, so a relative path or a symbolic link to the same folder matches; when it
        // fails, the answer is false.
        return std::filesystem::equivalent(candidate, folder, error);
    }
    return false;
}

std::string Row(const SegmentBoundaries& b)
{
    std::string text = "{";
    text += std::to_string(b[0]) + ", " + std::to_string(b[1]) + ", " + std::to_string(b[2]) + "}";
    return text;
}

// Puts sixteen bytes on a line. The 32768 bytes of an image make 2048 full lines, so the closing
// braces start a line of their own; C++ allows the comma after the last byte.
std::string ImageDefinition(const char* name, const Image& image)
{
    std::string text = "const Image " + std::string(name) + "{{\n";
    // An entry such as 0x0A with its comma takes five characters and the terminating null, so a
    // byte value fits.
    char byte[8];
    for (std::size_t i = 0; i < image.size(); ++i) {
        std::snprintf(byte, sizeof byte, "0x%02X,", image[i]);
        text += i % 16 == 0 ? "    " : " ";
        text += byte;
        if (i % 16 == 15) text += '\n';
    }
    return text + "}};\n";
}

}  // namespace

// The boundaries are parsed and the input is read and packed before STORED_FILE is opened for
// writing, so bad input leaves an earlier file as it was.
int RunPackImage(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    constexpr const char* kTool = "lm-pack-image";
    constexpr const char* kUsage = "usage: lm-pack-image SENDING_ORDER_FILE B1 B2 B3 STORED_FILE";
    if (AsksForHelp(args)) {
        out << kUsage << "\n\n"
            << "Writes one firmware image (32768 bytes, in sending order) into STORED_FILE in the\n"
               "stored form an image set holds; B1 B2 B3 are the first offsets of its segments 2, 3\n"
               "and 4 (0 < B1 < B2 < B3 <= 32767). See lm-pack-image(1).\n";
        return 0;
    }
    if (args.size() != 5) return BadUsage(err, kTool, kUsage);
    try {
        const SegmentBoundaries boundaries = ParseBoundaries({args[1], args[2], args[3]});
        const Image sending = ReadImageFile(PathFromUtf8(args[0]));
        WriteImageFile(PathFromUtf8(args[4]), PackImage(sending, boundaries));
    } catch (const ToolError& e) {
        return Fail(err, kTool, e.what());
    }
    out << kTool << ": wrote " << args[4] << ", the image in stored form\n";
    return 0;
}

int RunMakeStandInImages(const std::vector<std::string>& args, std::ostream& err)
{
    constexpr const char* kTool = "lm-make-standin-images";
    if (args.size() != 1) return Fail(err, kTool, "usage: lm-make-standin-images FOLDER");
    const std::filesystem::path folder = PathFromUtf8(args[0]);
    try {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        // The test is on the error code and not on the return value, which is also false when the
        // folder already exists.
        if (error) throw ToolError("cannot create '" + Utf8FromPath(folder) + "'");
        ImageManifest manifest;
        manifest.stand_in = true;
        manifest.boundaries_10_and_9 = kStandInBoundaries10And9;
        manifest.boundaries_11 = kStandInBoundaries11;
        // n is the image's number while the arrays count from 0: image 3 has its file name and
        // sums at index 2.
        for (int n = 1; n <= 3; ++n) {
            // Images 1 and 2 run on model-10 hardware and share its row.
            const SegmentBoundaries& row = n == 3 ? kStandInBoundaries11 : kStandInBoundaries10And9;
            manifest.image_files[n - 1] = kStandInFileNames[n - 1];
            const Image image = MakeStandInImage(n);
            // Taken over the image in sending order, before packing, as the virtual meter computes
            // it; the SHA-256 below is over the packed bytes.
            manifest.checksums[n - 1] = VirtualMeterChecksum(image);
            const Image stored = PackImage(image, row);
            manifest.image_sha256[n - 1] = Sha256Of(stored);
            WriteImageFile(folder / kStandInFileNames[n - 1], stored);
        }
        // Comes after the three images, so a run that fails on one of them puts no new manifest
        // beside an incomplete set.
        WriteFileAtomically(folder / kManifestFileName, FormatManifest(manifest));
    } catch (const ToolError& e) {
        return Fail(err, kTool, e.what());
    }
    return 0;
}

// Only builds the text. The manifest's file names and SHA-256 sums do not reach the output, so the
// caller has to check the images against them first. The order in `stored` matters: the first two
// images go with the row for models 10 and 9, the third with the row for 11.
std::string EmbeddedImagesSource(const ImageManifest& manifest, const std::array<Image, 3>& stored)
{
    std::string text =
        "// Generated by lm-embed-images from images.txt; edit the image set, not this file.\n"
        "#include \"images/stored_images.h\"\n\nnamespace {\n\n";
    text += ImageDefinition("kStoredImage1", stored[0]) + "\n";
    text += ImageDefinition("kStoredImage2", stored[1]) + "\n";
    text += ImageDefinition("kStoredImage3", stored[2]) + "\n";
    text += "}  // namespace\n\n"
            "const Image& StoredImage1() { return kStoredImage1; }\n"
            "const Image& StoredImage2() { return kStoredImage2; }\n"
            "const Image& StoredImage3() { return kStoredImage3; }\n\n";
    text += "SegmentBoundaries BoundariesForModels10And9() { return " + Row(manifest.boundaries_10_and_9) + "; }\n";
    text += "SegmentBoundaries BoundariesForModel11() { return " + Row(manifest.boundaries_11) + "; }\n\n";
    text += std::string("bool StoredImagesAreStandIn() { return ") + (manifest.stand_in ? "true" : "false") + "; }\n";
    text += "\nstd::optional<std::uint32_t> CompleteImageChecksum(int image)\n{\n    switch (image) {\n";
    // An image without a checksum gets no case and falls to the default, nullopt. A sum of 0xABCD
    // for image 3 is printed in decimal, as "case 3: return 43981u;".
    for (std::size_t i = 0; i < manifest.checksums.size(); ++i)
        if (manifest.checksums[i])
            text += "    case " + std::to_string(i + 1) + ": return " + std::to_string(*manifest.checksums[i]) + "u;\n";
    text += "    default: return std::nullopt;\n    }\n}\n";
    return text;
}

// All checks come before the one write at the end, so a set that is refused leaves OUTPUT_CPP
// untouched.
int RunEmbedImages(const std::vector<std::string>& args, std::ostream& err)
{
    constexpr const char* kTool = "lm-embed-images";
    if (args.size() != 2) return Fail(err, kTool, "usage: lm-embed-images MANIFEST OUTPUT_CPP");
    const std::filesystem::path manifest_path = PathFromUtf8(args[0]);
    try {
        ImageManifest manifest;
        // The inner try only puts the manifest's path before the message, as ParseManifest gets
        // the text without knowing its source; the outer one prints the result.
        try {
            manifest = ParseManifest(ReadTextFile(manifest_path));
        } catch (const ToolError& e) {
            throw ToolError(Utf8FromPath(manifest_path) + ": " + e.what());
        }
        std::array<Image, 3> stored{};
        for (std::size_t i = 0; i < stored.size(); ++i) {
            // File names are resolved against the manifest's own folder, so the result does not
            // depend on the working directory.
            stored[i] = ReadImageFile(manifest_path.parent_path() / PathFromUtf8(manifest.image_files[i]));
            // Where the build's manifest gives a sum, it holds as it does for a set loaded at run time.
            if (manifest.image_sha256[i] && Sha256Of(stored[i]) != *manifest.image_sha256[i])
                throw ToolError("'" + manifest.image_files[i] + "' does not match its SHA-256 in the manifest");
        }
        // A stand-in set is refused by the update; it must not pass for firmware.
        if (!manifest.stand_in) {
            const std::array<SegmentBoundaries, 3> rows{manifest.boundaries_10_and_9,
                                                        manifest.boundaries_10_and_9, manifest.boundaries_11};
            for (std::size_t i = 0; i < stored.size(); ++i)
                if (LooksLikeStandIn(stored[i], rows[i]))
                    throw ToolError("'" + manifest.image_files[i] +
                                    "' is a generated stand-in, but the manifest has no 'stand-in' line");
        }
        WriteFileAtomically(PathFromUtf8(args[1]), EmbeddedImagesSource(manifest, stored));
    } catch (const ToolError& e) {
        return Fail(err, kTool, e.what());
    }
    return 0;
}

// Parses, reads and packs everything before it touches FOLDER, so bad input leaves an existing set
// as it was.
int RunMakeImageSet(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    constexpr const char* kTool = "lm-make-image-set";
    constexpr const char* kUsage =
        "usage: lm-make-image-set [--checksumN VALUE]... FOLDER IMAGE1 IMAGE2 IMAGE3 B1 B2 B3 C1 C2 C3";
    if (AsksForHelp(args)) {
        out << kUsage << "\n\n"
            << "Writes an image set into FOLDER: the three firmware images (32768 bytes each, in\n"
               "sending order: A for the LM-10, B for LM-10 hardware, B for the LM-11) in stored form,\n"
               "and images.txt with their SHA-256 sums and segment rows (B1 B2 B3 for images 1 and 2,\n"
               "C1 C2 C3 for image 3). --checksumN VALUE: what the meter reports as its checksum once\n"
               "image N is complete in it. lm-updater and lm-updater-cli take a set from --images\n"
               "FOLDER, or from the user's image folder. See lm-make-image-set(1).\n";
        return 0;
    }
    try {
        ImageManifest manifest;
        std::vector<std::string> positional;
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string& arg = args[i];
            // These options may stand before, between or after the positional arguments.
            if (arg.rfind("--checksum", 0) == 0) {
                // The prefix is ten characters long, so --checksum2 leaves "2". Any other ending
                // than 1, 2 or 3, or an option with no value behind it, is bad usage.
                const std::string number = arg.substr(10);
                if ((number != "1" && number != "2" && number != "3") || i + 1 == args.size())
                    return BadUsage(err, kTool, kUsage);
                // The digit becomes an index: '3' - '1' is 2. The ++i steps over the value, which
                // would otherwise be taken for a positional argument. When an option is repeated,
                // its last value holds.
                manifest.checksums[static_cast<std::size_t>(number[0] - '1')] = ParseChecksum(args[++i]);
            } else {
                positional.push_back(arg);
            }
        }
        // One folder, three images and two rows of three boundaries make ten. An unknown option
        // was collected as a positional argument, so it usually fails here.
        if (positional.size() != 10) return BadUsage(err, kTool, kUsage);
        manifest.boundaries_10_and_9 = ParseBoundaries({positional[4], positional[5], positional[6]});
        manifest.boundaries_11 = ParseBoundaries({positional[7], positional[8], positional[9]});
        std::array<Image, 3> stored{};
        for (std::size_t i = 0; i < stored.size(); ++i) {
            const SegmentBoundaries& row = i == 2 ? manifest.boundaries_11 : manifest.boundaries_10_and_9;
            stored[i] = PackImage(ReadImageFile(PathFromUtf8(positional[1 + i])), row);
            manifest.image_files[i] = kStandInFileNames[i];
            manifest.image_sha256[i] = Sha256Of(stored[i]);
            // A set whose images are stand-ins is one whatever anyone calls it.
            manifest.stand_in = manifest.stand_in || LooksLikeStandIn(stored[i], row);
        }
        const std::filesystem::path folder = PathFromUtf8(positional[0]);
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error) throw ToolError("cannot create '" + Utf8FromPath(folder) + "'");
        for (std::size_t i = 0; i < stored.size(); ++i) WriteImageFile(folder / manifest.image_files[i], stored[i]);
        // The manifest last: a set whose writing failed half-way has none, or the old one's sums.
        WriteFileAtomically(folder / kManifestFileName, FormatManifest(manifest));
        // Only a warning: the set is already written and the exit status stays 0.
        if (manifest.stand_in)
            err << kTool << ": warning: the images are stand-ins, not firmware: the set serves the virtual "
                            "meter only and is never written into a real meter\n";
        out << kTool << ": wrote the image set into " << positional[0]
            << (IsTheUsersSet(folder) ? "; lm-updater and lm-updater-cli now use it"
                                      : "; lm-updater and lm-updater-cli use it from the user's image folder, "
                                        "lm-updater-cli also with --images")
            << '\n';
    } catch (const ToolError& e) {
        return Fail(err, kTool, e.what());
    }
    return 0;
}
