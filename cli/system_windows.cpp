// The tool's system on Windows: the console left as found (cli/console_windows.h), the
// documents folder as the window finds it, the SetupAPI + hid.dll backend, and
// WM_DEVICECHANGE of a message-only window waited on with the loop's deadline.
#include "cli/system.h"

#include <windows.h>

#include <dbt.h>
#include <timeapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "cli/console_windows.h"
#include "cli/main.h"
#include "core/clock.h"
#include "core/system_calls.h"
#include "core/user_places_windows.h"
#include "core/wide_text.h"
#include "hid/win32_backend.h"

namespace {

LoopTime SteadyNow()
{
    return std::chrono::duration_cast<LoopTime>(std::chrono::steady_clock::now().time_since_epoch());
}

// How long before a deadline the wait for messages ends.
constexpr LoopTime kMessageWaitEnd{3000};

// The HID device interface class, as HidD_GetHidGuid gives it.
constexpr GUID kHidInterfaceClass = {0x4d1e55b2, 0xf16f, 0x11cf, {0x88, 0xcb, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

// A message-only window that hears of HID devices coming and going.
class WindowsEventSource final : public EventSource {
public:
    explicit WindowsEventSource(bool hot_plug)
    {
        if (!hot_plug) return;
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = &WindowsEventSource::Procedure;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = L"lm-updater-cli-devices";
        RegisterClassExW(&window_class);
        window_ = CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  window_class.hInstance, nullptr);
        if (window_ == nullptr) return;
        SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = kHidInterfaceClass;
        notify_ = RegisterDeviceNotificationW(window_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    }
    ~WindowsEventSource() override
    {
        if (notify_ != nullptr) UnregisterDeviceNotification(notify_);
        if (window_ != nullptr) DestroyWindow(window_);
    }
    WindowsEventSource(const WindowsEventSource&) = delete;
    WindowsEventSource& operator=(const WindowsEventSource&) = delete;

    LoopTime Now() override { return SteadyNow(); }

    bool WaitUntil(LoopTime deadline) override
    {
        const std::chrono::steady_clock::time_point end(deadline);
        changed_ = false;
        if (window_ == nullptr) {
            // Only the virtual meters, no I/O of this thread's: the finer sleep has it.
            const auto wake = end - kWakeMargin;
            if (std::chrono::steady_clock::now() < wake) system_calls::SleepUntilWithoutIo(wake);
            SpinUntil(end);
            return false;
        }
        // A message wait counts in whole milliseconds and may end a millisecond or more late
        // (under Wine it is wineserver's): it is left kMessageWaitEnd before the deadline.
        for (;;) {
            const LoopTime left = deadline - Now() - kMessageWaitEnd;
            const auto wait = static_cast<DWORD>(std::max<long long>(left.count() / 1000, 0));
            if (wait > 0 &&
                MsgWaitForMultipleObjectsEx(0, nullptr, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE) != WAIT_OBJECT_0)
                continue;
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
            if (changed_) return true;
            if (wait == 0) break;
        }
        // The rest with the system's finest sleep and a short spin: an event that comes
        // meanwhile is seen by the next wait.
        ::WaitUntil(end);
        return false;
    }

private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
    {
        auto* self = reinterpret_cast<WindowsEventSource*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self != nullptr && message == WM_DEVICECHANGE &&
            (wparam == DBT_DEVICEARRIVAL || wparam == DBT_DEVICEREMOVECOMPLETE))
            self->changed_ = true;
        return DefWindowProcW(window, message, wparam, lparam);
    }

    HWND window_ = nullptr;
    HDEVNOTIFY notify_ = nullptr;
    bool changed_ = false;
};

StopRequest* g_stop = nullptr;

BOOL WINAPI RequestStop(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    g_stop->Request();
    // Windows ends the process as soon as a close's handler returns (or about 5 s after the
    // close): this one never does, so the run stops at its next boundary, says where it left
    // the meter and exits from the main thread with its own code.
    if (event == CTRL_CLOSE_EVENT) Sleep(INFINITE);
    return TRUE;
}

}  // namespace

bool IsTerminal(StandardStream stream)
{
    const DWORD which = stream == StandardStream::Input    ? STD_INPUT_HANDLE
                        : stream == StandardStream::Output ? STD_OUTPUT_HANDLE
                                                           : STD_ERROR_HANDLE;
    return WindowsConsole::IsConsole(GetStdHandle(which));
}

// A console draws the bar with spaces: Windows before 10 has no code that erases a line, and
// a console may take the virtual-terminal mode and still show the codes as text (Wine's does).
bool ErrorTakesLineCodes() { return false; }

std::string UserDocumentsFolder() { return WindowsDocumentsFolder(); }

std::optional<std::string> EnvironmentVariable(const char* name) { return WindowsEnvironment(name); }

std::filesystem::path ProgramFolder() { return WindowsProgramFolder(); }

void StopOnSignals(StopRequest& stop)
{
    g_stop = &stop;
    SetConsoleCtrlHandler(RequestStop, TRUE);
}

// The program's deadline for one transfer; a build for the emulated test guest sets a longer
// one (tests/kernel/wine_guest.cmake), where a busy host now and then stalls a transfer.
#ifndef LM_TRANSFER_DEADLINE_MS
#define LM_TRANSFER_DEADLINE_MS 0
#endif

std::unique_ptr<HidBackend> MakeSystemBackend(Clock& clock)
{
    constexpr std::chrono::milliseconds deadline =
        LM_TRANSFER_DEADLINE_MS > 0 ? std::chrono::milliseconds(LM_TRANSFER_DEADLINE_MS) : kTransferDeadline;
    return std::make_unique<Win32HidBackend>(clock, deadline);
}

std::unique_ptr<EventSource> MakeSystemEventSource() { return std::make_unique<WindowsEventSource>(true); }

std::unique_ptr<EventSource> MakeTimeOnlyEventSource() { return std::make_unique<WindowsEventSource>(false); }

// The arguments as UTF-16, whatever the code page.
int wmain(int argc, wchar_t** wargv)
{
    const WindowsConsole console;
    // The fixed waits of the command layer (10 ms, 5 ms) would otherwise last a system tick.
    timeBeginPeriod(1);
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(Utf8(wargv[i]));
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int code = CliMain(argc, argv.data());
    timeEndPeriod(1);
    return code;
}
