#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Where a set of the user's is looked for; shared with the image tools, which link no built-in set.
enum class FolderConvention { Xdg, Windows };
#ifdef _WIN32
inline constexpr FolderConvention kThisSystem = FolderConvention::Windows;
#else
inline constexpr FolderConvention kThisSystem = FolderConvention::Xdg;
#endif

// Where the windows look for a set of the user's, in order: $XDG_DATA_HOME/lm-updater/images
// or ~/.local/share/lm-updater/images; on Windows %APPDATA%\lm-updater\images, then a folder
// `images` beside the program. `environment` gives a variable's UTF-8 value or nothing.
std::vector<std::filesystem::path> UserImageFolders(
    FolderConvention convention, const std::function<std::optional<std::string>(const char*)>& environment,
    const std::filesystem::path& program_folder);
