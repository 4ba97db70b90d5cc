#include <windows.h>

#include <commctrl.h>
#include <timeapi.h>

#include "win32/platform_backend.h"
#include "win32/tm_form.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int show_command)
{
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS | ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    // The fixed waits of the command layer (10 ms, 5 ms) would otherwise last a whole system
    // tick of 15.6 ms.
    timeBeginPeriod(1);

    const ImageSetChoice images = ChooseWindowImageSet();

    const std::unique_ptr<HidBackend> backend = MakePlatformBackend();
    TMForm form(*backend, nullptr, {}, &images);
    form.Show(show_command);
    const int exit_code = form.RunMessageLoop();

    timeEndPeriod(1);
    return exit_code;
}
