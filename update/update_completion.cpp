#include "update/update_completion.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/command.h"
#include "device/device_float.h"
#include "device/settings_memory.h"
#include "device/wire_operations.h"
#include "images/checksum_text.h"
#include "images/stored_images.h"
#include "update/update_ending.h"
#include "update/update_record.h"

namespace {

// The meter's pause between two writes of the completion.
constexpr int kCompletionWriteWaitMs = 20;

// Meters older than this lack the calibration defaults.
constexpr std::int32_t kFirstVersionWithCalibration = 117;

// The version number is characters 2, 4 and 5 of the text. A stamp cut short leaves the meter
// with a mix of the old text and the new one, and the next update decides from that mix whether
// to write the calibration defaults. With the hundreds digit written last, a meter that was at
// 1.17 or later reads 1.17 or later at every step (B2.05, B2.35, B1.35), so an
// update run again keeps its calibration.
constexpr std::array<std::size_t, ee::kVersionTextSize> kStampOrder{0, 2, 3, 4, 1};

// Coefficient i goes to CalibrationAddress(i).
constexpr std::array<double, ee::kCalibrationCount> kDefaultCalibration{
    0.913, -0.01, 0.913, -0.01, 0, 0.40577, 0.0197,
};

// Where the image set says what a complete image sums to, the meter must say the same before
// it is marked complete: an echo checks neither a block's offset nor its first byte, and a
// commit is not checked at all.
bool FlashMatchesTheImage(Context& ctx)
{
    UpdaterState& s = ctx.state;
    const std::optional<std::uint32_t>& expected =
        s.UpdateModelCode == kModelSwitchedToB ? s.WorkChecksumB : s.WorkChecksumA;
    if (!expected) return true;
    std::uint32_t reported = 0;
    if (!ReadChecksum(ctx, reported)) {
        ctx.window.LogAppend("Не удалось проверить контрольную сумму прибора");
        return false;
    }
    s.UpdateChecksum = reported;
    if (reported == *expected) return true;
    ctx.window.LogAppend("Контрольная сумма прибора " + ChecksumText(reported) + " вместо " + ChecksumText(*expected));
    return false;
}

std::vector<std::uint8_t> DefaultCalibrationBytes()
{
    std::vector<std::uint8_t> bytes;
    for (const double value : kDefaultCalibration) {
        const DeviceFloatBytes encoded = EncodeDeviceFloat(value);
        bytes.insert(bytes.end(), encoded.begin(), encoded.end());
    }
    return bytes;
}

// The meter's own calibration is gone from it now: say where it is kept, so it can be restored.
void TellCalibrationReplaced(Context& ctx)
{
    UpdaterState& s = ctx.state;
    if (!s.CalibrationBefore.empty() && s.CalibrationBefore == DefaultCalibrationBytes()) return;
    s.CalibrationReplaced = true;
    if (s.UpdateBackupFile.empty()) {
        ctx.window.LogAppend("Калибровка заменена значениями по умолчанию; прежние значения не сохранены");
        return;
    }
    ctx.window.LogAppend("Калибровка заменена значениями по умолчанию; прежние значения сохранены в");
    ctx.window.LogAppend(s.UpdateBackupFile);
}

// Every write in order, with the meter's pause between two; stops at the first failure.
bool WriteCompletion(Context& ctx)
{
    UpdaterState& s = ctx.state;
    if (s.FirmwareVersion < kFirstVersionWithCalibration) {
        for (std::size_t i = 0; i < kDefaultCalibration.size(); ++i) {
            if (!WriteEEFloat(ctx, CalibrationAddress(i), kDefaultCalibration[i])) return false;
            if (i + 1 < kDefaultCalibration.size()) ctx.clock.Sleep(kCompletionWriteWaitMs);
        }
        TellCalibrationReplaced(ctx);
    }
    const std::string_view version = VersionTextForModel(s.UpdateModelCode);
    for (std::size_t n = 0; n < kStampOrder.size(); ++n) {
        const std::size_t i = kStampOrder[n];
        const auto address = static_cast<std::uint16_t>(ee::kVersionText + i);
        if (!WriteEE(ctx, address, static_cast<std::uint8_t>(version[i]))) return false;
        if (n + 1 < kStampOrder.size()) ctx.clock.Sleep(kCompletionWriteWaitMs);
    }
    return WriteEE(ctx, ee::kImageMarker, ee::kMarkerComplete);
}

}  // namespace

std::string_view VersionTextForModel(std::uint8_t model_code)
{
    return model_code == kModel10 ? kFirmwareTextA : kFirmwareTextB;
}

void Timer3Timer(Context& ctx)
{
    ctx.window.SetTimerEnabled(TimerId::Timer3, false);
    if (ctx.state.CurrentDevice == nullptr) {
        AbortUpdateWithoutMeter(ctx);
        return;
    }
    const std::uint32_t generation = ctx.state.UpdateGeneration;
    bool checked = false;
    try {
        checked = FlashMatchesTheImage(ctx);
    } catch (const DeviceAbsent&) {
    }
    if (!checked || !WriteCompletion(ctx)) {
        EndUnfinishedUpdate(ctx, generation);
        return;
    }
    ctx.window.SetTimerEnabled(TimerId::Timer1, true);
    ctx.window.LogAppend("Процесс завершен успешно !!");
    EndUpdate(ctx, UpdateOutcome::Succeeded);
}
