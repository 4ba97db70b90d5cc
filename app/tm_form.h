#pragma once

#include <QWidget>

#include <memory>
#include <string>

#include "core/clock.h"
#include "core/context.h"
#include "core/updater_state.h"
#include "core/window_port.h"
#include "hid/hid_backend.h"
#include "hid/hid_controller.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTimer;

// The program's one window. It owns the state, the clock, the HID controller over the
// backend it is given, and the three timers; every event goes to one handler of the logic,
// which sees the window through the WindowPort it implements.
class TMForm final : public QWidget, public WindowPort {
    Q_OBJECT
public:
    // Waits and clock readings go to the system clock, or to `clock` when given.
    explicit TMForm(HidBackend& backend);
    TMForm(HidBackend& backend, Clock& clock);
    ~TMForm() override;

    // Streaming or completing: closing the window now asks first.
    bool UpdateRunning() const;

    // A device-node change of the platform (hot-plug, or the demo's plug and unplug).
    void DeviceChangeNotice();

    UpdaterState& State() { return state_; }
    Context& HandlerContext() { return ctx_; }
    HidController& Controller() { return controller_; }

    // WindowPort
    void LogAppend(const std::string& line) override;
    void LogClear() override;
    void SetStatusText(const std::string& text) override;
    void SetCaption(const std::string& text) override;
    void SetTimerEnabled(TimerId timer, bool enabled) override;
    bool TimerEnabled(TimerId timer) const override;
    void SetProgressMax(int maximum) override;
    void SetProgressPosition(int position) override;
    void SetUpdateButtonEnabled(bool enabled) override;
    void SetOptionsEnabled(bool enabled) override;
    void SetOptionChecked(OptionBox box, bool checked) override;
    bool OptionChecked(OptionBox box) const override;
    void SetDiagnosticText(const std::string& text) override;
    void ShowMessage(const std::string& text) override;
    std::string DocumentsFolder() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    TMForm(HidBackend& backend, Clock* injected_clock);

    void BuildControls();
    void BuildTimers();
    void FormCreate();
    void FormClose();

    // Handlers of the controls and timers.
    void B1Click();
    void Button1Click();
    void C1Click();
    void C2Click();
    void C3Click();
    void Timer1Timer();
    void Timer2Timer();
    void Timer3Timer();

    template <typename Handler>
    void RunGuarded(Handler&& handler);

    QTimer* Timer(TimerId timer) const;
    QCheckBox* Box(OptionBox box) const;

    UpdaterState state_;
    std::unique_ptr<Clock> own_clock_;
    Clock& clock_;
    Context ctx_;
    HidController controller_;

    QLabel* Label1 = nullptr;
    QPushButton* B1 = nullptr;
    QProgressBar* Pr1 = nullptr;
    QListWidget* LB = nullptr;
    QGroupBox* G6 = nullptr;
    QCheckBox* C1 = nullptr;
    QCheckBox* C2 = nullptr;
    QCheckBox* C3 = nullptr;
    QPushButton* Button1 = nullptr;
    QLineEdit* E1 = nullptr;
    QTimer* Timer1 = nullptr;
    QTimer* Timer2 = nullptr;
    QTimer* Timer3 = nullptr;
};
