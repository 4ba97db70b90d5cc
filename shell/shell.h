#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/display_relay.h"
#include "core/updater_state.h"
#include "core/window_port.h"
#include "hid/hid_backend.h"
#include "hid/hid_controller.h"
#include "shell/face.h"
#include "shell/outcomes.h"
#include "shell/shell_history.h"

// The program without a face. It owns the state and the HID controller, routes every event
// of a face (device changes, timer ticks, clicks, a close request) into the handlers under
// one guard, keeps the timers' rules, and offers the program's operations (the update, the
// backup, the restore, an option change, the checksum, the last reading), each holding the
// meter against other programs, confirming the meter before its first write and returning its
// outcome. While a question or a message waits, no operation starts. The Qt window, the Win32
// window and the command line are its faces (shell/README.md).
class Shell {
public:
    // A plug brings several device-node events; the change notice goes out once they pause.
    static constexpr std::chrono::milliseconds kDeviceSettle{100};
    // The poll once a second; a streaming step every 2 ms; the completion 1 ms after the last.
    static constexpr std::chrono::milliseconds Interval(TimerId timer)
    {
        return std::chrono::milliseconds(TimerIntervalMs(timer));
    }

    // The poll of a meter too slow to be read in one tick: the window's thread spends at most
    // about a fifth of its time in the meter's transfers.
    static constexpr std::chrono::milliseconds kSlowPollInterval{4000};

    enum class Control { B1, Button1, C1, C2, C3 };

    // `stop`, where the face can be asked to stop (the command line's Ctrl-C), ends the long
    // operations between two commands.
    Shell(HidBackend& backend, Face& face, Clock& clock, const StopRequest* stop = nullptr);
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // The image set to stream (null: the built-in one) and the lines Start logs first, which
    // say which set that is (images/images_in_use.h ChooseImageSet); before Start.
    void UseImages(std::shared_ptr<const ImageSet> images, std::vector<std::string> first_lines);

    // The start-up steps: the foreign programs ended, the start-up caption, the poll on. The
    // face then raises the first DeviceChangeNotice on the first pass of its event loop.
    void Start();

    // The face's events.
    void DeviceChangeNotice();
    void Tick(TimerId timer);   // a tick of a timer that is off is dropped
    void Click(Control control);  // a user's click; for a box, after it changed its state
    // A file dropped on the window: a backup to restore, after the user's yes.
    void FileDropped(const std::string& file);
    // True when the face may close now. During an update the user is asked first. From then
    // on every event is dropped, also while a handler that waited in a box returns.
    bool CloseRequested();
    // Ends what runs, between two events: an update stops where it is (the meter's marker says
    // so), no timer ticks any more, the meter is let go.
    void Stop();

    // The operations. Each runs under the guard with the meter held, and refuses, sending
    // nothing, while a question waits, while another program holds the meter, and before the
    // meter was read in full; each re-reads the meter's identity before its first write.

    // One poll tick now, as Timer1's (a face that polls on its own schedule).
    PollOutcome Poll();
    // What the last complete poll read; nullopt when the meter attached now was not read.
    std::optional<MeterReading> Reading() const;
    // B1: the backup, the marker, then the streaming and the completion go on in the timers'
    // ticks; UpdateRunning() says until when, LastUpdate() how it ended.
    UpdateReport StartUpdate();
    // The image set it streams, and whether its stand-ins are kept from the meter attached now.
    const ImageSet& Images() const;
    bool StandInsRefused() const;
    UpdateReport LastUpdate() const;
    // The whole settings memory into the backups' folder, or into `file` when given.
    BackupReport Backup(const std::string& file = {});
    RestoreReport Restore(const RestoreRequest& request);
    OptionReport SetOption(OptionBox box, bool on);
    ChecksumReport Checksum();

    bool TimerEnabled(TimerId timer) const { return timers_[Index(timer)]; }
    bool UpdateRunning() const { return TimerEnabled(TimerId::Timer2) || TimerEnabled(TimerId::Timer3); }
    // Whether this program holds the current meter now.
    bool HoldsMeter() const { return held_ != nullptr && held_ == state_.CurrentDevice; }

    UpdaterState& State() { return state_; }
    const UpdaterState& State() const { return state_; }
    Context& HandlerContext() { return ctx_; }
    WindowPort& Window() { return port_; }  // the window as the handlers see it
    HidController& Controller() { return controller_; }

private:
    // The window port the handlers see: the face, with the timers' rules and the boxes'
    // handlers kept here, and Label1, the progress and the open boxes watched.
    class Port final : public DisplayRelay<WindowPort> {
    public:
        explicit Port(Shell& shell) : DisplayRelay(shell.face_), shell_(shell) {}
        void SetStatusText(const std::string& text) override
        {
            shell_.status_text_ = text;
            shell_.face_.SetStatusText(text);
        }
        void SetProgressPosition(int position) override
        {
            shell_.progress_position_ = position;
            shell_.face_.SetProgressPosition(position);
        }
        void ShowMessage(const std::string& text) override;
        void SetTimerEnabled(TimerId timer, bool enabled) override;
        bool TimerEnabled(TimerId timer) const override { return shell_.TimerEnabled(timer); }
        void SetOptionChecked(OptionBox box, bool checked) override;

    private:
        Shell& shell_;
    };

    // Counts a question or a message open for as long as it waits, however it ends.
    class Waiting {
    public:
        explicit Waiting(int& open) : open_(open) { ++open_; }
        ~Waiting() { --open_; }
        Waiting(const Waiting&) = delete;
        Waiting& operator=(const Waiting&) = delete;

    private:
        int& open_;
    };
    static std::size_t Index(TimerId timer) { return static_cast<std::size_t>(timer); }

    // Every event runs here: `action` under the guard, the meter held for it when `needs_meter`.
    // False when another program holds the meter.
    bool Dispatch(bool needs_meter, const std::function<void()>& action);
    // What keeps a user's operation from starting now (Closed, Asking); None when nothing does.
    Refusal Blocked() const;
    // An operation on the meter read in full: `action` under the guard and the hold.
    Refusal OnPolledMeter(const std::function<void()>& action);
    // The face's question, which nothing may overtake.
    bool Ask(const std::string& question);
    void WriteOption(OptionBox box, OptionReport& report);
    void Guarded(const std::function<void()>& action);
    bool HoldMeter();
    void ShowBusy(const std::shared_ptr<HidDevice>& device, const std::string& holder);
    void LetGo();
    // Timer1 once a second, or sparser while the current meter is slow.
    void PaceThePoll();
    std::chrono::milliseconds IntervalNow(TimerId timer) const
    {
        return timer == TimerId::Timer1 ? poll_interval_ : Interval(timer);
    }

    Face& face_;
    Port port_;
    UpdaterState state_;
    Context ctx_;
    HidController controller_;
    ShellHistory history_;
    std::array<bool, 3> timers_{};
    std::shared_ptr<HidDevice> held_;  // the meter this program holds
    int depth_ = 0;                    // events running, nested in a message box's loop
    int waiting_ = 0;                  // questions and messages open, nested
    bool asking_to_close_ = false;
    std::string status_text_;          // Label1
    int progress_position_ = 0;
    std::string version_before_update_;
    bool closed_ = false;  // the face closes: no timer starts, no event runs
    std::vector<std::string> first_lines_;  // of the log, at Start
    std::chrono::milliseconds poll_interval_ = Interval(TimerId::Timer1);
};
