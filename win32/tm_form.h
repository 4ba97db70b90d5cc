#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "core/clock.h"
#include "hid/hid_backend.h"
#include "images/images_in_use.h"
#include "shell/face.h"
#include "shell/shell.h"
#include "win32/tick_timers.h"

// The set the window starts with: the user's (%APPDATA%\lm-updater\images, or `images`
// beside the program), checked whole; otherwise the built-in one.
ImageSetChoice ChooseWindowImageSet();

// The program's one window on Windows, built from Win32 controls: the shell's Win32 face. It
// builds the controls and the three timers, shows what the shell says and turns clicks,
// ticks, device changes and the close button into calls of the shell.
class TMForm final : public Face {
public:
    // Starts one hidden command that ends the program with this file name.
    using EndProgramCommand = std::function<void(const std::string& file)>;

    // Waits and clock readings go to the system clock unless `clock` is given; the start-up
    // commands are started hidden unless `end_program` is given.
    // `images`, when given, is the set the program start chose (images/images_in_use.h).
    explicit TMForm(HidBackend& backend, Clock* clock = nullptr, EndProgramCommand end_program = {},
                    const ImageSetChoice* images = nullptr);
    ~TMForm() override;
    TMForm(const TMForm&) = delete;
    TMForm& operator=(const TMForm&) = delete;

    HWND Handle() const { return hwnd_; }
    HWND Tooltips() const { return tooltips_; }
    void Show(int show_command);

    // Runs the message loop until the window is closed; the exit code of the process.
    int RunMessageLoop();

    // A device-node change of the platform (WM_DEVICECHANGE, or a test's plug and unplug).
    void DeviceChangeNotice() { shell_->DeviceChangeNotice(); }

    // For the benchmark: told of every tick the shell gets, just before it; and the backups
    // go to `folder` instead of the user's documents folder.
    void ObserveTicks(std::function<void(TimerId)> observer) { tick_observer_ = std::move(observer); }
    void UseDocumentsFolder(std::string folder) { documents_ = std::move(folder); }

    Shell& ProgramShell() { return *shell_; }
    UpdaterState& State() { return shell_->State(); }
    Context& HandlerContext() { return shell_->HandlerContext(); }
    WindowPort& Window() { return shell_->Window(); }
    HidController& Controller() { return shell_->Controller(); }
    bool TimerEnabled(TimerId timer) const { return shell_->TimerEnabled(timer); }

    // Face
    void LogAppend(const std::string& line) override;
    void LogClear() override;
    void SetStatusText(const std::string& text) override;
    void SetCaption(const std::string& text) override;
    void StartTimer(TimerId timer, std::chrono::milliseconds interval) override;
    void StopTimer(TimerId timer) override;
    void SetProgressMax(int maximum) override;
    void SetProgressPosition(int position) override;
    void SetUpdateButtonEnabled(bool enabled) override;
    void SetOptionsEnabled(bool enabled) override;
    void ShowOptionChecked(OptionBox box, bool checked) override;
    bool OptionChecked(OptionBox box) const override;
    void SetDiagnosticText(const std::string& text) override;
    void ShowMessage(const std::string& text) override;
    bool Ask(const std::string& question) override;
    void KeepAlive() override;
    std::string DocumentsFolder() override;
    void EndProgram(const std::string& file) override;

private:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);

    void BuildControls();
    void OnCommand(int id);
    void FitLabel1();

    HWND Box(OptionBox box) const;

    std::unique_ptr<Clock> own_clock_;
    EndProgramCommand end_program_;
    std::unique_ptr<Shell> shell_;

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
    std::function<void(TimerId)> tick_observer_;
    std::string documents_;  // empty: the user's
    std::string dropped_;  // the file of a drop, until its question is asked
    bool running_loop_ = false;
    bool keeping_alive_ = false;  // inside KeepAlive's peek: the shell's messages wait
    int log_width_ = 0;  // of the widest line in LB, in pixels
};
