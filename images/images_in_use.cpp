/*
 * Decides which image set a run uses and words that choice for the log. ChooseImageSet takes the
 * folder asked for or the first one that exists, has LoadImageSet check it, and falls back to the
 * built-in set only where no folder was asked for. Later code reaches the set through ImagesInUse.
 */
#include "images/images_in_use.h"

#include <system_error>

#include "core/utf8_path.h"
#include "images/stored_images.h"

std::shared_ptr<const ImageSet> BuiltInImageSet()
{
    // Made once, on the first call; later callers share the same set.
    static const std::shared_ptr<const ImageSet> kSet = [] {
        auto set = std::make_shared<ImageSet>();
        set->stored = {StoredImage1(), StoredImage2(), StoredImage3()};
        set->boundaries_10_and_9 = BoundariesForModels10And9();
        set->boundaries_11 = BoundariesForModel11();
        set->stand_in = StoredImagesAreStandIn();
        set->checksums = {CompleteImageChecksum(1), CompleteImageChecksum(2), CompleteImageChecksum(3)};
        return std::shared_ptr<const ImageSet>(std::move(set));
    }();
    return kSet;
}

const ImageSet& ImagesInUse(const UpdaterState& state)
{
    // The reference lasts only as long as the state's set does, if it has one.
    return state.Images ? *state.Images : *BuiltInImageSet();
}

std::string ImageSetText(const ImageSet& set)
{
    std::string text = set.BuiltIn() ? "Образы прошивки: встроенные в программу"
                                     : "Образы прошивки: из папки " + Utf8FromPath(set.folder);
    if (set.stand_in) text += " (демонстрационные, не прошивка прибора)";
    return text;
}

namespace {

std::string Refused(const std::filesystem::path& folder, const std::string& error)
{
    return "Образы прошивки из папки " + Utf8FromPath(folder) + " не приняты: " + error;
}

}  // namespace

ImageSetChoice ChooseImageSet(const std::optional<std::filesystem::path>& asked,
                              const std::vector<std::filesystem::path>& folders)
{
    ImageSetChoice choice;
    std::optional<std::filesystem::path> folder = asked;
    // A folder asked for skips the search. One that cannot be examined counts as absent.
    for (auto it = folders.begin(); !folder && it != folders.end(); ++it) {
        std::error_code error;
        if (std::filesystem::exists(*it, error)) folder = *it;
    }
    if (folder) {
        // The log names the folder as the user finds it, whatever the current folder was.
        std::error_code error;
        if (std::filesystem::path whole = std::filesystem::absolute(*folder, error); !error) {
            whole = whole.lexically_normal();
            // A trailing separator survives normalizing and leaves an empty file name:
            // /sets/a/../b/ becomes /sets/b/, and its parent path is /sets/b.
            folder = whole.has_filename() ? whole : whole.parent_path();
        }
    }
    LoadedImageSet loaded = folder ? LoadImageSet(*folder) : LoadedImageSet{BuiltInImageSet(), {}};
    if (!loaded.set) {
        // The built-in set is never null, so a null set means a folder was tried and can be named
        // here.
        choice.refusal = Refused(*folder, loaded.error);
        // What the user asked for by name is that set or nothing; a set merely found is not.
        if (asked) return choice;
        loaded.set = BuiltInImageSet();
    }
    choice.set = loaded.set;
    choice.log.push_back(ImageSetText(*choice.set));
    if (!choice.refusal.empty()) choice.log.push_back(choice.refusal);
    return choice;
}
