/*
 * Asks Windows through its wide-character calls and converts texts to UTF-8, so names outside the
 * ANSI code page survive.
 */
#include "core/user_places_windows.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <cstdlib>

#include "core/wide_text.h"

std::string WindowsDocumentsFolder()
{
    PWSTR path = nullptr;
    std::string folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Documents, KF_FLAG_CREATE, nullptr, &path)) && path != nullptr)
        folder = Utf8(path);
    // The shell API wants this freed even after a failure; null is accepted.
    CoTaskMemFree(path);
    return folder;
}

std::optional<std::string> WindowsEnvironment(const char* name)
{
    const wchar_t* value = _wgetenv(Wide(name).c_str());
    return value ? std::optional<std::string>(Utf8(value)) : std::nullopt;
}

std::filesystem::path WindowsProgramFolder()
{
    std::wstring path(MAX_PATH, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A path cut short returns the whole buffer size, MAX_PATH, so that length also yields an
    // empty path.
    if (length == 0 || length >= path.size()) return {};
    path.resize(length);
    return std::filesystem::path(path).parent_path();
}
