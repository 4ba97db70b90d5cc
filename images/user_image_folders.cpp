/*
 * Builds the ordered list of folders in which a user's image set may lie, from environment values
 * supplied by the caller and the program's own folder. The disk is not consulted, so a returned
 * folder need not exist.
 */
#include "images/user_image_folders.h"

#include "core/utf8_path.h"

std::vector<std::filesystem::path> UserImageFolders(
    FolderConvention convention, const std::function<std::optional<std::string>(const char*)>& environment,
    const std::filesystem::path& program_folder)
{
    const auto absolute = [&](const char* name) -> std::optional<std::filesystem::path> {
        const std::optional<std::string> value = environment(name);
        // The base directory rules ignore a relative value; so does this program.
        if (!value || value->empty()) return std::nullopt;
        std::filesystem::path path = PathFromUtf8(*value);
        if (!path.is_absolute()) return std::nullopt;
        return path;
    };
    std::vector<std::filesystem::path> folders;
    if (convention == FolderConvention::Windows) {
        if (const auto appdata = absolute("APPDATA")) folders.push_back(*appdata / "lm-updater" / "images");
        if (!program_folder.empty()) folders.push_back(program_folder / "images");
    } else if (const auto data = absolute("XDG_DATA_HOME")) {
        // Reached with an absolute XDG_DATA_HOME, and HOME is then not consulted. With
        // XDG_DATA_HOME="data" the relative value is dropped and HOME="/home/u" yields
        // /home/u/.local/share/lm-updater/images.
        folders.push_back(*data / "lm-updater" / "images");
    } else if (const auto home = absolute("HOME")) {
        folders.push_back(*home / ".local" / "share" / "lm-updater" / "images");
    }
    return folders;
}
