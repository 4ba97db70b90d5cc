#include "images/image_set.h"

#include <system_error>

#include "core/utf8_path.h"
#include "images/image_manifest.h"
#include "images/sha256.h"

namespace {

std::string Named(const std::filesystem::path& file, const std::string& check)
{
    return Utf8FromPath(file) + ": " + check;
}

ImageSet Checked(const std::filesystem::path& folder)
{
    const std::filesystem::path manifest_path = folder / kManifestFileName;
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) throw ImageSetError(Named(folder, "no such folder"));
    const std::string text = ReadManifestFile(manifest_path);  // names the file where it fails
    ImageManifest manifest;
    try {
        manifest = ParseManifest(text);
    } catch (const ImageSetError& e) {
        throw ImageSetError(Named(manifest_path, e.what()));
    }
    ImageSet set;
    set.boundaries_10_and_9 = manifest.boundaries_10_and_9;
    set.boundaries_11 = manifest.boundaries_11;
    set.stand_in = manifest.stand_in;
    set.checksums = manifest.checksums;
    for (std::size_t i = 0; i < set.stored.size(); ++i) {
        const std::string key = "image" + std::to_string(i + 1);
        if (!manifest.image_sha256[i])
            throw ImageSetError(Named(manifest_path, "'" + key + "' gives no SHA-256 of its file"));
        const std::filesystem::path file = folder / PathFromUtf8(manifest.image_files[i]);
        // ReadImageFile names the file and checks the size; the sum is of exactly those bytes.
        set.stored[i] = ReadImageFile(file);
        const std::string sum = Sha256Hex(std::string_view(reinterpret_cast<const char*>(set.stored[i].data()), kImageSize));
        if (sum != *manifest.image_sha256[i])
            throw ImageSetError(Named(file, "SHA-256 is " + sum + ", the manifest says " + *manifest.image_sha256[i]));
        const SegmentBoundaries& row = i == 2 ? set.boundaries_11 : set.boundaries_10_and_9;
        // A stand-in must never pass for firmware: the update refuses stand-ins for real meters.
        if (!set.stand_in && LooksLikeStandIn(set.stored[i], row))
            throw ImageSetError(Named(file, "a generated stand-in, but the manifest has no 'stand-in' line"));
    }
    set.folder = folder;
    return set;
}

}  // namespace

LoadedImageSet LoadImageSet(const std::filesystem::path& folder)
{
    try {
        return {std::make_shared<const ImageSet>(Checked(folder)), {}};
    } catch (const ImageSetError& e) {
        return {nullptr, e.what()};
    } catch (const std::exception& e) {
        // A folder that cannot be read at all (a system error from the file system).
        return {nullptr, Named(folder, e.what())};
    }
}
