#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sim/virtual_meter.h"

// A meter as a user would have it on the desk: the given version text and marker, a charged
// battery (raw 30000, factor 1.0: 1.875 V), its identity set, options off, hardware letter A,
// and a settings memory filled the way a used meter's would be.
std::shared_ptr<VirtualMeter> MakeWorkingMeter(const std::string& version_text, std::uint8_t marker);
