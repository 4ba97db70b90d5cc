// The fuzz target: the input plays the meter, the cable, the disk and the user. It decides the
// meter's values (version and float bytes, registers, identity, options), which commands fail
// and how (a stalled or lost send, failed fetches, busy answers, a corrupted echo, a lost
// read-back), when the meter hangs for a few poll ticks or goes away, which events arrive inside the "Ошибка записи" box,
// and what the user does: poll ticks, option clicks, B1, the update's timer ticks. The program
// runs as a face drives it, every event through the shell, on the simulated backend in virtual
// time; the invariants of the fault matrix are the assertions, so a wrong result is a finding
// as much as a crash.
#include <fuzzer/FuzzedDataProvider.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "settings/backup_file.h"
#include "shell/shell.h"
#include "sim/meter_ids.h"
#include "sim/sim_backend.h"
#include "tests/support/interposed_meter.h"
#include "tests/support/program.h"
#include "tests/support/update_invariants.h"
#include "tests/support/virtual_clock.h"

namespace fs = std::filesystem;
using namespace invariants;

namespace {

constexpr UsbIds kMouse{0x046D, 0xC077};
constexpr const char* kInternalError = "Внутренняя ошибка";

constexpr int kMaxActions = 48;
constexpr int kTickLimit = 4 * (128 * 17) + 100;  // far more than an update with every page resent

enum class Documents { Good, None, Unwritable };

class FuzzRun {
public:
    explicit FuzzRun(FuzzedDataProvider& in) : in_(in), documents_(FreshFolder()), program_(backend, clock, documents_.string())
    {
        face.while_message_open = [this](const std::string&) { InsideBox(); };
    }
    FuzzRun(const FuzzRun&) = delete;
    FuzzRun& operator=(const FuzzRun&) = delete;

    void Run()
    {
        PlugMeterFromInput();
        DeliverNotices();
        for (int action = 0; action < kMaxActions && in_.remaining_bytes() > 0; ++action) {
            Act(in_.ConsumeIntegralInRange<int>(0, 10));
            DeliverNotices();
        }
        Recover();
    }

private:
    // One folder for the whole process, emptied for each input.
    static fs::path FreshFolder()
    {
        static const fs::path folder = fs::temp_directory_path() / ("lm-fuzz-" + std::to_string(getpid()));
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        return folder;
    }

    VirtualMeter& m() { return peer_->Meter(); }
    UpdaterState& state() { return program_.state(); }

    [[noreturn]] void Fail(const std::string& what)
    {
        std::fprintf(stderr, "invariant broken: %s\nlog:\n", what.c_str());
        for (const std::string& line : face.log) std::fprintf(stderr, "  %s\n", line.c_str());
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
        ids_ = UsbIdsOf(kModels[in_.ConsumeIntegralInRange<int>(0, 2)]);
        peer_ = std::make_shared<InterposedMeter>(meter_state);
        peer_->on_command = [this](const Report& command) { return FaultFor(command); };
        next_fault_ = in_.ConsumeIntegralInRange<long>(0, 4000);
        original_ = m().Settings();
        original_flash_ = m().Flash();
        PlugPeer();
    }

    void PlugPeer()
    {
        backend.OnNodeChange = nullptr;
        meter_handle = backend.Plug(ids_.vendor_id, ids_.product_id, peer_);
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
        switch (kind % 10) {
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
        default: pending_notices_ += amount; break;
        }
        return act;
    }

    void PullMeter()
    {
        if (!backend.IsPlugged(meter_handle)) return;
        backend.OnNodeChange = nullptr;
        backend.Unplug(meter_handle);
        ++pending_notices_;
    }
    void ToggleMouse()
    {
        backend.OnNodeChange = nullptr;
        if (mouse_ != 0 && backend.IsPlugged(mouse_)) {
            backend.Unplug(mouse_);
            mouse_ = 0;
        } else {
            mouse_ = backend.Plug(kMouse.vendor_id, kMouse.product_id);
        }
        ++pending_notices_;
    }
    void DeliverNotices()
    {
        while (pending_notices_ > 0) {
            --pending_notices_;
            Event([&] { shell.DeviceChangeNotice(); });
        }
    }

    void SetDocuments(Documents documents)
    {
        std::error_code ignored;
        fs::remove(documents_ / "blocked", ignored);
        switch (documents) {
        case Documents::Good: face.documents_folder = documents_.string(); break;
        case Documents::None: face.documents_folder.clear(); break;
        case Documents::Unwritable:
            // A documents folder whose backup folder cannot be made: a file is in the way.
            fs::create_directories(documents_ / "blocked", ignored);
            std::ofstream(documents_ / "blocked" / kBackupFolderName) << "not a folder";
            face.documents_folder = (documents_ / "blocked").string();
            break;
        }
    }

    void Act(int action)
    {
        switch (action) {
        case 0:
        case 1:
            if (shell.TimerEnabled(TimerId::Timer1)) {
                m().SetVariantSwitch(in_.ConsumeBool());
                if (hanging_ticks_ > 0 && --hanging_ticks_ == 0) m().SetHanging(false);
            }
            Tick(TimerId::Timer1);  // a tick of a stopped timer, as one already posted
            break;
        case 2:
            ClickB1();
            break;
        case 3:
            RunUpdateTimers(kTickLimit);
            break;
        case 4:
            RunUpdateTimers(in_.ConsumeIntegralInRange<int>(1, 300));
            break;
        case 5:
            ClickOption();
            break;
        case 6:
            if (backend.IsPlugged(meter_handle)) PullMeter();
            else PlugPeer();
            break;
        case 7:
            ToggleMouse();
            break;
        case 8:
            SetDocuments(static_cast<Documents>(in_.ConsumeIntegralInRange<int>(0, 2)));
            break;
        case 9:
            Event([&] { shell.Click(Shell::Control::Button1); });
            break;
        default:
            pending_notices_ += in_.ConsumeIntegralInRange<int>(1, 4);
            break;
        }
    }

    // What may happen while the box waits for OK: one event, as the input says.
    void InsideBox()
    {
        if (inside_box_) return;  // a box inside a box answers OK at once
        inside_box_ = true;
        switch (in_.ConsumeIntegralInRange<int>(0, 7)) {
        case 1:
            Tick(TimerId::Timer1);
            break;
        case 2:
            Tick(TimerId::Timer2);
            break;
        case 3:
            Tick(TimerId::Timer3);
            break;
        case 4:
            ClickB1();
            break;
        case 5:
            ClickOption();
            break;
        case 6:
            DeliverNotices();
            break;
        case 7:
            PullMeter();
            DeliverNotices();
            break;
        default:
            break;
        }
        inside_box_ = false;
    }

    void ClickOption()
    {
        static constexpr Shell::Control kBoxes[] = {Shell::Control::C1, Shell::Control::C2, Shell::Control::C3};
        const int box = in_.ConsumeIntegralInRange<int>(0, 2);
        if (!face.options_enabled) return;
        face.checked[box] = !face.checked[box];
        Event([&] { shell.Click(kBoxes[box]); });
    }

    // B1 as the user clicks it, with what the invariants need to know about this update.
    void ClickB1()
    {
        if (!face.update_enabled) return;
        const Settings before = m().Settings();
        const bool interrupted = m().Marker() == 136;
        const long writes_before = peer_->WritesArrived();
        const std::uint32_t generation = state().UpdateGeneration;
        const std::uint8_t model = state().ModelCode;
        Event([&] { shell.Click(Shell::Control::B1); });
        if (state().UpdateGeneration != generation + 1) return;  // not started, or a newer one inside
        update_ = Update{before, model};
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

    // Every event, with what must hold after it.
    void Event(const std::function<void()>& event)
    {
        event();
        if (AnyLineStarts(kInternalError)) Fail("an event ended in an internal error");
    }

    // A tick as the face delivers it; the shell drops one of a stopped timer.
    void Tick(TimerId timer)
    {
        const auto successes = std::count(face.log.begin(), face.log.end(), kSuccess);
        Event([&] { shell.Tick(timer); });
        if (std::count(face.log.begin(), face.log.end(), kSuccess) == successes) return;
        if (timer != TimerId::Timer3) Fail("success reported outside the completion");
        if (!update_) Fail("success reported for no update");
        FailOn(CheckUpdatedMeter(m(), update_->model, update_->before, original_), "reported updated, but");
    }

    void RunUpdateTimers(int ticks)
    {
        for (int tick = 0; tick < ticks; ++tick) {
            if (shell.TimerEnabled(TimerId::Timer2)) Tick(TimerId::Timer2);
            else if (shell.TimerEnabled(TimerId::Timer3)) Tick(TimerId::Timer3);
            else return;
            DeliverNotices();
            const bool ended = !shell.UpdateRunning();
            if (ended && !Contains(face.log, kSuccess) && !AnyLineStarts("Обновление ") && !AnyLineEnds(" отключен"))
                Fail("the update ended without saying how");
        }
        if (ticks == kTickLimit) Fail("the update never ends");
    }

    bool AnyLineStarts(const std::string& start) const
    {
        return std::any_of(face.log.begin(), face.log.end(),
                           [&](const std::string& l) { return l.rfind(start, 0) == 0; });
    }
    bool AnyLineEnds(const std::string& end) const
    {
        return std::any_of(face.log.begin(), face.log.end(), [&](const std::string& l) {
            return l.size() >= end.size() && l.compare(l.size() - end.size(), end.size(), end) == 0;
        });
    }

    // The faults gone and the meter plugged in: a last update must leave it right, and every
    // backup claimed must still be there.
    void Recover()
    {
        peer_->on_command = nullptr;
        m().Faults().Clear();
        m().SetHanging(false);
        SetDocuments(Documents::Good);
        if (!backend.IsPlugged(meter_handle)) PlugPeer();
        DeliverNotices();
        RunUpdateTimers(kTickLimit);  // an update still under way ends first
        if (!shell.TimerEnabled(TimerId::Timer1)) Fail("the poll no longer runs");
        FailOn(CheckMarkerHonest(m(), update_ ? update_->model : state().ModelCode, original_flash_), "");

        Tick(TimerId::Timer1);
        if (!VersionNumberOf(m().Settings())) return;  // such a meter is never offered an update
        if (!face.update_enabled) Fail("a working meter is not offered the update: " + face.status);
        ClickB1();
        if (!shell.TimerEnabled(TimerId::Timer2)) Fail("the last update did not start");
        RunUpdateTimers(kTickLimit);
        if (!Contains(face.log, kSuccess)) Fail("the last update did not succeed");

        Violations v;
        const auto files = BackupFiles(documents_ / kBackupFolderName, v);
        FailOn(v, "at the end");
        for (const std::string& claimed : claimed_)
            if (std::none_of(files.begin(), files.end(), [&](const auto& f) { return f.second == claimed; }))
                Fail("a backup claimed earlier is gone");
    }

    struct Update {
        Settings before;
        std::uint8_t model;
    };

    FuzzedDataProvider& in_;
    fs::path documents_;
    VirtualClock clock;
    SimBackend backend;
    Program program_;
    RecordingFace& face = program_.face;
    Shell& shell = program_.shell;
    std::shared_ptr<InterposedMeter> peer_;
    SimBackend::Handle meter_handle = 0;
    UsbIds ids_{};
    Settings original_{};
    Image original_flash_{};
    std::optional<Update> update_;
    std::vector<std::string> claimed_;
    SimBackend::Handle mouse_ = 0;
    long commands_ = 0;
    long next_fault_ = 0;
    int pending_notices_ = 0;
    int hanging_ticks_ = 0;  // poll ticks until a hanging meter answers again
    bool inside_box_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    FuzzRun(in).Run();
    return 0;
}
