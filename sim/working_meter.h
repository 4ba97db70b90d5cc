#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sim/virtual_meter.h"

// A meter in working order, as the tests, the kernel test's gadget and the demo start from.
// The defaults are what every one of them needs; the fields say what may differ.
struct WorkingMeterSetup {
    std::string version_text = "A1.35";
    std::uint8_t marker = 1;  // the image is complete
    char hardware_letter = 'A';
    VirtualMeter::OptionBytes options{};  // all zero
    // Identity byte i of each set: base + step × i.
    std::uint8_t identity_first_base = 0x10;
    std::uint8_t identity_first_step = 1;
    std::uint8_t identity_second_base = 0xA0;
    std::uint8_t identity_second_step = 1;
    // The settings below the version text: erased (0xFF) without a filler, otherwise what it
    // gives for each address, called from the lowest address up.
    std::function<std::uint8_t(std::uint16_t address)> low_settings;
    // The calibration the meter leaves the maker with; erased when false.
    bool calibrated = false;
};

// Battery raw 30000 with factor 1.0 (1.875 V, no warning), variant switch off, the flash erased.
std::shared_ptr<VirtualMeter> MakeWorkingMeter(const WorkingMeterSetup& setup = {});
