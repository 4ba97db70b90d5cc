#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/sim_backend.h"
#include "sim/virtual_meter.h"

// Plugs the meters of a --virtual list into `backend`: comma-separated 10, 10alt or 11, each
// optionally followed by :VERSION and :MARKER ("11:B1.20:136"); "none" plugs nothing. Each is
// a meter in working order. Empty `error` on success.
std::vector<std::shared_ptr<VirtualMeter>> PlugVirtualMeters(const std::string& list, SimBackend& backend,
                                                             std::string& error);
