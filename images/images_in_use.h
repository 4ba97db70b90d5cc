#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/updater_state.h"
#include "images/user_image_folders.h"
#include "images/image_set.h"

// The set compiled into the program (images/stored_images.h).
std::shared_ptr<const ImageSet> BuiltInImageSet();

// The set the program uses: the state's, or the built-in one where none was given.
const ImageSet& ImagesInUse(const UpdaterState& state);

// Which set a run of the program uses, and what its log says of it first.
struct ImageSetChoice {
    std::shared_ptr<const ImageSet> set;  // null only when the set asked for was refused
    // Which set is in use and from where, then why a set found in a user folder was refused.
    std::vector<std::string> log;
    std::string refusal;  // the file and the check that failed, where a set was refused
};

// `asked` (the command line's --images): that set or none. Otherwise the first of `folders`
// that exists holds the set, refused whole on any failed check in favour of the built-in one;
// with no such folder the built-in set.
ImageSetChoice ChooseImageSet(const std::optional<std::filesystem::path>& asked,
                              const std::vector<std::filesystem::path>& folders);

// What the log and the command line say of a set: "Образы прошивки: …".
std::string ImageSetText(const ImageSet& set);

// UserImageFolders: images/user_image_folders.h, included above.
