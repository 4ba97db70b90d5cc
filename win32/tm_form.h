#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "core/clock.h"
#include "core/context.h"
#include "core/updater_state.h"
#include "core/window_port.h"
#include "hid/hid_backend.h"
#include "hid/hid_controller.h"
#include "win32/tick_timers.h"

// The program's one window on Windows, built from Win32 controls. It owns the state, the
// clock, the HID controller over the backend it is given, and the three timers; every event
// goes to one handler of the logic, which sees the window through the WindowPort it implements.
class TMForm final : public WindowPort {
public:
    // Starts one hidden command that ends the program with this file name.
    using EndProgram = std::function<void(const std::string& file)>;

    // Waits and clock readings go to the system clock unless `clock` is given; the start-up
    // commands are started hidden unless `end_program` is given.
    explicit TMForm(HidBackend& backend, Clock* clock = nullptr, EndProgram end_program = {});
    ~TMForm() override;
    TMForm(const TMForm&) = delete;
    TMForm& operator=(const TMForm&) = delete;

    HWND Handle() const { return hwnd_; }
    HWND Tooltips() const { return tooltips_; }
    void Show(int show_command);

    // Runs the message loop until the window is closed; the exit code of the process.
    int RunMessageLoop();

    // A device-node change of the platform (WM_DEVICECHANGE, or a test's plug and unplug).
    void DeviceChangeNotice();

    UpdaterState& State() { return state_; }
    Context& HandlerContext() { return ctx_; }
    HidController& Controller() { return controller_; }
    bool TimerEnabled(TimerId timer) const override { return timers_->IsEnabled(timer); }

    // How long WM_DEVICECHANGE messages must pause before one change notice goes out.
    static constexpr UINT kDeviceSettleMs = 100;

    // WindowPort
    void LogAppend(const std::string& line) override;
    void LogClear() override;
    void SetStatusText(const std::string& text) override;
    void SetCaption(const std::string& text) override;
    void SetTimerEnabled(TimerId timer, bool enabled) override;
    void SetProgressMax(int maximum) override;
    void SetProgressPosition(int position) override;
    void SetUpdateButtonEnabled(bool enabled) override;
    void SetOptionsEnabled(bool enabled) override;
    void SetOptionChecked(OptionBox box, bool checked) override;
    bool OptionChecked(OptionBox box) const override;
    void SetDiagnosticText(const std::string& text) override;
    void ShowMessage(const std::string& text) override;
    std::string DocumentsFolder() override;

private:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);

    void BuildControls();
    void FormCreate(const EndProgram& end_program);
    void FormClose();
    void OnCommand(int id, int code);
    void OnTick(TimerId timer);
    void FitLabel1();

    template <typename Handler>
    void RunGuarded(Handler&& handler);

    HWND Box(OptionBox box) const;

    UpdaterState state_;
    std::unique_ptr<Clock> own_clock_;
    Clock& clock_;
    Context ctx_;
    HidController controller_;

    HWND hwnd_ = nullptr;
    HWND tooltips_ = nullptr;
    HWND Label1 = nullptr;
    HWND B1 = nullptr;
    HWND Pr1 = nullptr;
    HWND LB = nullptr;
    HWND G6 = nullptr;
    HWND C1 = nullptr;
    HWND C2 = nullptr;
    HWND C3 = nullptr;
    HWND Button1 = nullptr;
    HWND E1 = nullptr;

    struct Fonts;
    std::unique_ptr<Fonts> fonts_;
    std::unique_ptr<TickTimers> timers_;
    HDEVNOTIFY device_notify_ = nullptr;
    bool running_loop_ = false;
};
