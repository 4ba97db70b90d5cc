// The meter, the cable and the documents folder as the input makes them: the meter's values,
// the faults of its commands, its plugs and unplugs, the mouse beside it, the device notices.
#include "fuzz/fuzz_run.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <system_error>

#include "device/command.h"
#include "settings/backup_file.h"

namespace fs = std::filesystem;
using namespace invariants;

namespace fuzz {

namespace {

constexpr UsbIds kMouse{0x046D, 0xC077};
// How long each transfer of a meter that turned slow takes: from a little past a healthy
// meter's longest to just inside the transport's deadline, which would make it silent.
constexpr std::chrono::milliseconds kSlowPaces[] = {std::chrono::milliseconds(75), std::chrono::milliseconds(90),
                                                    std::chrono::milliseconds(150), std::chrono::milliseconds(400)};

}  // namespace

void FuzzRun::PlugMeterFromInput()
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

void FuzzRun::PlugPeer()
{
    backend_.OnNodeChange = nullptr;
    meter_handle_ = backend_.Plug(ids_.vendor_id, ids_.product_id, peer_);
    ++pending_notices_;
}

// The fault for the command arriving now, every so often as the input says.
InterposedMeter::Interference FuzzRun::FaultFor(const Report&)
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

void FuzzRun::PullMeter()
{
    if (!backend_.IsPlugged(meter_handle_)) return;
    backend_.OnNodeChange = nullptr;
    backend_.Unplug(meter_handle_);
    ++pending_notices_;
}

void FuzzRun::ToggleMouse()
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
void FuzzRun::DeliverNotices()
{
    while (pending_notices_ > 0) {
        --pending_notices_;
        for (const int who : {kFirst, kSecond})
            if (Alive(who) && !sides_[who].stopped) Event(who, [&] { ShellOf(who).DeviceChangeNotice(); });
    }
}

void FuzzRun::SetDocuments(Documents documents)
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

}  // namespace fuzz
