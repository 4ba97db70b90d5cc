// lm-updater.exe as a Windows user gets it: the version and icon it carries, its manifest.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/wide_text.h"

namespace {

// The build's path of the program, as Wine sees it on its Z: drive.
std::wstring ProgramPath()
{
    // An absolute path such as /out/a.exe becomes Z:\out\a.exe: the drive is put in front, then
    // each slash is turned round.
    std::wstring path = L"Z:" + Wide(LM_PROGRAM_FILE);
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    return path;
}

TEST(ProgramFile, CarriesTheProjectVersion)
{
    const std::wstring path = ProgramPath();
    DWORD ignored = 0;
    // A size of 0 means the call failed, for instance because the file is missing or has no
    // version resource, so the path is printed.
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u) << Utf8(path);
    std::vector<BYTE> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

    // VerQueryValueW hands out pointers into info rather than copies, so info must stay alive and
    // unresized while fixed and text are in use.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // Each DWORD packs two 16-bit numbers: 0x00010002 and 0x00030000 give "1.2.3". The low word of
    // dwFileVersionLS is not compared.
    const std::string numbers = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(HIWORD(fixed->dwFileVersionLS));
    EXPECT_EQ(numbers, LM_PROJECT_VERSION);

    // What Explorer shows under Details.
    const struct {
        const wchar_t* name;
        std::string value;
    } strings[] = {
        {L"ProductName", "lm-updater"},
        {L"FileDescription", "Firmware updater for Divoda LM meters"},
        {L"ProductVersion", LM_PROJECT_VERSION},
        {L"FileVersion", LM_PROJECT_VERSION},
        {L"LegalCopyright", "Copyright (c) lm-updater developers. MIT License."},
        {L"OriginalFilename", "lm-updater.exe"},
    };
    for (const auto& row : strings) {
        SCOPED_TRACE(Utf8(row.name));
        wchar_t* text = nullptr;
        // Strings are stored per language and code page, so a resource built under another block
        // name fails the lookup below.
        const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + row.name;
        ASSERT_TRUE(VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&text), &length));
        EXPECT_EQ(Utf8(text), row.value);
    }
}

TEST(ProgramFile, CarriesAnIconForExplorerAndTheTitleBar)
{
    // Mapped as data, the program can be searched for resources without running any of its code.
    const HMODULE program = LoadLibraryExW(ProgramPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(program, nullptr);
    EXPECT_NE(FindResourceW(program, MAKEINTRESOURCEW(1), RT_GROUP_ICON), nullptr);
    for (int size : {16, 32, 48}) {
        const HANDLE icon = LoadImageW(program, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0);
        EXPECT_NE(icon, nullptr) << size;
        ICONINFO parts{};
        // GetIconInfo creates two bitmaps that the caller must delete, apart from the icon itself,
        // which is destroyed below.
        if (icon != nullptr && GetIconInfo(static_cast<HICON>(icon), &parts)) {
            BITMAP bitmap{};
            GetObjectW(parts.hbmColor, sizeof(bitmap), &bitmap);
            EXPECT_EQ(bitmap.bmWidth, size);
            DeleteObject(parts.hbmColor);
            DeleteObject(parts.hbmMask);
        }
        if (icon != nullptr) DestroyIcon(static_cast<HICON>(icon));
    }
    FreeLibrary(program);
}

TEST(ProgramFile, ManifestAsksForThemedControlsAndNoDpiScaling)
{
    const HMODULE program = LoadLibraryExW(ProgramPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(program, nullptr);
    const HRSRC resource = FindResourceW(program, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(resource, nullptr);
    const auto* bytes = static_cast<const char*>(LockResource(LoadResource(program, resource)));
    // Resource bytes carry no terminating null, hence the explicit size. The copy must be made
    // before FreeLibrary unmaps them.
    const std::string manifest(bytes, SizeofResource(program, resource));
    FreeLibrary(program);
    // This is a plain text search, so attribute order, quotes and spacing in the manifest matter.
    EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos);
    // Starting at the closing bracket lets the opening tag carry attributes.
    EXPECT_NE(manifest.find(">false</dpiAware>"), std::string::npos);
}

}  // namespace
