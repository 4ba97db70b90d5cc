#pragma once

#include <filesystem>
#include <string>

// Writes `bytes` under a temporary name beside `path` and renames it over `path`, so a failed
// write never leaves a half file, nor replaces or truncates an earlier one. False on failure,
// with no temporary file left behind.
bool WriteWholeFile(const std::filesystem::path& path, const std::string& bytes);
