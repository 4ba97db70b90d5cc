#include <windows.h>

#include <commctrl.h>
#include <timeapi.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "hid/wide_text.h"
#include "update/images_in_use.h"
#include "win32/platform_backend.h"
#include "win32/tm_form.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int show_command)
{
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS | ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    // The fixed waits of the command layer (10 ms, 5 ms) would otherwise last a whole system
    // tick of 15.6 ms.
    timeBeginPeriod(1);

    // A set of the user's (%APPDATA%\lm-updater\images, or `images` beside the program),
    // checked whole; otherwise the built-in one.
    const auto environment = [](const char* name) -> std::optional<std::string> {
        const wchar_t* value = _wgetenv(Wide(name).c_str());
        return value ? std::optional<std::string>(Utf8(value)) : std::nullopt;
    };
    std::wstring program(MAX_PATH, L'\0');
    program.resize(GetModuleFileNameW(nullptr, program.data(), MAX_PATH));
    const ImageSetChoice images =
        ChooseImageSet(std::nullopt, UserImageFolders(kThisSystem, environment, std::filesystem::path(program).parent_path()));

    const std::unique_ptr<HidBackend> backend = MakePlatformBackend();
    TMForm form(*backend, nullptr, {}, &images);
    form.Show(show_command);
    const int exit_code = form.RunMessageLoop();

    timeEndPeriod(1);
    return exit_code;
}
