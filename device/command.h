#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>

#include "core/context.h"

// The one failure that is thrown: there is no current device.
struct DeviceAbsent : std::runtime_error {
    DeviceAbsent() : std::runtime_error("no current device") {}
};

namespace report {
inline constexpr std::size_t kReportId = 0;
inline constexpr std::size_t kArgHigh = 1;  // address high, block offset, page index, identity index
inline constexpr std::size_t kArgLow = 2;   // address low, page code, or the first block byte
inline constexpr std::size_t kValue = 3;    // value of a settings write
inline constexpr std::size_t kBlockData = 2;
inline constexpr std::size_t kVerifyFirst = 3;  // the device echoes bytes 3..17 of a command
inline constexpr std::size_t kVerifyLast = 17;
inline constexpr std::size_t kOpcode = 18;  // going out: the opcode
inline constexpr std::size_t kStatus = 18;  // coming back: 0 when the command has finished
inline constexpr std::size_t kResult = 1;   // coming back: first result byte (checksum: 1..3, lowest first)
}  // namespace report

namespace opcode {
inline constexpr std::uint8_t kWriteEE = 20;
inline constexpr std::uint8_t kReadEE = 21;
inline constexpr std::uint8_t kCommitPage = 22;
inline constexpr std::uint8_t kWriteBlock = 23;
inline constexpr std::uint8_t kReadIdentity1 = 24;
inline constexpr std::uint8_t kChecksum = 25;
inline constexpr std::uint8_t kBattery = 27;
inline constexpr std::uint8_t kReadIdentity2 = 28;
inline constexpr std::uint8_t kReadRegister = 29;
inline constexpr std::uint8_t kRegisterAccess = 30;
}  // namespace opcode

// A healthy meter answers a transfer in a few milliseconds (25 ms at worst under Wine in an
// emulated machine); over USB redirection or a virtual machine's passthrough a working meter
// may take ten times that. A slow meter is judged by the time a handler spends in transfers
// (the status poll's budget, connection/poll_steps.h), never by one transfer: only a transfer
// the transport's deadline ends unanswered makes the meter silent.
//
// How often a long handler lets the system see the window alive between its transfers
// (WindowDisplay::KeepAlive); a window that reads no message for 5 s is taken for hung.
inline constexpr std::chrono::milliseconds kKeepAliveEvery{250};

// The meter's waits.
inline constexpr int kCommandWaitMs = 10;  // retry of a failed transfer, after a busy answer
inline constexpr int kWriteEEWaitMs = 5;   // after every settings write

// Fetches the meter's current feature report into `buffer` (report ID first), with the
// length the device reports asked just before. Used for the read-back after a command.
// Throws DeviceAbsent when there is no current device.
bool FetchReport(Context& ctx, Report& buffer);

// Sends OutReport (bytes 0 and 18 set here, the rest as the caller filled them), polls until
// the meter has finished and, with `verify`, checks that it holds bytes 3..17. True when done.
// A transfer the meter does not answer in time ends the command at once, the meter then
// counts as silent ("Прибор не отвечает", once), and commands to a silent meter fail unsent.
// Throws DeviceAbsent, before anything is sent, when there is no current device.
// With SendRetry::Never a failed send is not repeated: for a command that must not reach the
// meter twice (a page commit), which may have arrived though the send was reported failed.
enum class SendRetry { Once, Never };
bool SendCommand(Context& ctx, std::uint8_t opcode, bool verify, SendRetry retry = SendRetry::Once);

// Whether the current meter stopped answering (see UpdaterState::SilentDevice).
bool MeterSilent(const UpdaterState& state);

// The one transfer a meter that stopped answering gets per poll tick: a fetch of its report,
// which changes nothing in the meter. True, logged, when it answered, however slowly: it is
// no longer silent.
bool ProbeSilentMeter(Context& ctx);

// The two argument bytes of a command in OutReport: the high byte in 1, the low in 2.
void PutArgument(UpdaterState& state, std::uint16_t argument);

// A one-byte query with any opcode: the command with `argument`, then its read-back fetched
// into OutReport, whose byte 1 is `value`, taken even when the command failed. True only when
// the read-back succeeded too; without a device or a read-back `value` is left as it was.
// Never throws DeviceAbsent.
bool QueryByte(Context& ctx, std::uint8_t opcode, std::uint16_t argument, std::uint8_t& value);
