#pragma once

#include <filesystem>
#include <string>

// Texts in the core are UTF-8; a path made from one must not read it in the ANSI code page,
// as std::filesystem::path does with a plain std::string on Windows.
inline std::filesystem::path PathFromUtf8(const std::string& text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string Utf8FromPath(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}
