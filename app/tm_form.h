#pragma once

#include <QWidget>

#include <memory>
#include <string>

#include "core/clock.h"
#include "hid/hid_backend.h"
#include "images/images_in_use.h"
#include "shell/face.h"
#include "shell/shell.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTimer;

// The program's one window on Linux: the shell's Qt face. It builds the controls and the
// three timers, shows what the shell says and turns clicks, ticks and the close button into
// calls of the shell.
class TMForm final : public QWidget, public Face {
    Q_OBJECT
public:
    // Waits and clock readings go to the system clock, or to `clock` when given. `images`: the
    // image set the program start chose (images/images_in_use.h), whose first log lines say
    // which it is; without one the built-in set, unannounced.
    explicit TMForm(HidBackend& backend);
    TMForm(HidBackend& backend, Clock& clock, const ImageSetChoice* images = nullptr);
    TMForm(HidBackend& backend, const ImageSetChoice& images);
    ~TMForm() override;

    // Streaming or completing: closing the window now asks first.
    bool UpdateRunning() const { return shell_->UpdateRunning(); }

    // A device-node change of the platform (hot-plug, or the demo's plug and unplug).
    void DeviceChangeNotice() { shell_->DeviceChangeNotice(); }

    Shell& ProgramShell() { return *shell_; }
    UpdaterState& State() { return shell_->State(); }
    Context& HandlerContext() { return shell_->HandlerContext(); }
    WindowPort& Window() { return shell_->Window(); }
    HidController& Controller() { return shell_->Controller(); }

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

protected:
    void closeEvent(QCloseEvent* event) override;
    // A backup file dropped on the window is offered for restoring.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    TMForm(HidBackend& backend, Clock* injected_clock, const ImageSetChoice* images = nullptr);

    void BuildControls();
    void BuildTimers();

    QTimer* Timer(TimerId timer) const;
    QCheckBox* Box(OptionBox box) const;

    std::unique_ptr<Clock> own_clock_;
    std::unique_ptr<Shell> shell_;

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
