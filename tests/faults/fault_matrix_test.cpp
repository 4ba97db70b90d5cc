// The fault matrix: each kind of fault a meter, the cable, the disk or another program can
// produce, in each phase of the program's work, on the virtual meter in virtual time. The
// program runs as a face runs it: every event goes through the shell, so the timers' rules,
// the guard and the hold are under test too. Every cell checks that the log says what
// happened, that nothing that failed is reported as success, that no backup is claimed for
// bytes not read, that nothing is written without a saved backup, and that a second update
// afterwards leaves the meter right. A stop request is one of the kinds: the face is the
// command line's, which ends its process after the event it came in.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "device/command.h"
#include "device/settings_memory.h"
#include "doubles/virtual_clock.h"
#include "settings/backup_file.h"
#include "settings/history_log.h"
#include "shell/shell.h"
#include "sim/meter_ids.h"
#include "sim/sim_backend.h"
#include "tests/support/interposed_meter.h"
#include "tests/support/program.h"
#include "tests/support/update_invariants.h"

namespace fs = std::filesystem;
using namespace invariants;

namespace {

enum class Fault {
    SendFails,
    SendFailsTwice,
    SendArrivesReportedFailed,  // the meter takes the command; the host is told the send failed
    FetchFails,
    FetchFailsTwice,
    FetchFailsThrice,
    BusyToLimit,
    BusyPastLimit,
    EchoCorrupted,
    EchoAlwaysCorrupted,  // every sending of the command: the "Ошибка записи" box
    ReadBackFails,
    Unplug,
    OtherDevicePlugged,
    OtherDeviceRemoved,
    NoticeBurst,
    Hangs,  // the meter stops answering any transfer until the recovery
    // Another program tries to take the meter, then and between the events after, until it
    // gets it; it holds it for two poll ticks.
    OtherProgramTries,
    // The meter goes on answering, but each transfer takes this long, until the recovery.
    SlowAt100ms,
    SlowAt400ms,
    // The user asks the program to stop (Ctrl-C); its process ends after the event.
    StopRequested,
    // The documents folder, met by the backup.
    NoDocumentsFolder,
    DocumentsUnwritable,
    DocumentsFull,  // a file-size limit stops the write
    // Another program holds the meter when the phase's event comes, and for two poll ticks after.
    OtherProgramHolds,
};

struct FaultKind {
    Fault fault;
    const char* name;
};

constexpr FaultKind kCommandFaults[] = {
    {Fault::SendFails, "SendFails"},
    {Fault::SendFailsTwice, "SendFailsTwice"},
    {Fault::SendArrivesReportedFailed, "SendArrivesReportedFailed"},
    {Fault::FetchFails, "FetchFails"},
    {Fault::FetchFailsTwice, "FetchFailsTwice"},
    {Fault::FetchFailsThrice, "FetchFailsThrice"},
    {Fault::BusyToLimit, "BusyToLimit"},
    {Fault::BusyPastLimit, "BusyPastLimit"},
    {Fault::EchoCorrupted, "EchoCorrupted"},
    {Fault::EchoAlwaysCorrupted, "EchoAlwaysCorrupted"},
    {Fault::ReadBackFails, "ReadBackFails"},
    {Fault::Unplug, "Unplug"},
    {Fault::OtherDevicePlugged, "OtherDevicePlugged"},
    {Fault::OtherDeviceRemoved, "OtherDeviceRemoved"},
    {Fault::NoticeBurst, "NoticeBurst"},
    {Fault::Hangs, "Hangs"},
    {Fault::OtherProgramTries, "OtherProgramTries"},
    {Fault::SlowAt100ms, "SlowAt100ms"},
    {Fault::SlowAt400ms, "SlowAt400ms"},
    {Fault::StopRequested, "StopRequested"},
};

constexpr FaultKind kDocumentFaults[] = {
    {Fault::NoDocumentsFolder, "NoDocumentsFolder"},
    {Fault::DocumentsUnwritable, "DocumentsUnwritable"},
    {Fault::DocumentsFull, "DocumentsFull"},
};

constexpr FaultKind kOtherProgramHolds{Fault::OtherProgramHolds, "OtherProgramHolds"};

enum class Phase { IdlePoll, PollIdentity, OptionRefresh, OptionClick, Backup, FirstBlock, MiddleBlock, LastBlock, PageCommit, Completion };

// The command a fault lands on: the `ordinal`th one with this opcode (and settings address)
// after the phase begins.
struct Trigger {
    std::uint8_t opcode;
    int address;  // -1: any
    int ordinal;
};

// A model-10 meter on A1.16, so the completion writes the calibration defaults too:
// 28 calibration writes, 5 version text writes, the marker.
constexpr int kCompletionWrites = 7 * 4 + 5 + 1;

struct Cell {
    FaultKind kind;
    Phase phase;
    int completion_write = 0;  // Completion: which write, from 0
    bool interrupted = false;  // the meter's marker says a former update was cut short

    bool IsPoll() const { return phase == Phase::IdlePoll || phase == Phase::PollIdentity || phase == Phase::OptionRefresh; }
    bool IsUpdate() const { return !IsPoll() && phase != Phase::OptionClick; }
    bool LandsOnCommand() const { return kind.fault < Fault::NoDocumentsFolder; }
    bool Slow() const { return kind.fault == Fault::SlowAt100ms || kind.fault == Fault::SlowAt400ms; }

    Trigger TriggerOf() const
    {
        switch (phase) {
        case Phase::IdlePoll: return {21, 497, 1};       // a digit of the version text
        case Phase::PollIdentity: return {24, 0x0800, 1};  // the first identity byte
        case Phase::OptionRefresh: return {21, 973, 1};  // C2's byte
        case Phase::OptionClick: return {20, 947, 1};    // C1's byte
        case Phase::Backup: return {21, 768, 1};         // the first calibration byte
        case Phase::FirstBlock: return {23, -1, 1};
        case Phase::MiddleBlock: return {23, -1, 64 * 16 + 8};
        case Phase::LastBlock: return {23, -1, 128 * 16};
        case Phase::PageCommit: return {22, -1, 64};
        case Phase::Completion: return {20, -1, completion_write + 2};  // after the marker 136
        }
        return {0, -1, 1};
    }

    std::string Name() const
    {
        static constexpr const char* kPhases[] = {"IdlePoll", "PollIdentity", "OptionRefresh", "OptionClick", "Backup", "FirstBlock",
                                                  "MiddleBlock", "LastBlock", "PageCommit", "CompletionWrite"};
        std::string name = std::string(kind.name) + "_at_" + kPhases[static_cast<int>(phase)];
        if (phase == Phase::Completion) name += (completion_write < 10 ? "0" : "") + std::to_string(completion_write);
        if (interrupted) name += "_OnInterruptedImage";
        return name;
    }
};

std::vector<Cell> AllCells()
{
    std::vector<Cell> cells;
    for (const FaultKind& kind : kCommandFaults) {
        for (const Phase phase : {Phase::IdlePoll, Phase::PollIdentity, Phase::OptionRefresh, Phase::OptionClick, Phase::Backup,
                                  Phase::FirstBlock, Phase::MiddleBlock, Phase::LastBlock, Phase::PageCommit})
            cells.push_back({kind, phase});
        for (int write = 0; write < kCompletionWrites; ++write) cells.push_back({kind, Phase::Completion, write});
    }
    for (const FaultKind& kind : kDocumentFaults)
        for (const bool interrupted : {false, true}) cells.push_back({kind, Phase::Backup, 0, interrupted});
    // The three events that want the meter: a poll tick, a click on a box, B1.
    for (const Phase phase : {Phase::IdlePoll, Phase::OptionClick, Phase::Backup}) cells.push_back({kOtherProgramHolds, phase});
    return cells;
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) text += "  " + line + "\n";
    return text;
}

bool AnyStartsWith(const std::vector<std::string>& lines, const std::string& start)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
}

bool AnyEndsWith(const std::vector<std::string>& lines, const std::string& end)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.size() >= end.size() && l.compare(l.size() - end.size(), end.size(), end) == 0;
    });
}

constexpr UsbIds kMouse{0x046D, 0xC077};
constexpr int kTickLimit = 4 * (128 * 17) + 100;  // far more than an update with every page resent
constexpr const char* kBusy = "Прибор занят другой программой";
constexpr const char* kOtherProgram = "lm-updater-cli (pid 4242)";
constexpr const char* kInternalError = "Внутренняя ошибка";
constexpr const char* kSlow = "Прибор отвечает медленно: ";

// One cell, run on its own program and meter.
class CellRun {
public:
    explicit CellRun(const Cell& cell)
        : cell_(cell),
          documents_(fs::temp_directory_path() / ("lm-faults-" + cell.Name() + "-" + std::to_string(getpid())))
    {
        fs::remove_all(documents_);
        StartProgram();
    }
    ~CellRun()
    {
        std::error_code ignored;
        fs::remove_all(documents_, ignored);
    }
    CellRun(const CellRun&) = delete;
    CellRun& operator=(const CellRun&) = delete;

    // Violations of the invariants; the log of the first run goes to `log`.
    Violations Run(std::vector<std::string>& log)
    {
        Violations v;
        PlugPreparedMeter();
        if (cell_.kind.fault == Fault::OtherDeviceRemoved) mouse_ = PlugSilently(kMouse);
        DeliverNotices();
        shell().Tick(TimerId::Timer1);
        if (!face().update_enabled) return {"the meter is not ready before the fault: " + face().status};
        const std::string ready_status = face().status;
        ready_identity_ = state().MeterIdentity;
        original_ = m().Settings();
        const Image flash_before = m().Flash();
        const long writes_before = peer_->WritesArrived();

        Arm();
        std::optional<Settings> first_backup;  // what the first update's backup must hold, once claimed
        if (cell_.kind.fault == Fault::OtherProgramHolds) {
            MeetHeldMeter(v);
        } else {
            switch (cell_.phase) {
            case Phase::IdlePoll:
            case Phase::PollIdentity:
            case Phase::OptionRefresh:
                shell().Tick(TimerId::Timer1);
                Between();
                // A tick cut short may leave the identity without its version text, never with
                // other bytes.
                if (ready_identity_.rfind(state().MeterIdentity, 0) != 0)
                    v.push_back("the poll read the identity " + state().MeterIdentity + ", not " + ready_identity_);
                if (state().FirmwareVersion != 116)
                    v.push_back("the poll took version " + std::to_string(state().FirmwareVersion) + ", not 116");
                if (face().status != ready_status && face().status != "Подключите устройство " &&
                    face().status != "Прибор не отвечает")
                    v.push_back("the poll shows \"" + face().status + "\"");
                if (peer_->WritesArrived() != writes_before) v.push_back("the poll wrote to the meter");
                break;
            case Phase::OptionClick:
                face().checked[0] = true;  // the user ticks C1
                shell().Click(Shell::Control::C1);
                Between();
                break;
            default: {
                const Settings before = m().Settings();
                SpoilDocuments();
                RunUpdate(v);
                RestoreDocuments();
                log = face().log;
                const bool saved = Contains(log, kBackupSaved);
                const bool succeeded = Contains(log, kSuccess);
                Violations files_problems;
                const auto files = BackupFiles(documents_ / kBackupFolderName, files_problems);
                v.insert(v.end(), files_problems.begin(), files_problems.end());
                CheckNames(files, v);
                if (saved) {
                    first_backup = before;
                    const bool found = std::any_of(files.begin(), files.end(),
                                                   [&](const auto& f) { return f.second == BackupOf(before); });
                    if (!found) v.push_back("a backup is claimed, but no file holds the settings read");
                    if (!AnyContains(log, (documents_ / kBackupFolderName).string()))
                        v.push_back("the log does not name the folder the backup went to");
                } else {
                    if (!files.empty()) v.push_back("a backup file exists, though none was claimed");
                    if (!AnyContains(log, "удалось сохранить настройки прибора"))
                        v.push_back("no backup was saved, and the log does not say so");
                    if (!cell_.interrupted && peer_->WritesArrived() != writes_before)
                        v.push_back("written to the meter without a saved backup");
                }
                if (succeeded) {
                    for (const std::string& p : CheckUpdatedMeter(m(), kModel10, before, original_))
                        v.push_back("reported updated, but " + p);
                } else if (stopped_) {
                    CheckStoppedUpdate(v);
                } else if (!AnyStartsWith(log, "Обновление ") && !AnyEndsWith(log, " отключен")) {
                    v.push_back("the update ended without saying how");
                }
                for (const std::string& p : CheckMarkerHonest(m(), kModel10, flash_before)) v.push_back(p);
                CheckHistory(v);
                break;
            }
            }
        }
        if (cell_.Slow()) StaysSlow(v);
        if (!cell_.IsUpdate() || cell_.kind.fault == Fault::OtherProgramHolds) log = face().log;

        if ((cell_.LandsOnCommand() || cell_.kind.fault == Fault::OtherProgramHolds) && !fired_)
            v.push_back("the fault never landed (table error)");
        for (const std::string& p : CheckEvidence(log)) v.push_back(p);
        v.insert(v.end(), hold_problems_.begin(), hold_problems_.end());
        if (other_waiting_) v.push_back("another program never got the meter");

        if (other_holds_) OtherProgramHoldsOn(v);
        Recover(v, first_backup);
        return v;
    }

private:
    VirtualMeter& m() { return peer_->Meter(); }
    RecordingFace& face() { return program_->face; }
    const RecordingFace& face() const { return program_->face; }
    Shell& shell() { return program_->shell; }
    UpdaterState& state() { return program_->state(); }

    // A process of the program; a new one replaces one that ended.
    void StartProgram()
    {
        program_.reset();
        stop_.Withdraw();
        program_ = std::make_unique<Program>(backend, clock, documents_.string(), nullptr, &stop_);
        face().while_message_open = [this](const std::string&) { DeliverNotices(); };
        stopped_ = false;
    }

    void PlugPreparedMeter()
    {
        auto fresh = std::make_shared<VirtualMeter>();
        fresh->SetVersionText("A1.16");
        fresh->SetMarker(cell_.interrupted ? ee::kMarkerUpdating : ee::kMarkerComplete);
        fresh->SetOptions({0, 1, 4, 0});  // all three boxes clear
        fresh->SetBatteryRaw(30000);
        VirtualMeter::SettingsMemory memory = fresh->Settings();
        for (std::size_t i = 0; i < 496; ++i) memory[i] = static_cast<std::uint8_t>(i * 7 + 3);
        for (std::size_t i = kCalibration; i < kCalibrationEnd; ++i) memory[i] = static_cast<std::uint8_t>(0x3C + i);
        fresh->SetSettings(memory);
        fresh->SetSettingsFloat(976, 1.0f);
        Image old_flash;
        old_flash.fill(0x5A);
        fresh->SetFlash(old_flash);
        VirtualMeter::IdentityBytes first{};
        for (std::size_t i = 0; i < first.size(); ++i) first[i] = static_cast<std::uint8_t>(0x10 + i);
        fresh->SetIdentity(VirtualMeter::IdentitySet::First, first);
        peer_ = std::make_shared<InterposedMeter>(fresh);
        PlugPeer();
    }

    void PlugPeer()
    {
        const UsbIds ids = UsbIdsOf(MeterIds::Lm10);
        meter_handle_ = PlugSilently(ids, peer_);
    }

    // Plugs or pulls without the notice; it comes with DeliverNotices(), after the handler
    // that is running, as from the event loop.
    SimBackend::Handle PlugSilently(UsbIds ids, std::shared_ptr<VirtualHidPeer> peer = nullptr)
    {
        backend.OnNodeChange = nullptr;
        const SimBackend::Handle handle = backend.Plug(ids.vendor_id, ids.product_id, std::move(peer));
        ++pending_notices_;
        return handle;
    }
    void PullSilently(SimBackend::Handle handle)
    {
        backend.OnNodeChange = nullptr;
        backend.Unplug(handle);
        ++pending_notices_;
    }
    void DeliverNotices()
    {
        while (pending_notices_ > 0) {
            --pending_notices_;
            shell().DeviceChangeNotice();
        }
    }

    // What happens between two events of the program: the notices, a stop the face was asked
    // for, and another program's attempt to take the meter. Ours holds it through an update
    // only, so it gets it after.
    void Between()
    {
        DeliverNotices();
        if (stop_.Requested() && !stopped_) {
            // As the command line: the run loop sees it after the event, stops the shell, and
            // the process ends with one line that says where the meter was left.
            shell().Stop();
            stopped_ = true;
            if (shell().HoldsMeter()) Problem("a stopped program holds the meter");
            for (const TimerId timer : {TimerId::Timer1, TimerId::Timer2, TimerId::Timer3})
                if (shell().TimerEnabled(timer)) Problem("a stopped program's timer runs");
            if (state().LastUpdate == UpdateOutcome::Running) Problem("a stopped update still counts as running");
        }
        if (shell().HoldsMeter() && !shell().UpdateRunning()) Problem("the meter is still held after the event");
        if (!other_waiting_) return;
        if (backend.HoldFromOutside(meter_handle_, kOtherProgram)) {
            other_waiting_ = false;
            other_holds_ = true;
            if (shell().UpdateRunning()) Problem("another program took the meter between two ticks of the update");
        }
    }
    void Problem(const std::string& problem)
    {
        if (!Contains(hold_problems_, problem)) hold_problems_.push_back(problem);
    }

    void Arm()
    {
        if (!cell_.LandsOnCommand()) return;
        const Trigger trigger = cell_.TriggerOf();
        int seen = 0;
        peer_->on_command = [this, trigger, seen](const Report& command) mutable {
            InterposedMeter::Interference act;
            const int argument = command[1] << 8 | command[2];
            if (fired_ || command[report::kOpcode] != trigger.opcode || (trigger.address >= 0 && argument != trigger.address))
                return act;
            if (++seen != trigger.ordinal) return act;
            fired_ = true;
            fired_opcode_ = command[report::kOpcode];
            Land(act);
            return act;
        };
    }

    void Land(InterposedMeter::Interference& act)
    {
        FaultSchedule& faults = m().Faults();
        switch (cell_.kind.fault) {
        case Fault::SendFails: faults.Queue({.fail_send = true}); break;
        case Fault::SendFailsTwice: faults.Queue({.fail_send = true}, 2); break;
        case Fault::SendArrivesReportedFailed: faults.Queue({.lost_send_ack = true}); break;
        case Fault::FetchFails: faults.Queue({.failed_fetches = 1}); break;
        case Fault::FetchFailsTwice: faults.Queue({.failed_fetches = 2}); break;
        case Fault::FetchFailsThrice: faults.Queue({.failed_fetches = 3}); break;
        case Fault::BusyToLimit: faults.Queue({.busy_answers = 2}); break;
        case Fault::BusyPastLimit: faults.Queue({.busy_answers = 3}); break;
        case Fault::EchoCorrupted: faults.Queue({.corrupt_byte = 5}); break;
        case Fault::EchoAlwaysCorrupted: faults.Queue({.corrupt_byte = 5}, 4); break;
        case Fault::ReadBackFails: faults.Queue({.failed_later_fetches = 1}); break;
        case Fault::Unplug:
            act.drop = true;
            PullSilently(meter_handle_);
            break;
        case Fault::OtherDevicePlugged: mouse_ = PlugSilently(kMouse); break;
        case Fault::OtherDeviceRemoved: PullSilently(mouse_); break;
        case Fault::NoticeBurst: pending_notices_ += 5; break;
        case Fault::Hangs: m().SetHanging(true); break;
        case Fault::SlowAt100ms: peer_->SetPace(clock, std::chrono::milliseconds(100)); break;
        case Fault::SlowAt400ms: peer_->SetPace(clock, std::chrono::milliseconds(400)); break;
        case Fault::StopRequested: stop_.Request(); break;
        case Fault::OtherProgramTries:
            // Ours is in the middle of an event: it holds the meter.
            if (backend.HoldFromOutside(meter_handle_, kOtherProgram)) {
                Problem("another program took the meter while ours was sending");
                other_holds_ = true;
            } else {
                other_waiting_ = true;
            }
            break;
        default: break;
        }
    }

    // Another program holds the meter when the phase's event comes: nothing is sent, the event
    // says why it did nothing.
    void MeetHeldMeter(Violations& v)
    {
        if (!backend.HoldFromOutside(meter_handle_, kOtherProgram)) {
            v.push_back("the meter is still held after the poll");
            return;
        }
        fired_ = true;
        other_holds_ = true;
        const long transfers = peer_->TransfersBegun();
        switch (cell_.phase) {
        case Phase::IdlePoll:
            shell().Tick(TimerId::Timer1);
            CheckBusyShown(v);
            break;
        case Phase::OptionClick:
            face().checked[0] = true;
            shell().Click(Shell::Control::C1);
            if (face().checked[0]) v.push_back("C1 stays ticked, though nothing was written");
            if (!Contains(face().log, "Параметр не изменён: прибор занят другой программой"))
                v.push_back("the log does not say why C1 was not changed");
            break;
        default: {
            shell().Click(Shell::Control::B1);
            if (state().LastUpdate != UpdateOutcome::NotStarted || shell().UpdateRunning())
                v.push_back("an update started on a meter another program holds");
            if (!Contains(face().log, "Обновление не начато: прибор занят другой программой"))
                v.push_back("the log does not say why the update did not start");
            Violations files_problems;
            if (!BackupFiles(documents_ / kBackupFolderName, files_problems).empty())
                v.push_back("a backup was made of a meter another program holds");
            break;
        }
        }
        Between();
        if (peer_->TransfersBegun() != transfers) v.push_back("sent to a meter another program holds");
    }

    // A stopped update ends where the stop found it, as the command line's last line says:
    // before anything was written (a stop in the backup), or with an image the meter knows is
    // incomplete (marker 136); the completion, one event, is let finish.
    void CheckStoppedUpdate(Violations& v)
    {
        switch (cell_.phase) {
        case Phase::Backup:
            if (state().LastUpdate != UpdateOutcome::NotStarted) v.push_back("an update stopped in its backup started");
            break;
        case Phase::Completion: v.push_back("a stop in the completion did not let it finish"); break;
        default:
            if (state().LastUpdate != UpdateOutcome::Unfinished) v.push_back("a stopped update is not recorded unfinished");
            if (m().Marker() != ee::kMarkerUpdating)
                v.push_back("a stopped update left marker " + std::to_string(m().Marker()) + ", not 136");
            break;
        }
    }

    // A meter that stays slow: the poll goes on reading it in parts, never takes it for silent,
    // tells it once with its pace, and polls it more sparsely.
    void StaysSlow(Violations& v)
    {
        if (!shell().TimerEnabled(TimerId::Timer1)) {
            v.push_back("the poll no longer runs on a slow meter");
            return;
        }
        for (int tick = 0; tick < 2; ++tick) {
            shell().Tick(TimerId::Timer1);
            Between();
        }
        if (state().LastPoll != PollOutcome::Partial && state().LastPoll != PollOutcome::Complete)
            v.push_back("a poll of a slow meter did not read on");
        if (face().status == "Прибор не отвечает") v.push_back("a slow meter is shown not answering");
        if (std::count_if(face().log.begin(), face().log.end(),
                          [](const std::string& line) { return line.rfind(kSlow, 0) == 0; }) != 1)
            v.push_back(std::string("the log does not say once \"") + kSlow + "\"");
        std::string last_start;
        for (const std::string& call : face().timer_calls)
            if (call.rfind("start Timer1", 0) == 0) last_start = call;
        if (last_start != "start Timer1 " + std::to_string(Shell::kSlowPollInterval.count()))
            v.push_back("a slow meter is polled at \"" + last_start + "\"");
    }

    void CheckBusyShown(Violations& v)
    {
        if (state().LastPoll != PollOutcome::Busy) v.push_back("a poll tick on a held meter did not end busy");
        if (face().status != kBusy) v.push_back("a held meter shows \"" + face().status + "\"");
        if (face().update_enabled || face().options_enabled) v.push_back("B1 or the options are on for a held meter");
    }

    // The other program has the meter: ours polls it twice, sends nothing, says so once, and
    // reads the meter in full once it is free.
    void OtherProgramHoldsOn(Violations& v)
    {
        if (!shell().TimerEnabled(TimerId::Timer1)) {
            v.push_back("the poll no longer runs");
            return;
        }
        const long transfers = peer_->TransfersBegun();
        for (int tick = 0; tick < 2; ++tick) {
            shell().Tick(TimerId::Timer1);
            CheckBusyShown(v);
        }
        if (peer_->TransfersBegun() != transfers) v.push_back("a poll sent to a meter another program holds");
        const std::string told = std::string(kBusy) + ": " + kOtherProgram;
        if (std::count(face().log.begin(), face().log.end(), told) != 1) v.push_back("the log does not say once \"" + told + "\"");
        if (state().BusyHolder != kOtherProgram) v.push_back("the holder is recorded as \"" + state().BusyHolder + "\"");

        backend.ReleaseFromOutside(meter_handle_);
        other_holds_ = false;
        shell().Tick(TimerId::Timer1);
        const std::string shown =
            (m().Marker() == ee::kMarkerComplete ? "Текущая версия прошивки " : "Перезагрузите прошивку ") + m().VersionText();
        if (state().LastPoll != PollOutcome::Complete || face().status != shown || !face().update_enabled)
            v.push_back("once free, the meter is not read in full: " + face().status);
    }

    // The update is one line of the history (where the history could be written), and the line
    // claims of the meter only what it holds.
    void CheckHistory(Violations& v)
    {
        const HistoryReading reading = ReadHistory(documents_ / kBackupFolderName / kHistoryFileName);
        const bool spoiled = cell_.kind.fault == Fault::NoDocumentsFolder || cell_.kind.fault == Fault::DocumentsUnwritable ||
                             cell_.kind.fault == Fault::DocumentsFull;
        if (!spoiled && reading.records.size() != 1)
            v.push_back("the history holds " + std::to_string(reading.records.size()) + " lines, not the update's one");
        if (!reading.warnings.empty()) v.push_back("a damaged history line: " + reading.warnings.front());
        const Settings memory = m().Settings();
        const std::string version(memory.begin() + ee::kVersionText, memory.begin() + ee::kVersionText + 5);
        for (const JsonValue& r : reading.records) {
            const auto claim = [&](const char* key) -> std::optional<std::string> {
                const JsonValue* value = r.Member(key);
                if (value == nullptr || value->kind == JsonValue::Kind::Null) return std::nullopt;
                return value->text;
            };
            const bool succeeded = state().LastUpdate == UpdateOutcome::Succeeded;
            if ((claim("result") == "succeeded") != succeeded) v.push_back("the history says " + *claim("result"));
            if (const auto marker = claim("marker_after"); marker && *marker != std::to_string(m().Marker()))
                v.push_back("the history claims marker " + *marker + ", the meter holds " + std::to_string(m().Marker()));
            if (const auto text = claim("version_after"); text && *text != version)
                v.push_back("the history claims version " + *text + ", the meter holds " + version);
            if (claim("backup").value_or("") != state().UpdateBackupFile)
                v.push_back("the history names the backup " + claim("backup").value_or("null"));
        }
    }

    void SpoilDocuments()
    {
        switch (cell_.kind.fault) {
        case Fault::NoDocumentsFolder: face().documents_folder.clear(); break;
        case Fault::DocumentsUnwritable:
            fs::create_directories(documents_);
            std::ofstream(documents_ / kBackupFolderName) << "not a folder";
            break;
        case Fault::DocumentsFull: {
            // As a process would be started under a limit: the write beyond it is refused.
            std::signal(SIGXFSZ, SIG_DFL);
            getrlimit(RLIMIT_FSIZE, &saved_limit_);
            rlimit limit = saved_limit_;
            limit.rlim_cur = 1000;  // a backup is 2176 bytes
            setrlimit(RLIMIT_FSIZE, &limit);
            break;
        }
        default: break;
        }
    }
    void RestoreDocuments()
    {
        switch (cell_.kind.fault) {
        case Fault::NoDocumentsFolder: face().documents_folder = documents_.string(); break;
        case Fault::DocumentsUnwritable: fs::remove(documents_ / kBackupFolderName); break;
        case Fault::DocumentsFull: setrlimit(RLIMIT_FSIZE, &saved_limit_); break;
        default: break;
        }
    }

    // B1, then the timer ticks until no update timer runs; device notices come between
    // events, as from the event loop.
    void RunUpdate(Violations& v)
    {
        if (!face().update_enabled) {
            v.push_back("B1 is disabled when the update should start");
            return;
        }
        if (cell_.kind.fault == Fault::DocumentsFull) {
            shell().Click(Shell::Control::B1);  // the backup is the only file written
            RestoreDocuments();
        } else {
            shell().Click(Shell::Control::B1);
        }
        Between();
        for (int tick = 0;; ++tick) {
            if (tick == kTickLimit) {
                v.push_back("the update never ends");
                return;
            }
            if (shell().TimerEnabled(TimerId::Timer2)) shell().Tick(TimerId::Timer2);
            else if (shell().TimerEnabled(TimerId::Timer3)) shell().Tick(TimerId::Timer3);
            else break;
            Between();
        }
    }

    // Every backup is named after the meter it came from: its identity, whatever version
    // text it carried then.
    void CheckNames(const std::map<std::string, std::string>& files, Violations& v) const
    {
        const std::string identity = ready_identity_.substr(0, ready_identity_.size() - 5);
        for (const auto& file : files)
            if (file.first.rfind(identity, 0) != 0) v.push_back("backup " + file.first + " not named after the meter");
    }

    // The line that tells the user about the fault, where the program sees it.
    Violations CheckEvidence(const std::vector<std::string>& log) const
    {
        const std::string op = std::to_string(fired_opcode_);
        const bool verified = fired_opcode_ == 20 || fired_opcode_ == 23;
        std::vector<std::string> lines;
        switch (cell_.kind.fault) {
        case Fault::SendFails:
        case Fault::SendFailsTwice:
        case Fault::SendArrivesReportedFailed:
            // A commit is never sent again alone: its page is, whole.
            lines.push_back(fired_opcode_ == 22 ? "Сбой передачи команды 22" : "Повтор команды " + op);
            break;
        case Fault::FetchFailsTwice: lines.push_back("Сбой чтения"); break;
        case Fault::FetchFailsThrice: lines.push_back("Ошибка протокола USB " + op); break;
        case Fault::BusyPastLimit: lines.push_back("команда " + op); break;
        case Fault::EchoCorrupted:
            if (verified) lines.push_back("Сбой записи");
            break;
        case Fault::Unplug: lines.push_back("Divoda ЛМ-10 отключен"); break;
        case Fault::Hangs: lines.push_back("Прибор не отвечает"); break;
        // Told once, which StaysSlow checks: in the phase or in the ticks after it.
        case Fault::SlowAt100ms:
        case Fault::SlowAt400ms: break;
        case Fault::StopRequested:
            if (cell_.phase == Phase::Completion) lines.push_back(kSuccess);
            break;
        case Fault::OtherProgramTries:
            // Ours never let go of the meter: the update ends as if nothing happened.
            if (cell_.IsUpdate()) lines.push_back(kSuccess);
            break;
        case Fault::NoDocumentsFolder:
        case Fault::DocumentsUnwritable:
        case Fault::DocumentsFull:
            if (!cell_.interrupted) lines.push_back("Обновление не начато: не удалось сохранить настройки прибора");
            break;
        case Fault::OtherProgramHolds: lines.push_back(std::string(kBusy) + ": " + kOtherProgram); break;
        default: break;
        }
        Violations v;
        for (const std::string& line : lines)
            if (!Contains(log, line)) v.push_back("the log lacks \"" + line + "\"");
        if (cell_.kind.fault == Fault::EchoAlwaysCorrupted && verified && !Contains(face().messages, "Ошибка записи"))
            v.push_back("no \"Ошибка записи\" box");
        if (cell_.kind.fault == Fault::OtherProgramTries && AnyContains(log, kBusy))
            v.push_back("the meter was shown busy while ours held it");
        if (AnyStartsWith(log, kInternalError)) v.push_back("an event ended in an internal error");
        return v;
    }

    // Faults gone and the meter plugged in again: a second update must leave it right, and
    // every backup claimed must still be there.
    void Recover(Violations& v, const std::optional<Settings>& first_backup)
    {
        peer_->on_command = nullptr;
        m().Faults().Clear();
        m().SetHanging(false);
        peer_->SetPace(clock, {});
        if (!backend.IsPlugged(meter_handle_)) PlugPeer();
        DeliverNotices();
        // A stopped program's process has ended: the user runs it again.
        if (stopped_) StartProgram();
        backend.OnNodeChange = [this] { shell().DeviceChangeNotice(); };
        if (!shell().TimerEnabled(TimerId::Timer1)) v.push_back("the poll no longer runs");
        shell().Tick(TimerId::Timer1);
        const Settings before = m().Settings();
        RunUpdate(v);
        if (!Contains(face().log, kSuccess)) {
            v.push_back("the second update did not succeed:\n" + Joined(face().log));
            return;
        }
        if (AnyStartsWith(face().log, kInternalError)) v.push_back("the second update met an internal error");
        for (const std::string& p : CheckUpdatedMeter(m(), kModel10, before, original_))
            v.push_back("after the second update, " + p);
        Violations files_problems;
        const auto files = BackupFiles(documents_ / kBackupFolderName, files_problems);
        v.insert(v.end(), files_problems.begin(), files_problems.end());
        CheckNames(files, v);
        const auto kept = [&](const Settings& claimed) {
            return std::any_of(files.begin(), files.end(), [&](const auto& f) { return f.second == BackupOf(claimed); });
        };
        if (first_backup && !kept(*first_backup)) v.push_back("the first backup was replaced");
        if (!kept(before)) v.push_back("the second backup is missing");
        shell().Tick(TimerId::Timer1);
        if (face().status != "Текущая версия прошивки A1.35") v.push_back("after it the poll shows " + face().status);
    }

    Cell cell_;
    fs::path documents_;
    VirtualClock clock;
    SimBackend backend;
    StopRequest stop_;  // outlives the program that reads it
    std::unique_ptr<Program> program_;
    bool stopped_ = false;  // the program was stopped; its process has ended
    std::shared_ptr<InterposedMeter> peer_;
    SimBackend::Handle meter_handle_ = 0;
    Settings original_{};
    std::string ready_identity_;
    SimBackend::Handle mouse_ = 0;
    int pending_notices_ = 0;
    bool fired_ = false;
    std::uint8_t fired_opcode_ = 0;
    bool other_waiting_ = false;  // another program tries to take the meter between events
    bool other_holds_ = false;
    Violations hold_problems_;
    rlimit saved_limit_{};
};

void PrintTo(const Cell& cell, std::ostream* out) { *out << cell.Name(); }

class FaultMatrix : public ::testing::TestWithParam<Cell> {};

TEST_P(FaultMatrix, NothingLostNothingClaimed)
{
    const Cell& cell = GetParam();
    if (cell.kind.fault == Fault::DocumentsFull) {
        // A process that breaks the limit is killed unless it is ready for it: run it apart.
        EXPECT_EXIT(
            {
                std::vector<std::string> log;
                const Violations v = CellRun(cell).Run(log);
                for (const std::string& p : v) std::fprintf(stderr, "%s\n", p.c_str());
                std::fprintf(stderr, "log:\n%s", Joined(log).c_str());
                std::fflush(stderr);
                _exit(v.empty() ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
        return;
    }
    std::vector<std::string> log;
    const Violations v = CellRun(cell).Run(log);
    EXPECT_TRUE(v.empty()) << Joined(v) << "log of the first run:\n" << Joined(log);
}

INSTANTIATE_TEST_SUITE_P(Cells, FaultMatrix, ::testing::ValuesIn(AllCells()),
                         [](const ::testing::TestParamInfo<Cell>& info) { return info.param.Name(); });

}  // namespace
