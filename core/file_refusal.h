#pragma once

#include <filesystem>
#include <system_error>
#include <type_traits>

// Why a file was not opened though the system would have opened it: what stands at its name
// is no regular file. The program writes no file through a link and opens nothing but regular
// files, so that a link planted in a user's folder cannot steer a write (as root, over another
// user's home) and a named pipe cannot hold the program waiting for ever.
enum class FileRefusal { Link = 1, Folder, NotRegular };

const std::error_category& FileRefusalCategory();
inline std::error_code make_error_code(FileRefusal refusal) { return {static_cast<int>(refusal), FileRefusalCategory()}; }

template <>
struct std::is_error_code_enum<FileRefusal> : std::true_type {};

// What an open of `path` that failed with `error` met there: the refusal when it is a link
// (unless `follow`), a folder or no regular file, else `error` itself. Only words the failure;
// the open has refused already.
std::error_code WhyNotOpened(const std::filesystem::path& path, bool follow, std::error_code error);
