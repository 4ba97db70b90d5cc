#include "connection/status_poll.h"

#include <array>
#include <string>

#include "connection/version_number.h"
#include "core/meter_names.h"
#include "core/meter_text.h"
#include "device/command.h"
#include "device/meter_identity.h"
#include "device/settings_memory.h"
#include "device/wire_operations.h"
#include "images/stored_images.h"
#include "settings/options.h"
#include "update/transmit_buffer.h"

namespace {

// Battery: at most this shows the warning.
constexpr double kLowBatteryVolts = 1.4;

void MeasureBattery(Context& ctx)
{
    UpdaterState& s = ctx.state;
    AccessRegister(ctx, reg::kBatteryPreparation);
    std::uint16_t raw = 0;
    ReadBattery(ctx, raw);
    const double factor = ReadEEFloat(ctx, ee::kBatteryFactor);
    const double volts = BatteryVolts(raw, factor);
    s.BatteryVolts = volts;
    s.BatteryLow = volts <= kLowBatteryVolts;
    if (s.BatteryLow) ctx.window.SetStatusText("Зарядите батарею");
}

// Bit set, clear, set again in three ticks switches a model-10 meter to firmware B.
void WatchSwitchGesture(Context& ctx)
{
    UpdaterState& s = ctx.state;
    if (s.ModelCode != kModel10) return;
    AccessRegister(ctx, reg::kSwitchPreparation);
    std::uint8_t value = 0;
    ReadRegister(ctx, reg::kSwitchRegister, value);
    const bool bit = (value & reg::kSwitchBit) != 0;

    if (bit && s.VariantSwitchState == 0) s.VariantSwitchState = 1;
    if (!bit && s.VariantSwitchState == 1) s.VariantSwitchState = 2;
    if (bit && s.VariantSwitchState == 2) {
        s.ModelCode = kModelSwitchedToB;
        ctx.window.SetCaption(FirmwareCaption(std::string(kFirmwareTextB), s.ModelText));
    }
}

struct VersionText {
    std::array<std::uint8_t, ee::kVersionTextSize> bytes{};
    std::string text;  // UTF-8, one character per byte
};

bool ReadVersionText(Context& ctx, VersionText& version)
{
    for (std::size_t i = 0; i < version.bytes.size(); ++i) {
        if (!ReadEE(ctx, static_cast<std::uint16_t>(ee::kVersionText + i), version.bytes[i])) return false;
    }
    for (const std::uint8_t b : version.bytes) version.text += CharFromCode(b);
    ctx.state.VersionText = version.text;
    return true;
}

// The steps that end the tick silently at the first failure.
bool ReadMeterState(Context& ctx, std::uint8_t& marker, VersionText& version)
{
    try {
        if (!ReadEE(ctx, ee::kImageMarker, marker)) return false;
        MeasureBattery(ctx);
        WatchSwitchGesture(ctx);
        // From update/: the middle of the transmit buffer follows the model this tick decided
        // (a switch to firmware B changes the image); B1Click restores all four segments again.
        PrepareMiddleSegments(ctx.state);
        return ReadMeterIdentity(ctx, ctx.state.MeterIdentity) && ReadVersionText(ctx, version);
    } catch (const DeviceAbsent&) {
        return false;
    }
}

void EndTick(Context& ctx, PollOutcome outcome)
{
    ctx.state.LastPoll = outcome;
    ++ctx.state.PollTicks;
}

// Until a meter that stopped answering answers again, it is not the meter the window was
// showing: it is read again in full first.
void ShowSilentMeter(Context& ctx)
{
    EndTick(ctx, PollOutcome::Silent);
    ctx.state.PolledDevice.reset();
    ctx.window.SetStatusText("Прибор не отвечает");
    ctx.window.SetUpdateButtonEnabled(false);
    ctx.window.SetOptionsEnabled(false);
}

// A silent meter gets one probe a tick; true when the tick may read the meter.
bool ReachSilentMeter(Context& ctx)
{
    if (!MeterSilent(ctx.state) || ProbeSilentMeter(ctx)) return true;
    ShowSilentMeter(ctx);
    return false;
}

}  // namespace

void Timer1Timer(Context& ctx)
{
    WindowPort& w = ctx.window;
    if (ctx.state.CurrentDevice == nullptr) {
        w.SetStatusText("Подключите устройство ");
        w.SetUpdateButtonEnabled(false);
        w.SetOptionsEnabled(false);
        EndTick(ctx, PollOutcome::NoMeter);
        return;
    }
    w.SetTimerEnabled(TimerId::Timer2, false);
    w.SetTimerEnabled(TimerId::Timer3, false);
    if (!ReachSilentMeter(ctx)) return;

    std::uint8_t marker = 0;
    VersionText version;
    if (!ReadMeterState(ctx, marker, version)) {
        if (MeterSilent(ctx.state))
            ShowSilentMeter(ctx);
        else
            EndTick(ctx, PollOutcome::Failed);
        return;
    }

    // Characters 2, 4 and 5: "A1.16" gives 116.
    const std::string digits{static_cast<char>(version.bytes[1]), static_cast<char>(version.bytes[3]),
                             static_cast<char>(version.bytes[4])};
    const auto number = ParseVersionNumber(digits);
    if (!number) {
        w.LogAppend("облом2");
        EndTick(ctx, PollOutcome::Failed);
        return;
    }
    ctx.state.FirmwareVersion = *number;
    ctx.state.PolledDevice = ctx.state.CurrentDevice;
    ctx.state.ImageMarker = marker;

    w.SetStatusText((marker == ee::kMarkerComplete ? "Текущая версия прошивки " : "Перезагрузите прошивку ") +
                    version.text);
    w.SetUpdateButtonEnabled(true);
    w.SetOptionsEnabled(true);
    RefreshOptions(ctx);
    EndTick(ctx, PollOutcome::Complete);
}
