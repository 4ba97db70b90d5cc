#include "shell/shell.h"

#include <exception>

#include "connection/attach.h"
#include "connection/diagnostic_button.h"
#include "connection/form_create.h"
#include "connection/status_poll.h"
#include "device/command.h"
#include "settings/options.h"
#include "settings/restore_offer.h"
#include "update/update_completion.h"
#include "update/update_ending.h"
#include "update/update_record.h"
#include "update/update_start.h"
#include "update/update_streaming.h"

namespace {

constexpr const char* kBusyText = "Прибор занят другой программой";

OptionBox BoxOf(Shell::Control control)
{
    return control == Shell::Control::C1 ? OptionBox::C1 : control == Shell::Control::C2 ? OptionBox::C2 : OptionBox::C3;
}

}  // namespace

void Shell::Port::SetTimerEnabled(TimerId timer, bool enabled)
{
    // As the toolkits' timers: enabling a running timer changes nothing, enabling a stopped
    // one starts a fresh interval.
    bool& on = shell_.timers_[Index(timer)];
    if (on == enabled || (enabled && shell_.closed_)) return;
    on = enabled;
    if (enabled) {
        shell_.face_.StartTimer(timer, shell_.IntervalNow(timer));
    } else {
        shell_.face_.StopTimer(timer);
    }
}

void Shell::Port::SetOptionChecked(OptionBox box, bool checked)
{
    if (shell_.face_.OptionChecked(box) == checked) return;
    shell_.face_.ShowOptionChecked(box, checked);
    // A change made by the program raises the box's handler, as a click would; the handler
    // relies on that and guards with OptionsLive.
    OptionClick(shell_.ctx_, box);
}

Shell::Shell(HidBackend& backend, Face& face, Clock& clock, const StopRequest* stop)
    : face_(face), port_(*this), ctx_{state_, port_, clock, stop}, controller_(backend), history_(ctx_, face)
{
    ctx_.history = &history_;
    ConnectControllerEvents(ctx_, controller_);
}

Shell::~Shell() { LetGo(); }

void Shell::UseImages(std::shared_ptr<const ImageSet> images, std::vector<std::string> first_lines)
{
    state_.Images = std::move(images);
    first_lines_ = std::move(first_lines);
}

void Shell::Start()
{
    for (const std::string& line : first_lines_) port_.LogAppend(line);
    FormCreate(port_, [this](const std::string& file) { face_.EndProgram(file); });
    port_.SetTimerEnabled(TimerId::Timer1, true);
}

void Shell::DeviceChangeNotice()
{
    if (closed_) return;
    Dispatch(false, [this] { controller_.DeviceChangeNotice(); });
}

void Shell::Tick(TimerId timer)
{
    // A tick already on its way when its timer was stopped.
    if (!TimerEnabled(timer)) return;
    switch (timer) {
    case TimerId::Timer1: Poll(); break;
    case TimerId::Timer2:
    case TimerId::Timer3:
        // The update holds its meter; a meter that is not the one held is not written.
        if (!Dispatch(true, [this, timer] { timer == TimerId::Timer2 ? Timer2Timer(ctx_) : Timer3Timer(ctx_); })) {
            port_.SetTimerEnabled(timer, false);
            Guarded([this] { EndUnfinishedUpdate(ctx_, state_.UpdateGeneration); });
        }
        break;
    }
}

void Shell::Click(Control control)
{
    if (closed_) return;
    switch (control) {
    case Control::B1: {
        const Refusal refusal = StartUpdate().refusal;
        if (refusal == Refusal::Asking) port_.LogAppend("Обновление не начато: сначала закройте открытое окно");
        if (refusal == Refusal::Busy) port_.LogAppend("Обновление не начато: прибор занят другой программой");
        break;
    }
    case Control::Button1:
        if (Blocked() != Refusal::None) break;
        Dispatch(true, [this] {
            try {
                Button1Click(ctx_);
            } catch (const DeviceAbsent&) {
                port_.ShowMessage("Устройство не подключено");
            }
        });
        break;
    case Control::C1:
    case Control::C2:
    case Control::C3: {
        // The user's click changed the box already; whatever keeps it from the meter puts the
        // box back, so that it shows what the meter holds.
        const OptionBox box = BoxOf(control);
        OptionReport report;
        const Refusal refusal = OnPolledMeter([&] { WriteOption(box, report); });
        if (refusal == Refusal::None && !report.meter_changed) break;
        if (refusal == Refusal::NotPolled || refusal == Refusal::NoMeter) break;  // the handler writes nothing either
        face_.ShowOptionChecked(box, !face_.OptionChecked(box));
        port_.LogAppend(refusal == Refusal::Busy            ? "Параметр не изменён: прибор занят другой программой"
                        : refusal == Refusal::Asking        ? "Параметр не изменён: сначала закройте открытое окно"
                        : refusal == Refusal::UpdateRunning ? "Параметр не изменён: идёт обновление прошивки"
                                                            : "Параметр не изменён: не удалось убедиться, что прибор тот же");
        break;
    }
    }
}

void Shell::FileDropped(const std::string& file)
{
    if (closed_) return;
    if (Blocked() == Refusal::Asking) {
        port_.LogAppend("Восстановление не начато: сначала закройте открытое окно");
        return;
    }
    if (!Dispatch(true, [this, &file] { OfferRestore(ctx_, file, [this](const std::string& q) { return Ask(q); }); }))
        port_.LogAppend("Восстановление не начато: прибор занят другой программой");
}

bool Shell::CloseRequested()
{
    // A second request while the question waits is the same request.
    if (asking_to_close_) return false;
    if (UpdateRunning()) {
        asking_to_close_ = true;
        const bool abort = Ask("Идёт обновление прошивки. Прервать?");
        asking_to_close_ = false;
        // The update may have ended while the question was open; Yes still closes.
        if (!abort) return false;
    }
    Stop();
    // Nothing is sent to the meter any more, even by a handler still waiting in a box, which
    // would otherwise start the poll again on its way out.
    closed_ = true;
    state_.CurrentDevice = nullptr;
    return true;
}

void Shell::Stop()
{
    for (const TimerId timer : {TimerId::Timer1, TimerId::Timer2, TimerId::Timer3}) port_.SetTimerEnabled(timer, false);
    if (state_.LastUpdate == UpdateOutcome::Running) EndUpdate(ctx_, UpdateOutcome::Unfinished);
    LetGo();
}

bool Shell::Ask(const std::string& question)
{
    const Waiting waiting(waiting_);
    return face_.Ask(question);
}

void Shell::Port::ShowMessage(const std::string& text)
{
    const Waiting waiting(shell_.waiting_);
    shell_.face_.ShowMessage(text);
}

bool Shell::Dispatch(bool needs_meter, const std::function<void()>& action)
{
    ++depth_;
    const bool held = !needs_meter || HoldMeter();
    if (held) Guarded(action);
    --depth_;
    // The hold lasts from the outermost event to its end, and on for as long as an update runs.
    if (depth_ == 0 && !UpdateRunning()) LetGo();
    return held;
}

// No exception may leave an event: no toolkit can carry it, the process would end.
void Shell::Guarded(const std::function<void()>& action)
{
    try {
        action();
        return;
    } catch (const std::exception& error) {
        port_.LogAppend(std::string("Внутренняя ошибка: ") + error.what());
    } catch (...) {
        port_.LogAppend("Внутренняя ошибка");
    }
    // Whatever broke, the program must not be left with every timer stopped.
    if (!UpdateRunning()) port_.SetTimerEnabled(TimerId::Timer1, true);
}

bool Shell::HoldMeter()
{
    const std::shared_ptr<HidDevice> device = state_.CurrentDevice;
    if (device == nullptr) return true;  // nothing to hold: the handlers deal with no meter
    if (held_ == device) return true;
    LetGo();
    std::string holder;
    if (!device->TryHold(holder)) {
        ShowBusy(device, holder);
        return false;
    }
    held_ = device;
    if (state_.BusyDevice.lock() == device) {
        state_.BusyDevice.reset();
        state_.BusyHolder.clear();
    }
    return true;
}

// What the other program did to the meter meanwhile is unknown: it counts as not yet polled,
// and a reading spread over ticks starts afresh.
void Shell::ShowBusy(const std::shared_ptr<HidDevice>& device, const std::string& holder)
{
    if (state_.BusyDevice.lock() != device) port_.LogAppend(std::string(kBusyText) + (holder.empty() ? "" : ": " + holder));
    state_.BusyDevice = device;
    state_.BusyHolder = holder;
    state_.PolledDevice.reset();
    state_.Reading = {};
    state_.OptionsLive = false;
    port_.SetStatusText(kBusyText);
    port_.SetUpdateButtonEnabled(false);
    port_.SetOptionsEnabled(false);
}

void Shell::PaceThePoll()
{
    const bool slow = state_.CurrentDevice != nullptr && state_.SlowDevice.lock() == state_.CurrentDevice;
    const std::chrono::milliseconds interval = slow ? kSlowPollInterval : Interval(TimerId::Timer1);
    if (interval == poll_interval_) return;
    poll_interval_ = interval;
    if (!TimerEnabled(TimerId::Timer1)) return;
    face_.StopTimer(TimerId::Timer1);
    face_.StartTimer(TimerId::Timer1, poll_interval_);
}

void Shell::LetGo()
{
    if (held_) held_->ReleaseHold();
    held_.reset();
}
