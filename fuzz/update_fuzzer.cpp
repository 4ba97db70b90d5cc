// The fuzz target: the input plays the meter, the cable, the disk and the users of two programs
// on one meter. It decides the meter's values (version and float bytes, registers, identity,
// options), which commands fail and how (a stalled or lost send, failed fetches, busy answers,
// a corrupted echo, a lost read-back), when the meter hangs or turns slow for a few poll ticks
// or goes away, when a user asks the program whose event runs to stop (Ctrl-C: the command
// line stops it after that event, and its user runs it anew), which events arrive inside the
// "Ошибка записи" box or the close question, and what the users do: poll ticks, option
// clicks, B1, the update's timer ticks, and in the second program a close request (and a
// start anew). Both programs run as a face drives them, every event
// through the shell, over one simulated backend in virtual time, so they exclude each other as
// two processes would. The invariants of the fault matrix are the assertions, and two more: no
// transfer reaches the meter from one program while the other holds it, and at most one of
// them has an update running. A wrong result is a finding as much as a crash.
#include <fuzzer/FuzzedDataProvider.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/stop_request.h"
#include "device/command.h"
#include "settings/backup_file.h"
#include "shell/shell.h"
#include "sim/meter_ids.h"
#include "sim/sim_backend.h"
#include "tests/support/interposed_meter.h"
#include "tests/support/program.h"
#include "tests/support/update_invariants.h"
#include "sim/virtual_clock.h"

namespace fs = std::filesystem;
using namespace invariants;

namespace {

constexpr UsbIds kMouse{0x046D, 0xC077};
constexpr const char* kInternalError = "Внутренняя ошибка";

constexpr int kMaxActions = 64;
constexpr int kTickLimit = 4 * (128 * 17) + 100;  // far more than an update with every page resent
// The other program's poll ticks once a second, the streaming every 2 ms.
constexpr int kUpdateTicksPerPoll = 500;
// How long each transfer of a meter that turned slow takes: just past a healthy meter's
// longest, up to one transfer past the whole budget.
constexpr std::chrono::milliseconds kSlowPaces[] = {kSlowTransfer + std::chrono::milliseconds(5),
                                                    std::chrono::milliseconds(100), std::chrono::milliseconds(400),
                                                    kSlowBudget + std::chrono::milliseconds(500)};

enum class Documents { Good, None, Unwritable };

// The two programs: the first runs from start to end; the second may be closed and started anew.
constexpr int kFirst = 0;
constexpr int kSecond = 1;

class FuzzRun {
public:
    explicit FuzzRun(FuzzedDataProvider& in) : in_(in), documents_(FreshFolder())
    {
        Start(kFirst);
        Start(kSecond);
    }
    FuzzRun(const FuzzRun&) = delete;
    FuzzRun& operator=(const FuzzRun&) = delete;

    void Run()
    {
        PlugMeterFromInput();
        DeliverNotices();
        for (int action = 0; action < kMaxActions && in_.remaining_bytes() > 0; ++action) {
            Act(in_.ConsumeIntegralInRange<int>(0, 16));
            DeliverNotices();
            EndClosed();
        }
        Recover();
    }

private:
    struct Update {
        Settings before;
        std::uint8_t model;
    };
    // What the meter held when the latest update began: marker 1 then goes only with its flash
    // as it was or the whole new image.
    struct Found {
        Image flash;
        std::uint8_t marker;
        std::uint8_t model;
    };
    // One program and what the invariants know of it.
    struct Side {
        std::unique_ptr<Program> program;  // none once its process has ended
        bool closed = false;  // its window closed; its process ends when its events have returned
        bool stopped = false;  // closed by a stop request: its face delivers nothing any more
        bool asking = false;  // the close question waits
        std::optional<Update> update;
    };

    // One folder for the whole process, emptied for each input.
    static fs::path FreshFolder()
    {
        static const fs::path folder = fs::temp_directory_path() / ("lm-fuzz-" + std::to_string(getpid()));
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        return folder;
    }

    static int Other(int who) { return 1 - who; }
    bool Alive(int who) const { return sides_[who].program != nullptr; }
    bool IsOpen(int who) const { return Alive(who) && !sides_[who].closed; }  // its face delivers events
    Program& P(int who) { return *sides_[who].program; }
    Shell& ShellOf(int who) { return P(who).shell; }
    RecordingFace& FaceOf(int who) { return P(who).face; }
    bool Holds(int who) { return Alive(who) && ShellOf(who).HoldsMeter(); }
    bool Updating(int who) { return Alive(who) && ShellOf(who).UpdateRunning(); }

    VirtualMeter& m() { return peer_->Meter(); }

    void Start(int who)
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
    void EndClosed()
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
    void EndStopped(int who)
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

    [[noreturn]] void Fail(const std::string& what)
    {
        std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
        for (const int who : {kFirst, kSecond}) {
            if (!Alive(who)) continue;
            std::fprintf(stderr, "log of the %s program:\n", who == kFirst ? "first" : "second");
            for (const std::string& line : FaceOf(who).log) std::fprintf(stderr, "  %s\n", line.c_str());
        }
        std::abort();
    }
    void FailOn(const Violations& v, const std::string& context)
    {
        if (!v.empty()) Fail(context + ": " + v.front() + (v.size() > 1 ? " (and more)" : ""));
    }

    void PlugMeterFromInput()
    {
        auto meter_state = std::make_shared<VirtualMeter>();
        VirtualMeter::SettingsMemory memory{};
        const std::uint8_t seed = in_.ConsumeIntegral<std::uint8_t>();
        for (std::size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<std::uint8_t>(i * seed + (i >> 4));
        meter_state->SetSettings(memory);
        // The version text either well-formed or any five bytes.
        static constexpr const char* kVersions[] = {"A1.16", "A1.17", "B1.20", "A1.35", "B1.35", "A0.99"};
        if (in_.ConsumeBool()) {
            meter_state->SetVersionText(kVersions[in_.ConsumeIntegralInRange<int>(0, 5)]);
        } else {
            for (std::uint16_t i = 0; i < 5; ++i)
                meter_state->SetSettingsByte(kVersionText + i, in_.ConsumeIntegral<std::uint8_t>());
        }
        const std::uint8_t marker = in_.ConsumeIntegral<std::uint8_t>();
        meter_state->SetMarker(marker < 128 ? 1 : marker < 224 ? 136 : marker);
        for (std::uint16_t a = kCalibration; a < kCalibrationEnd; ++a)
            meter_state->SetSettingsByte(a, in_.ConsumeIntegral<std::uint8_t>());
        for (std::uint16_t a : {std::uint16_t{976}, std::uint16_t{977}, std::uint16_t{978}, std::uint16_t{979}})
            meter_state->SetSettingsByte(a, in_.ConsumeIntegral<std::uint8_t>());  // battery factor
        for (std::uint16_t a : kOptionAddresses) meter_state->SetSettingsByte(a, in_.ConsumeIntegral<std::uint8_t>() % 6);
        meter_state->SetBatteryRaw(in_.ConsumeIntegral<std::uint16_t>());
        meter_state->SetHardwareLetter(static_cast<char>('A' + in_.ConsumeIntegralInRange<int>(0, 25)));
        VirtualMeter::IdentityBytes first{};
        VirtualMeter::IdentityBytes second{};
        const std::uint8_t identity = in_.ConsumeIntegral<std::uint8_t>();
        for (std::size_t i = 0; i < first.size(); ++i) {
            first[i] = static_cast<std::uint8_t>(identity + i);
            second[i] = static_cast<std::uint8_t>(identity * 3 + i);
        }
        meter_state->SetIdentity(VirtualMeter::IdentitySet::First, first);
        meter_state->SetIdentity(VirtualMeter::IdentitySet::Second, second);
        Image flash;
        flash.fill(in_.ConsumeIntegral<std::uint8_t>());
        meter_state->SetFlash(flash);

        static constexpr MeterIds kModels[] = {MeterIds::Lm10, MeterIds::Lm10Alt, MeterIds::Lm11};
        const MeterIds model = kModels[in_.ConsumeIntegralInRange<int>(0, 2)];
        ids_ = UsbIdsOf(model);
        peer_ = std::make_shared<InterposedMeter>(meter_state);
        peer_->on_command = [this](const Report& command) { return FaultFor(command); };
        peer_->on_transfer = [this] { CheckSender(); };
        next_fault_ = in_.ConsumeIntegralInRange<long>(0, 4000);
        original_ = m().Settings();
        found_ = {m().Flash(), m().Marker(), model == MeterIds::Lm11 ? kModel11 : kModel10};
        PlugPeer();
    }

    void PlugPeer()
    {
        backend_.OnNodeChange = nullptr;
        meter_handle_ = backend_.Plug(ids_.vendor_id, ids_.product_id, peer_);
        ++pending_notices_;
    }

    // The fault for the command arriving now, every so often as the input says.
    InterposedMeter::Interference FaultFor(const Report&)
    {
        InterposedMeter::Interference act;
        if (commands_++ != next_fault_ || in_.remaining_bytes() == 0) return act;
        next_fault_ = commands_ + in_.ConsumeIntegralInRange<long>(0, 3500);
        const std::uint8_t kind = in_.ConsumeIntegral<std::uint8_t>();
        const int amount = 1 + (kind >> 4) % 4;
        FaultSchedule& faults = m().Faults();
        switch (kind % 12) {
        case 0: faults.Queue({.fail_send = true}, std::min(amount, 2)); break;
        case 1:
            faults.Queue({.lost_send_ack = true});
            break;
        case 2: faults.Queue({.failed_fetches = std::min(amount, 3)}); break;
        case 3: faults.Queue({.busy_answers = std::min(amount, 3)}); break;
        // Only the echo is corrupted, never a result byte: a wrong value that arrives intact is
        // something no host can tell.
        case 4: faults.Queue({.corrupt_byte = 3 + static_cast<std::size_t>(kind >> 4) % 15}, amount); break;
        case 5: faults.Queue({.failed_later_fetches = 1}); break;
        case 6:
            act.drop = true;
            PullMeter();
            break;
        case 7: ToggleMouse(); break;
        case 8:
            // The meter stops answering for a few poll ticks.
            m().SetHanging(true);
            hanging_ticks_ = amount;
            break;
        case 9: pending_notices_ += amount; break;
        case 10:
            // The meter turns slow for a few poll ticks.
            peer_->SetPace(clock_, kSlowPaces[kind >> 6]);
            slow_ticks_ = amount;
            break;
        default:
            // Ctrl-C for the program whose transfer this is.
            stops_[senders_.back()].Request();
            break;
        }
        return act;
    }

    // Every transfer comes from the program whose event runs, never while the other holds the
    // meter.
    void CheckSender()
    {
        if (senders_.empty()) Fail("a transfer outside any event");
        const int sender = senders_.back();
        if (sides_[sender].closed) Fail("a closed program sent to the meter");
        if (Holds(Other(sender)))
            Fail(std::string(sender == kFirst ? "the first" : "the second") +
                 " program sent to the meter while the other held it");
    }

    void PullMeter()
    {
        if (!backend_.IsPlugged(meter_handle_)) return;
        backend_.OnNodeChange = nullptr;
        backend_.Unplug(meter_handle_);
        ++pending_notices_;
    }
    void ToggleMouse()
    {
        backend_.OnNodeChange = nullptr;
        if (mouse_ != 0 && backend_.IsPlugged(mouse_)) {
            backend_.Unplug(mouse_);
            mouse_ = 0;
        } else {
            mouse_ = backend_.Plug(kMouse.vendor_id, kMouse.product_id);
        }
        ++pending_notices_;
    }
    // Each notice goes to every program, as the system tells every process; a closed one's
    // too, while its process waits for its events to return.
    void DeliverNotices()
    {
        while (pending_notices_ > 0) {
            --pending_notices_;
            for (const int who : {kFirst, kSecond})
                if (Alive(who) && !sides_[who].stopped) Event(who, [&] { ShellOf(who).DeviceChangeNotice(); });
        }
    }

    void SetDocuments(Documents documents)
    {
        std::error_code ignored;
        fs::remove(documents_ / "blocked", ignored);
        switch (documents) {
        case Documents::Good: documents_folder_ = documents_.string(); break;
        case Documents::None: documents_folder_.clear(); break;
        case Documents::Unwritable:
            // A documents folder whose backup folder cannot be made: a file is in the way.
            fs::create_directories(documents_ / "blocked", ignored);
            std::ofstream(documents_ / "blocked" / kBackupFolderName) << "not a folder";
            documents_folder_ = (documents_ / "blocked").string();
            break;
        }
        // One user's documents folder, whichever program asks.
        for (const int who : {kFirst, kSecond})
            if (IsOpen(who)) FaceOf(who).documents_folder = documents_folder_;
    }

    void Act(int action)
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
    void PollTick(int who)
    {
        m().SetVariantSwitch(in_.ConsumeBool());
        if (hanging_ticks_ > 0 && --hanging_ticks_ == 0) m().SetHanging(false);
        if (slow_ticks_ > 0 && --slow_ticks_ == 0) peer_->SetPace(clock_, {});
        Tick(who, TimerId::Timer1);
    }

    // What may happen while a box or a question of `who` waits: one event, as the input says.
    // The other program goes on meanwhile, as another process would.
    void Meanwhile(int who)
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

    void ClickOption(int who)
    {
        static constexpr Shell::Control kBoxes[] = {Shell::Control::C1, Shell::Control::C2, Shell::Control::C3};
        const int box = in_.ConsumeIntegralInRange<int>(0, 2);
        RecordingFace& face = FaceOf(who);
        if (!face.options_enabled) return;
        face.checked[box] = !face.checked[box];
        Event(who, [&] { ShellOf(who).Click(kBoxes[box]); });
    }

    // B1 as the user clicks it, with what the invariants need to know about this update.
    void ClickB1(int who)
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
        if (Contains(face.log, kBackupSaved)) {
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
    void CloseSecond()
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
    void Event(int who, const std::function<void()>& event)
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
    void Tick(int who, TimerId timer)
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
    void RunUpdateTimers(int who, int ticks)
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

    static bool AnyStartsWith(const std::vector<std::string>& log, const std::string& start)
    {
        return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
    }
    static bool AnyEndsWith(const std::vector<std::string>& log, const std::string& end)
    {
        return std::any_of(log.begin(), log.end(), [&](const std::string& l) {
            return l.size() >= end.size() && l.compare(l.size() - end.size(), end.size(), end) == 0;
        });
    }

    // Marker 1 goes only with the whole image of the latest update or the flash it found
    // under marker 1. Checked before every update and at the end, so it holds throughout.
    void CheckMarker(const std::string& when)
    {
        if (m().Marker() != ee::kMarkerComplete || m().Flash() == ExpectedFlash(found_.model)) return;
        if (found_.marker == ee::kMarkerComplete) FailOn(CheckMarkerHonest(m(), found_.model, found_.flash), when);
        else Fail(when + ": marker 1 on a flash the update did not write whole");
    }

    // The faults gone and the meter plugged in: a last update by the first program must leave it
    // right, every backup claimed must still be there, and the second program reads the meter
    // in full after it.
    void Recover()
    {
        EndClosed();
        peer_->on_command = nullptr;
        m().Faults().Clear();
        m().SetHanging(false);
        peer_->SetPace(clock_, {});
        SetDocuments(Documents::Good);
        if (!backend_.IsPlugged(meter_handle_)) PlugPeer();
        DeliverNotices();
        for (const int who : {kFirst, kSecond})
            if (IsOpen(who)) RunUpdateTimers(who, kTickLimit);  // an update still under way ends first
        for (const int who : {kFirst, kSecond})
            if (IsOpen(who) && !ShellOf(who).TimerEnabled(TimerId::Timer1)) Fail("the poll no longer runs");
        CheckMarker("at the end");

        Tick(kFirst, TimerId::Timer1);
        if (!VersionNumberOf(m().Settings())) return;  // such a meter is never offered an update
        RecordingFace& face = FaceOf(kFirst);
        if (!face.update_enabled) Fail("a working meter is not offered the update: " + face.status);
        ClickB1(kFirst);
        if (!ShellOf(kFirst).TimerEnabled(TimerId::Timer2)) Fail("the last update did not start");
        RunUpdateTimers(kFirst, kTickLimit);
        if (!Contains(face.log, kSuccess)) Fail("the last update did not succeed");

        Violations v;
        const auto files = BackupFiles(documents_ / kBackupFolderName, v);
        FailOn(v, "at the end");
        for (const std::string& claimed : claimed_)
            if (std::none_of(files.begin(), files.end(), [&](const auto& f) { return f.second == claimed; }))
                Fail("a backup claimed earlier is gone");

        if (!IsOpen(kSecond)) return;
        Tick(kSecond, TimerId::Timer1);
        if (P(kSecond).state().LastPoll != PollOutcome::Complete || !FaceOf(kSecond).update_enabled)
            Fail("the second program does not read the meter once the update is done: " + FaceOf(kSecond).status);
    }

    FuzzedDataProvider& in_;
    fs::path documents_;
    std::string documents_folder_ = documents_.string();  // what the faces say it is
    VirtualClock clock_;
    SimBackend backend_;
    std::array<StopRequest, 2> stops_;  // each program's own; outlive the programs that read them
    std::array<Side, 2> sides_;
    std::vector<int> senders_;  // the programs whose events run now, the innermost last
    std::shared_ptr<InterposedMeter> peer_;
    SimBackend::Handle meter_handle_ = 0;
    UsbIds ids_{};
    Settings original_{};
    Found found_{};
    std::vector<std::string> claimed_;
    SimBackend::Handle mouse_ = 0;
    long commands_ = 0;
    long next_fault_ = 0;
    int pending_notices_ = 0;
    int hanging_ticks_ = 0;  // poll ticks until a hanging meter answers again
    int slow_ticks_ = 0;     // poll ticks until a slow meter answers at once again
    bool inside_box_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    FuzzRun(in).Run();
    return 0;
}
