#include "connection/status_poll.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "connection/version_number.h"
#include "core/meter_names.h"
#include "core/meter_text.h"
#include "device/command.h"
#include "device/settings_memory.h"
#include "settings/options.h"
#include "update/transmit_buffer.h"

namespace {

// Register queries of the poll (opcode, argument).
constexpr std::uint16_t kBatteryPreparation = 0x1118;
constexpr std::uint16_t kSwitchPreparation = 0x7318;
constexpr std::uint16_t kSwitchRegister = 0x0668;
constexpr std::uint8_t kSwitchBit = 0x08;
constexpr std::uint16_t kHardwareLetter = 0x0093;
constexpr std::array<std::uint8_t, 11> kIdentitySet1{8, 9, 10, 11, 12, 13, 16, 18, 19, 20, 21};
constexpr std::array<std::uint8_t, 5> kIdentitySet2{0, 1, 2, 4, 5};

// Battery: raw × factor / 16000 volts; at most this shows the warning.
constexpr double kBatteryDivisor = 16000.0;
constexpr double kLowBatteryVolts = 1.4;
constexpr std::array<std::uint8_t, 3> kBatteryArguments{0x20, 0x01, 0x02};

std::string Hex2(std::uint8_t value)
{
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value);
    return text;
}

void MeasureBattery(Context& ctx)
{
    UpdaterState& s = ctx.state;
    std::uint8_t unused = 0;
    ReadReg(ctx, opcode::kRegisterAccess, kBatteryPreparation, unused);

    std::copy(kBatteryArguments.begin(), kBatteryArguments.end(), s.OutReport.begin() + report::kArgHigh);
    SendCommand(ctx, opcode::kBattery, false);
    // Not checked: after a failed fetch the raw value is what was sent (0x2001).
    FetchReport(ctx, s.OutReport);
    const unsigned raw = s.OutReport[report::kResult] * 256u + s.OutReport[report::kResult + 1];

    const double factor = ReadEEFloat(ctx, ee::kBatteryFactor);
    const double volts = raw * factor / kBatteryDivisor;
    if (volts <= kLowBatteryVolts) ctx.window.SetStatusText("Зарядите батарею");
}

// Bit set, clear, set again in three ticks switches a model-10 meter to firmware B.
void WatchSwitchGesture(Context& ctx)
{
    UpdaterState& s = ctx.state;
    if (s.ModelCode != kModel10) return;
    std::uint8_t value = 0;
    ReadReg(ctx, opcode::kRegisterAccess, kSwitchPreparation, value);
    value = 0;
    ReadReg(ctx, opcode::kReadRegister, kSwitchRegister, value);
    const bool bit = (value & kSwitchBit) != 0;

    if (bit && s.VariantSwitchState == 0) s.VariantSwitchState = 1;
    if (!bit && s.VariantSwitchState == 1) s.VariantSwitchState = 2;
    if (bit && s.VariantSwitchState == 2) {
        s.ModelCode = kModelSwitchedToB;
        ctx.window.SetCaption(FirmwareCaption("B1.35", s.ModelText));
    }
}

bool ReadIdentity(Context& ctx)
{
    std::uint8_t value = 0;
    if (!ReadReg(ctx, opcode::kReadRegister, kHardwareLetter, value)) return false;
    std::string identity = CharFromCode(value + 65u);
    for (const std::uint8_t index : kIdentitySet1) {
        if (!ReadReg(ctx, opcode::kReadIdentity1, static_cast<std::uint16_t>(index << 8), value)) return false;
        identity += Hex2(value);
    }
    for (const std::uint8_t index : kIdentitySet2) {
        if (!ReadReg(ctx, opcode::kReadIdentity2, static_cast<std::uint16_t>(index << 8), value)) return false;
        identity += Hex2(value);
    }
    ctx.state.DeviceIdentity = identity;
    return true;
}

struct VersionText {
    std::array<std::uint8_t, 5> bytes{};
    std::string text;  // UTF-8, one character per byte
};

bool ReadVersionText(Context& ctx, VersionText& version)
{
    for (std::size_t i = 0; i < version.bytes.size(); ++i) {
        if (!ReadEE(ctx, static_cast<std::uint16_t>(ee::kVersionText + i), version.bytes[i])) return false;
    }
    for (const std::uint8_t b : version.bytes) version.text += CharFromCode(b);
    ctx.state.DeviceIdentity += version.text;
    return true;
}

// The steps that end the tick silently at the first failure.
bool ReadMeterState(Context& ctx, std::uint8_t& marker, VersionText& version)
{
    try {
        if (!ReadEE(ctx, ee::kImageMarker, marker)) return false;
        MeasureBattery(ctx);
        WatchSwitchGesture(ctx);
        PrepareMiddleSegments(ctx.state);
        return ReadIdentity(ctx) && ReadVersionText(ctx, version);
    } catch (...) {
        return false;
    }
}

}  // namespace

void Timer1Timer(Context& ctx)
{
    WindowPort& w = ctx.window;
    if (ctx.state.CurrentDevice == nullptr) {
        w.SetStatusText("Подключите устройство ");
        w.SetUpdateButtonEnabled(false);
        w.SetOptionsEnabled(false);
        return;
    }
    w.SetTimerEnabled(TimerId::Timer2, false);
    w.SetTimerEnabled(TimerId::Timer3, false);

    std::uint8_t marker = 0;
    VersionText version;
    if (!ReadMeterState(ctx, marker, version)) return;

    // Characters 2, 4 and 5: "A1.35" gives 135.
    const std::string digits{static_cast<char>(version.bytes[1]), static_cast<char>(version.bytes[3]),
                             static_cast<char>(version.bytes[4])};
    const auto number = ParseVersionNumber(digits);
    if (!number) {
        w.LogAppend("облом2");
        return;
    }
    ctx.state.FirmwareVersion = *number;

    w.SetStatusText((marker == ee::kMarkerComplete ? "Текущая версия прошивки " : "Перезагрузите прошивку ") +
                    version.text);
    w.SetUpdateButtonEnabled(true);
    w.SetOptionsEnabled(true);
    RefreshOptions(ctx);
}
