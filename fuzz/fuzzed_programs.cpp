// The two programs and what their users do, as the input says: poll ticks, clicks, the
// update's ticks, events inside a box or the close question, closing and starting anew, a stop.
#include "fuzz/fuzz_run.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "settings/backup_file.h"
#include "update/update_start.h"

using namespace invariants;

namespace fuzz {

namespace {

constexpr const char* kInternalError = "Внутренняя ошибка";
// The other program's poll ticks once a second, the streaming every 2 ms.
constexpr int kUpdateTicksPerPoll = 500;

}  // namespace

void FuzzRun::Start(int who)
{
    sides_[who] = Side{};
    stops_[who].Withdraw();
    sides_[who].program = std::make_unique<Program>(backend_, clock_, documents_.string(), nullptr, &stops_[who]);
    RecordingFace& face = FaceOf(who);
    face.documents_folder = documents_folder_;
    face.while_message_open = [this, who](const std::string&) { Meanwhile(who); };
    face.while_asking = [this, who] {
        sides_[who].asking = true;
        Meanwhile(who);
        sides_[who].asking = false;
    };
}

// Between two actions no event runs: a closed or stopped program's process ends. Until
// then it was closed for good: no timer of it started again, no meter attached or held.
// The first program's user runs it again at once.
void FuzzRun::EndClosed()
{
    for (const int who : {kFirst, kSecond}) {
        if (!Alive(who) || !sides_[who].closed) continue;
        Shell& shell = ShellOf(who);
        for (const TimerId timer : {TimerId::Timer1, TimerId::Timer2, TimerId::Timer3})
            if (shell.TimerEnabled(timer)) Fail("a closed program's timer runs again");
        // A stopped one keeps its device reference, unused, until its process ends.
        if ((!sides_[who].stopped && shell.State().CurrentDevice != nullptr) || shell.HoldsMeter())
            Fail("a closed program took up the meter again");
        sides_[who] = Side{};
        if (who == kFirst) Start(kFirst);
    }
}

// The face of a program asked to stop, after the event the request came in: the command
// line's run loop stops the shell and its process ends, saying where it left the meter. A
// stopped update left the image incomplete, marker 136, which that line tells the user.
void FuzzRun::EndStopped(int who)
{
    Shell& shell = ShellOf(who);
    const bool updating = shell.UpdateRunning();
    shell.Stop();
    if (shell.HoldsMeter()) Fail("a stopped program holds the meter");
    for (const TimerId timer : {TimerId::Timer1, TimerId::Timer2, TimerId::Timer3})
        if (shell.TimerEnabled(timer)) Fail("a stopped program's timer runs");
    if (updating && (shell.State().LastUpdate != UpdateOutcome::Unfinished || m().Marker() != ee::kMarkerUpdating))
        Fail("a stopped update is not left unfinished with marker 136");
    sides_[who].closed = true;
    sides_[who].stopped = true;
}

void FuzzRun::Act(int action)
{
    // The second program's actions start it when it is closed, as its user would.
    if (action >= 11 && !IsOpen(kSecond)) {
        Start(kSecond);
        return;
    }
    switch (action) {
    case 0:
        PollTick(kFirst);
        break;
    case 1:
        // Running or stopped: a tick already posted when its timer stopped is dropped.
        Tick(kFirst, in_.ConsumeBool() ? TimerId::Timer3 : TimerId::Timer2);
        break;
    case 2:
        ClickB1(kFirst);
        break;
    case 3:
        RunUpdateTimers(kFirst, kTickLimit);
        break;
    case 4:
        RunUpdateTimers(kFirst, in_.ConsumeIntegralInRange<int>(1, 300));
        break;
    case 5:
        ClickOption(kFirst);
        break;
    case 6:
        if (backend_.IsPlugged(meter_handle_)) PullMeter();
        else PlugPeer();
        break;
    case 7:
        ToggleMouse();
        break;
    case 8:
        SetDocuments(static_cast<Documents>(in_.ConsumeIntegralInRange<int>(0, 2)));
        break;
    case 9:
        Event(kFirst, [&] { ShellOf(kFirst).Click(Shell::Control::Button1); });
        break;
    case 10:
        pending_notices_ += in_.ConsumeIntegralInRange<int>(1, 4);
        break;
    case 11:
        PollTick(kSecond);
        break;
    case 12:
        ClickB1(kSecond);
        break;
    case 13:
        RunUpdateTimers(kSecond, kTickLimit);
        break;
    case 14:
        RunUpdateTimers(kSecond, in_.ConsumeIntegralInRange<int>(1, 300));
        break;
    case 15:
        ClickOption(kSecond);
        break;
    default:
        CloseSecond();
        break;
    }
}

// A poll tick of a user's timer; of a stopped one it is dropped, as one already posted.
void FuzzRun::PollTick(int who)
{
    m().SetVariantSwitch(in_.ConsumeBool());
    if (hanging_ticks_ > 0 && --hanging_ticks_ == 0) m().SetHanging(false);
    if (slow_ticks_ > 0 && --slow_ticks_ == 0) peer_->SetPace(clock_, {});
    Tick(who, TimerId::Timer1);
}

// What may happen while a box or a question of `who` waits: one event, as the input says.
// The other program goes on meanwhile, as another process would.
void FuzzRun::Meanwhile(int who)
{
    if (inside_box_) return;  // a box inside a box answers OK at once
    inside_box_ = true;
    const int other = Other(who);
    switch (in_.ConsumeIntegralInRange<int>(0, 12)) {
    case 1:
        Tick(who, TimerId::Timer1);
        break;
    case 2:
        Tick(who, TimerId::Timer2);
        break;
    case 3:
        Tick(who, TimerId::Timer3);
        break;
    case 4:
        ClickB1(who);
        break;
    case 5:
        ClickOption(who);
        break;
    case 6:
        DeliverNotices();
        break;
    case 7:
        PullMeter();
        DeliverNotices();
        break;
    case 8:
        if (IsOpen(other)) Tick(other, TimerId::Timer1);
        break;
    case 9:
        if (IsOpen(other)) ClickB1(other);
        break;
    case 10:
        if (IsOpen(other)) ClickOption(other);
        break;
    case 11:
        if (IsOpen(other)) Tick(other, ShellOf(other).TimerEnabled(TimerId::Timer3) ? TimerId::Timer3 : TimerId::Timer2);
        break;
    case 12:
        // The box has no owner, so the window behind it can be closed.
        if (IsOpen(kSecond)) CloseSecond();
        break;
    default:
        break;
    }
    inside_box_ = false;
}

void FuzzRun::ClickOption(int who)
{
    static constexpr Shell::Control kBoxes[] = {Shell::Control::C1, Shell::Control::C2, Shell::Control::C3};
    const int box = in_.ConsumeIntegralInRange<int>(0, 2);
    RecordingFace& face = FaceOf(who);
    if (!face.options_enabled) return;
    face.checked[box] = !face.checked[box];
    Event(who, [&] { ShellOf(who).Click(kBoxes[box]); });
}

// B1 as the user clicks it, with what the invariants need to know about this update.
void FuzzRun::ClickB1(int who)
{
    RecordingFace& face = FaceOf(who);
    if (!face.update_enabled) return;
    CheckMarker("before an update");
    const Settings before = m().Settings();
    const Found found{m().Flash(), m().Marker(), P(who).state().ModelCode};
    const bool interrupted = m().Marker() == 136;
    const long writes_before = peer_->WritesArrived();
    const std::uint32_t generation = P(who).state().UpdateGeneration;
    Event(who, [&] { ShellOf(who).Click(Shell::Control::B1); });
    if (P(who).state().UpdateGeneration != generation + 1) return;  // not started, or a newer one inside
    sides_[who].update = Update{before, found.model};
    found_ = found;
    if (Contains(face.log, kBackupSaved) && !Contains(face.log, kBackupWithdrawn)) {
        Violations v;
        const auto files = BackupFiles(documents_ / kBackupFolderName, v);
        FailOn(v, "after the backup");
        if (std::none_of(files.begin(), files.end(), [&](const auto& f) { return f.second == BackupOf(before); }))
            Fail("a backup is claimed, but no file holds the settings read");
        claimed_.push_back(BackupOf(before));
    } else if (!interrupted && peer_->WritesArrived() != writes_before) {
        Fail("written to the meter without a saved backup");
    }
}

// The second program's user closes its window; the answer to the question is the input's.
// A request while the question waits is the same request.
void FuzzRun::CloseSecond()
{
    Side& side = sides_[kSecond];
    RecordingFace& face = FaceOf(kSecond);
    face.answer = in_.ConsumeBool();
    const bool already_asking = side.asking;
    const std::size_t questions = face.questions.size();
    bool closes = false;
    Event(kSecond, [&] { closes = ShellOf(kSecond).CloseRequested(); });
    const bool asked = face.questions.size() != questions;
    if (already_asking ? closes : closes != (!asked || face.answer))
        Fail(closes ? "closed though the user did not say so" : "not closed, though nothing was asked");
    if (!closes) return;
    if (ShellOf(kSecond).HoldsMeter()) Fail("a closed program holds the meter");
    for (const TimerId timer : {TimerId::Timer1, TimerId::Timer2, TimerId::Timer3})
        if (ShellOf(kSecond).TimerEnabled(timer)) Fail("a closed program's timer runs");
    side.closed = true;
}

// Every event of a program, with what must hold after it.
void FuzzRun::Event(int who, const std::function<void()>& event)
{
    const std::size_t lines = FaceOf(who).log.size();
    senders_.push_back(who);
    event();
    senders_.pop_back();
    const std::vector<std::string>& log = FaceOf(who).log;
    if (std::any_of(log.begin() + static_cast<std::ptrdiff_t>(std::min(lines, log.size())), log.end(),
                    [](const std::string& l) { return l.rfind(kInternalError, 0) == 0; }))
        Fail("an event ended in an internal error");
    if (Holds(kFirst) && Holds(kSecond)) Fail("both programs hold the meter");
    if (Updating(kFirst) && Updating(kSecond)) Fail("both programs update the meter at once");
    // Its face sees a stop once none of its events runs any more.
    if (stops_[who].Requested() && !sides_[who].stopped && !sides_[who].closed &&
        std::find(senders_.begin(), senders_.end(), who) == senders_.end())
        EndStopped(who);
}

// A tick as the face delivers it; the shell drops one of a stopped timer.
void FuzzRun::Tick(int who, TimerId timer)
{
    const std::vector<std::string>& log = FaceOf(who).log;
    const auto successes = std::count(log.begin(), log.end(), kSuccess);
    Event(who, [&] { ShellOf(who).Tick(timer); });
    if (std::count(log.begin(), log.end(), kSuccess) == successes) return;
    if (timer != TimerId::Timer3) Fail("success reported outside the completion");
    const std::optional<Update>& update = sides_[who].update;
    if (!update) Fail("success reported for no update");
    FailOn(CheckUpdatedMeter(m(), update->model, update->before, original_), "reported updated, but");
}

// The update's ticks of `who`; the other program's poll ticks come between, as in time.
void FuzzRun::RunUpdateTimers(int who, int ticks)
{
    for (int tick = 0; tick < ticks; ++tick) {
        if (ShellOf(who).TimerEnabled(TimerId::Timer2)) Tick(who, TimerId::Timer2);
        else if (ShellOf(who).TimerEnabled(TimerId::Timer3)) Tick(who, TimerId::Timer3);
        else return;
        DeliverNotices();
        if (sides_[who].closed) return;  // closed in a box of the update: nobody reads its log
        const std::vector<std::string>& log = FaceOf(who).log;
        const bool ended = !ShellOf(who).UpdateRunning();
        if (ended && !Contains(log, kSuccess) && !AnyStartsWith(log, "Обновление ") && !AnyEndsWith(log, " отключен"))
            Fail("the update ended without saying how");
        if ((tick + 1) % kUpdateTicksPerPoll == 0 && IsOpen(Other(who))) Tick(Other(who), TimerId::Timer1);
    }
    if (ticks == kTickLimit) Fail("the update never ends");
}

}  // namespace fuzz
