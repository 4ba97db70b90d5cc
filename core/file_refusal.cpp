/*
 * Gives the refusals an error category of their own, so they travel as std::error_code beside
 * system errors, and picks the fitting one after a failed open.
 */
#include "core/file_refusal.h"

#include <string>

namespace fs = std::filesystem;

namespace {

class Category : public std::error_category {
public:
    const char* name() const noexcept override { return "file"; }
    std::string message(int value) const override
    {
        switch (static_cast<FileRefusal>(value)) {
        case FileRefusal::Link: return "a symbolic link, not a regular file";
        case FileRefusal::Folder: return "a folder, not a regular file";
        case FileRefusal::NotRegular: return "not a regular file";
        }
        return "not a file";
    }
};

}  // namespace

const std::error_category& FileRefusalCategory()
{
    // Error codes compare categories by address, so there must be just one instance.
    static const Category category;
    return category;
}

std::error_code WhyNotOpened(const fs::path& path, bool follow, std::error_code error)
{
    // When the status query itself fails, the type is none or not_found and the caller's error
    // stands.
    std::error_code ignored;
    // Only symlink_status can report a link, so Link never results with `follow`.
    const fs::file_status status = follow ? fs::status(path, ignored) : fs::symlink_status(path, ignored);
    switch (status.type()) {
    case fs::file_type::not_found:
    case fs::file_type::none:
    case fs::file_type::regular: return error;
    case fs::file_type::symlink: return FileRefusal::Link;
    case fs::file_type::directory: return FileRefusal::Folder;
    default: return FileRefusal::NotRegular;
    }
}
