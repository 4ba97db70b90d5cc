#include <windows.h>

#include <commctrl.h>
#include <timeapi.h>

#include "core/user_places_windows.h"
#include "core/utf8_path.h"
#include "core/wide_text.h"
#include "trace/record_request.h"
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

    // LM_RECORD: a trace of the run's reports for a fault report. A window has no console to
    // say that the file could not be opened, so it says so in a box before it opens.
    std::error_code trace_error;
    const std::optional<RecordRequest> record = RecordRequestFromEnvironment(WindowsEnvironment);
    const std::unique_ptr<HidBackend> backend =
        RecordIfAsked(MakePlatformBackend(), record, SharedSystemClock(), "lm-updater", trace_error);
    if (trace_error) {
        const std::wstring text = Wide("Не удалось открыть файл трассы " + Utf8FromPath(record->file) + ": " +
                                               trace_error.message());
        MessageBoxW(nullptr, text.c_str(), L"", MB_OK);
    }
    TMForm form(*backend, nullptr, {}, &images);
    form.Show(show_command);
    const int exit_code = form.RunMessageLoop();

    timeEndPeriod(1);
    return exit_code;
}
