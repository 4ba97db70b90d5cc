/*
 * Builds a simulated meter by writing a setup into a new one, whose settings memory and flash
 * start as 0xFF, so whatever is not written here reads as erased. The settings writes go to
 * separate addresses, so none overwrites another.
 */
#include "sim/working_meter.h"

namespace {

// Where the firmware keeps its numbers (the meter's copy, as in virtual_meter.cpp).
constexpr std::uint16_t kCalibrationAddress = 768;  // seven floats
constexpr std::uint16_t kBatteryFactorAddress = 976;

constexpr float kMakersCalibration[] = {0.913f, -0.01f, 0.913f, -0.01f, 0.0f, 0.40577f, 0.0197f};

constexpr std::uint16_t kBatteryRaw = 30000;
constexpr float kBatteryFactor = 1.0f;

// The sum is cut to its low eight bits, so a long run wraps: base 0xF0 with step 1 gives 0xFF at
// byte 15 and 0x00 at byte 16.
VirtualMeter::IdentityBytes CountingBytes(std::uint8_t base, std::uint8_t step)
{
    VirtualMeter::IdentityBytes bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(base + step * i);
    return bytes;
}

}  // namespace

std::shared_ptr<VirtualMeter> MakeWorkingMeter(const WorkingMeterSetup& setup)
{
    auto meter = std::make_shared<VirtualMeter>();
    // An empty std::function tests false, and calling it would throw.
    if (setup.low_settings) {
        for (std::uint16_t address = 0; address < VirtualMeter::kVersionTextAddress; ++address)
            meter->SetSettingsByte(address, setup.low_settings(address));
    }
    meter->SetVersionText(setup.version_text);
    if (setup.calibrated) {
        // Four bytes per float: the seventh starts at 768 + 4 × 6 = 792 and ends at 795.
        for (std::size_t i = 0; i < std::size(kMakersCalibration); ++i)
            meter->SetSettingsFloat(static_cast<std::uint16_t>(kCalibrationAddress + 4 * i), kMakersCalibration[i]);
    }
    meter->SetSettingsFloat(kBatteryFactorAddress, kBatteryFactor);
    meter->SetOptions(setup.options);
    meter->SetMarker(setup.marker);

    meter->SetBatteryRaw(kBatteryRaw);
    meter->SetHardwareLetter(setup.hardware_letter);
    meter->SetIdentity(VirtualMeter::IdentitySet::First,
                       CountingBytes(setup.identity_first_base, setup.identity_first_step));
    meter->SetIdentity(VirtualMeter::IdentitySet::Second,
                       CountingBytes(setup.identity_second_base, setup.identity_second_step));
    return meter;
}
