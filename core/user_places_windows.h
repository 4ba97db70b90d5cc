#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Where a Windows program finds the user's things, in UTF-8: the window and lm-updater-cli.exe
// ask the same.
std::string WindowsDocumentsFolder();  // created when missing; empty when there is none
// The ANSI getenv would lose a Cyrillic user name.
std::optional<std::string> WindowsEnvironment(const char* name);
std::filesystem::path WindowsProgramFolder();  // the folder of the running .exe
