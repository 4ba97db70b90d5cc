#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>

#include "device/command.h"

// Which bytes of a command carry what belongs to one meter and its owner: the identity bytes
// (the serial the backups are named with) and the calibration coefficients in the settings
// memory. A trace a user sends leaves them out (trace/).
struct PrivateBytes {
    bool private_command = false;  // its replies may carry such bytes
    std::bitset<kReportSize> sent;    // bytes of the command itself that hold them
    std::bitset<kReportSize> result;  // bytes of its replies that hold them
};

// For the report a program sends, `length` bytes with the opcode at report::kOpcode. The hardware
// letter and the version text say which meter it is, not whose: they are kept.
PrivateBytes PrivateBytesOf(const std::uint8_t* sent, std::size_t length);
