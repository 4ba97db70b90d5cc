/*
 * Marks the private bytes of an outgoing command and of its replies, judged by the opcode and, for
 * the settings memory, also by the address.
 */
#include "device/private_bytes.h"

#include "device/settings_memory.h"

namespace {

bool InCalibration(std::uint16_t address)
{
    // The range is 768 to 795: seven floats of four bytes, with the end address 796 excluded.
    return address >= ee::kCalibration &&
           address < CalibrationAddress(ee::kCalibrationCount);
}

}  // namespace

PrivateBytes PrivateBytesOf(const std::uint8_t* sent, std::size_t length)
{
    PrivateBytes bytes;
    // A report this short has no opcode byte; past this check the reads below stay within its
    // length.
    if (length <= report::kOpcode) return bytes;
    const std::uint16_t address =
        static_cast<std::uint16_t>(sent[report::kArgHigh] << 8 | sent[report::kArgLow]);
    switch (sent[report::kOpcode]) {
    case opcode::kReadIdentity1:
    case opcode::kReadIdentity2:
        bytes.private_command = true;
        bytes.result.set(report::kResult);
        break;
    case opcode::kReadEE:
        if (!InCalibration(address)) break;
        bytes.private_command = true;
        bytes.result.set(report::kResult);
        break;
    case opcode::kWriteEE:
        if (!InCalibration(address)) break;
        bytes.private_command = true;
        bytes.sent.set(report::kValue);
        break;
    default:
        break;
    }
    return bytes;
}
