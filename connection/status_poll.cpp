#include "connection/status_poll.h"

#include <array>
#include <chrono>
#include <string>
#include <utility>

#include "connection/version_number.h"
#include "core/meter_names.h"
#include "core/meter_text.h"
#include "device/command.h"
#include "device/device_float.h"
#include "device/meter_identity.h"
#include "device/settings_memory.h"
#include "device/wire_operations.h"
#include "images/stored_images.h"
#include "settings/options.h"
#include "update/transmit_buffer.h"

namespace {

// Battery: at most this shows the warning.
constexpr double kLowBatteryVolts = 1.4;

constexpr int kTransfersPerCommand = 3;  // a send, a status fetch, mostly a read-back

void ShowBattery(Context& ctx, std::uint16_t raw, const DeviceFloatBytes& factor)
{
    UpdaterState& s = ctx.state;
    const double volts = BatteryVolts(raw, DecodeDeviceFloat(factor));
    s.BatteryVolts = volts;
    s.BatteryLow = volts <= kLowBatteryVolts;
    if (s.BatteryLow) ctx.window.SetStatusText("Зарядите батарею");
}

// Bit set, clear, set again in three readings switches a model-10 meter to firmware B.
void WatchSwitchGesture(Context& ctx)
{
    UpdaterState& s = ctx.state;
    if (s.ModelCode != kModel10) return;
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

// One step of a reading: about one command, so that a slow meter's tick can stop between
// any two. False ends the tick early, as a failed reading.
struct Step {
    int commands;  // for the budget: what the step costs
    bool (*run)(Context&, PollProgress&);
};

bool ReadFactorByte(Context& ctx, PollProgress& p, std::uint16_t i)
{
    ReadEE(ctx, static_cast<std::uint16_t>(ee::kBatteryFactor + i), p.battery_factor[i]);
    return true;
}

bool ReadVersionByte(Context& ctx, PollProgress& p, std::size_t i)
{
    return ReadEE(ctx, static_cast<std::uint16_t>(ee::kVersionText + i), p.version[i]);
}

template <std::size_t Part>
bool ReadIdentity(Context& ctx, PollProgress& p)
{
    if (Part == 0) p.identity.clear();
    if (!ReadIdentityPart(ctx, Part, p.identity)) return false;
    // The identity is replaced only by a complete one.
    if (Part + 1 == kIdentityParts) ctx.state.MeterIdentity = p.identity;
    return true;
}

template <std::size_t... Parts>
constexpr std::array<Step, sizeof...(Parts)> IdentitySteps(std::index_sequence<Parts...>)
{
    return {Step{1, &ReadIdentity<Parts>}...};
}

// Characters 2, 4 and 5 of the version text: "A1.16" gives 116. A text that is no number
// ends the reading before the options are read.
bool TakeVersion(Context& ctx, PollProgress& p)
{
    std::string text;
    for (const std::uint8_t b : p.version) text += CharFromCode(b);
    ctx.state.VersionText = text;
    const std::string digits{static_cast<char>(p.version[1]), static_cast<char>(p.version[3]),
                             static_cast<char>(p.version[4])};
    const auto number = ParseVersionNumber(digits);
    if (!number) {
        ctx.window.LogAppend("облом2");
        return false;
    }
    ctx.state.FirmwareVersion = *number;
    return true;
}

// A failed read shows whatever the read before it left, as RefreshOptions does.
bool ReadOptionByte(Context& ctx, PollProgress& p, std::size_t i)
{
    if (i > 0) p.options[i] = p.options[i - 1];
    ReadEE(ctx, kOptionAddresses[i], p.options[i]);
    return true;
}

bool ShowReading(Context& ctx, PollProgress& p)
{
    UpdaterState& s = ctx.state;
    WindowPort& w = ctx.window;
    s.PolledDevice = s.CurrentDevice;
    s.ImageMarker = p.marker;

    w.SetStatusText((p.marker == ee::kMarkerComplete ? "Текущая версия прошивки " : "Перезагрузите прошивку ") +
                    s.VersionText);
    w.SetUpdateButtonEnabled(true);
    w.SetOptionsEnabled(true);
    ShowOptions(ctx, p.options);
    return true;
}

constexpr std::array<Step, 9> kStepsBeforeIdentity{{
    {1, [](Context& ctx, PollProgress& p) { return ReadEE(ctx, ee::kImageMarker, p.marker); }},
    {1, [](Context& ctx, PollProgress&) { AccessRegister(ctx, reg::kBatteryPreparation); return true; }},
    {1, [](Context& ctx, PollProgress& p) {
         p.battery_raw = 0;
         ReadBattery(ctx, p.battery_raw);
         return true;
     }},
    {1, [](Context& ctx, PollProgress& p) { return ReadFactorByte(ctx, p, 0); }},
    {1, [](Context& ctx, PollProgress& p) { return ReadFactorByte(ctx, p, 1); }},
    {1, [](Context& ctx, PollProgress& p) { return ReadFactorByte(ctx, p, 2); }},
    {1, [](Context& ctx, PollProgress& p) {
         ReadFactorByte(ctx, p, 3);
         ShowBattery(ctx, p.battery_raw, p.battery_factor);
         return true;
     }},
    {1, [](Context& ctx, PollProgress&) {
         if (ctx.state.ModelCode == kModel10) AccessRegister(ctx, reg::kSwitchPreparation);
         return true;
     }},
    {1, [](Context& ctx, PollProgress&) {
         WatchSwitchGesture(ctx);
         // From update/: the middle of the transmit buffer follows the model this reading
         // decided (a switch to firmware B changes the image); B1Click restores all four again.
         PrepareMiddleSegments(ctx.state);
         return true;
     }},
}};

constexpr std::array<Step, ee::kVersionTextSize + 4> kStepsAfterIdentity{{
    {1, [](Context& ctx, PollProgress& p) { return ReadVersionByte(ctx, p, 0); }},
    {1, [](Context& ctx, PollProgress& p) { return ReadVersionByte(ctx, p, 1); }},
    {1, [](Context& ctx, PollProgress& p) { return ReadVersionByte(ctx, p, 2); }},
    {1, [](Context& ctx, PollProgress& p) { return ReadVersionByte(ctx, p, 3); }},
    {1, [](Context& ctx, PollProgress& p) { return ReadVersionByte(ctx, p, 4) && TakeVersion(ctx, p); }},
    {1, [](Context& ctx, PollProgress& p) { return ReadOptionByte(ctx, p, 0); }},
    {1, [](Context& ctx, PollProgress& p) { return ReadOptionByte(ctx, p, 1); }},
    {1, [](Context& ctx, PollProgress& p) { return ReadOptionByte(ctx, p, 2); }},
    {0, &ShowReading},
}};

constexpr auto kIdentitySteps = IdentitySteps(std::make_index_sequence<kIdentityParts>());
constexpr std::size_t kSteps = kStepsBeforeIdentity.size() + kIdentitySteps.size() + kStepsAfterIdentity.size();

const Step& StepAt(std::size_t i)
{
    if (i < kStepsBeforeIdentity.size()) return kStepsBeforeIdentity[i];
    i -= kStepsBeforeIdentity.size();
    if (i < kIdentitySteps.size()) return kIdentitySteps[i];
    return kStepsAfterIdentity[i - kIdentitySteps.size()];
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

// What the meter has cost this tick so far.
class TickTransfers {
public:
    explicit TickTransfers(const UpdaterState& s) : time_(s.TransferTime), count_(s.TransferCount) {}
    std::chrono::microseconds Time(const UpdaterState& s) const { return s.TransferTime - time_; }
    std::uint64_t Count(const UpdaterState& s) const { return s.TransferCount - count_; }

    // Whether a step of `commands` would take the tick past its budget, at the pace seen so
    // far. The first step always runs, so that every tick gets on with the reading.
    bool WouldOverrun(const UpdaterState& s, int commands) const
    {
        const std::uint64_t count = Count(s);
        if (count == 0) return false;
        const std::chrono::microseconds per_transfer = Time(s) / static_cast<long long>(count);
        return Time(s) + per_transfer * (kTransfersPerCommand * commands) > kPollBudget;
    }

private:
    std::chrono::microseconds time_;
    std::uint64_t count_;
};

// A tick that stopped at its budget: the reading goes on next tick. Told once per meter,
// with the pace, so that an owner can report it; shown while the meter was not read yet.
void ShowSlowMeter(Context& ctx, const TickTransfers& spent)
{
    UpdaterState& s = ctx.state;
    if (s.SlowDevice.lock() != s.CurrentDevice) {
        s.SlowDevice = s.CurrentDevice;
        const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 spent.Time(s) / static_cast<long long>(spent.Count(s)))
                                 .count();
        ctx.window.LogAppend("Прибор отвечает медленно: " + std::to_string(ms) + " мс на обмен");
    }
    if (s.PolledDevice.lock() != s.CurrentDevice) ctx.window.SetStatusText("Прибор отвечает медленно, идёт чтение");
    EndTick(ctx, PollOutcome::Partial);
}

}  // namespace

void Timer1Timer(Context& ctx)
{
    UpdaterState& s = ctx.state;
    WindowPort& w = ctx.window;
    if (s.CurrentDevice == nullptr) {
        w.SetStatusText("Подключите устройство ");
        w.SetUpdateButtonEnabled(false);
        w.SetOptionsEnabled(false);
        s.Reading = {};
        EndTick(ctx, PollOutcome::NoMeter);
        return;
    }
    w.SetTimerEnabled(TimerId::Timer2, false);
    w.SetTimerEnabled(TimerId::Timer3, false);
    if (!ReachSilentMeter(ctx)) {
        s.Reading = {};
        return;
    }

    PollProgress& p = s.Reading;
    if (p.device.lock() != s.CurrentDevice || p.update_generation != s.UpdateGeneration) p = {};
    p.device = s.CurrentDevice;
    p.update_generation = s.UpdateGeneration;
    const bool whole = p.step == 0;  // this tick began the reading
    const TickTransfers spent(s);

    for (; p.step < kSteps; ++p.step) {
        const Step& step = StepAt(p.step);
        if (spent.WouldOverrun(s, step.commands)) {
            ShowSlowMeter(ctx, spent);
            return;
        }
        bool ok = false;
        try {
            ok = step.run(ctx, p);
        } catch (const DeviceAbsent&) {
        }
        if (!ok) {
            s.Reading = {};
            if (MeterSilent(s))
                ShowSilentMeter(ctx);
            else
                EndTick(ctx, PollOutcome::Failed);
            return;
        }
    }
    s.Reading = {};
    // Read whole within one tick's budget: no longer slow.
    if (whole) s.SlowDevice.reset();
    EndTick(ctx, PollOutcome::Complete);
}
