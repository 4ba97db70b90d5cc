#include "demo/working_meter.h"

namespace {

// The calibration a meter leaves the maker with, as device floats.
constexpr struct {
    std::uint16_t address;
    float value;
} kCalibration[] = {
    {768, 0.913f}, {772, -0.01f}, {776, 0.913f}, {780, -0.01f},
    {784, 0.0f},   {788, 0.40577f}, {792, 0.0197f},
};

}  // namespace

std::shared_ptr<VirtualMeter> MakeWorkingMeter(const std::string& version_text, std::uint8_t marker)
{
    auto meter = std::make_shared<VirtualMeter>();

    // Mode settings and ranges below the version text: small, varied values, not a test pattern
    // that would hide a shifted or swapped byte in the hex view.
    std::uint32_t seed = 0x2543;
    for (std::uint16_t address = 0; address < 496; ++address) {
        seed = seed * 1103515245u + 12345u;
        meter->SetSettingsByte(address, static_cast<std::uint8_t>((seed >> 16) % 100));
    }
    meter->SetVersionText(version_text);
    for (const auto& coefficient : kCalibration) meter->SetSettingsFloat(coefficient.address, coefficient.value);
    meter->SetSettingsFloat(976, 1.0f);  // battery factor
    // All three options off; the turn actions in their usual order (short, then long).
    meter->SetOptions({.auto_save = 0, .turn_swap_a = 1, .turn_swap_b = 4, .menu_swap = 0});
    meter->SetMarker(marker);

    meter->SetBatteryRaw(30000);
    meter->SetHardwareLetter('A');
    VirtualMeter::IdentityBytes first{};
    VirtualMeter::IdentityBytes second{};
    for (std::size_t i = 0; i < first.size(); ++i) {
        first[i] = static_cast<std::uint8_t>(0x3C + 7 * i);
        second[i] = static_cast<std::uint8_t>(0x91 + 3 * i);
    }
    meter->SetIdentity(VirtualMeter::IdentitySet::First, first);
    meter->SetIdentity(VirtualMeter::IdentitySet::Second, second);
    return meter;
}
