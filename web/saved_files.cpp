/*
 * Detects changes by comparing each regular file's whole content with the copy remembered from
 * earlier calls, so a rewrite with the same bytes is not reported.
 */
#include "web/saved_files.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

std::vector<SavedFiles::File> SavedFiles::Changed()
{
    std::vector<File> changed;
    std::error_code error;
    // With the error code, a folder that cannot be opened gives no entries instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
        if (!entry.is_regular_file(error)) continue;
        std::ifstream stream(entry.path(), std::ios::binary);
        std::string content{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
        if (!stream && !stream.eof()) continue;
        const std::string name = entry.path().filename().string();
        const auto known = known_.find(name);
        if (known != known_.end() && known->second == content) continue;
        // Copied before the next line moves the content out.
        known_[name] = content;
        changed.push_back({name, std::move(content)});
    }
    std::sort(changed.begin(), changed.end(), [](const File& a, const File& b) { return a.name < b.name; });
    return changed;
}
