// The protocol constants here are the meter's own copy, kept apart from device/ on purpose: a
// wrong constant on the program's side then shows up as a failing test instead of agreeing.
#include "sim/virtual_meter.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/system_calls.h"

namespace {

// libc++ before 14 has no std::bit_cast.
template <typename To, typename From>
To BitCast(const From& from)
{
#if defined(__cpp_lib_bit_cast)
    return std::bit_cast<To>(from);
#else
    // The copy below fills the target exactly only when both types have the same size.
    static_assert(sizeof(To) == sizeof(From));
    To to;
    std::memcpy(&to, &from, sizeof to);
    return to;
#endif
}

// The firmware's own view of the report and its commands.
constexpr std::size_t kArgHigh = 1;
// Byte 2 has two uses: the low half of a 16-bit argument, or the first data byte of a block, whose
// index is therefore byte 1 alone.
constexpr std::size_t kArgLow = 2;
constexpr std::size_t kValue = 3;
constexpr std::size_t kBlockData = 2;
constexpr std::size_t kBlockSize = 16;
constexpr std::size_t kStatus = 18;  // the opcode going in, 0 once finished

constexpr std::uint8_t kWriteSettings = 20;
constexpr std::uint8_t kReadSettings = 21;
constexpr std::uint8_t kCommitPage = 22;
constexpr std::uint8_t kWriteBlock = 23;
constexpr std::uint8_t kReadIdentityFirst = 24;
constexpr std::uint8_t kChecksum = 25;
constexpr std::uint8_t kBattery = 27;
constexpr std::uint8_t kReadIdentitySecond = 28;
constexpr std::uint8_t kReadRegister = 29;
constexpr std::uint8_t kRegisterAccess = 30;

constexpr std::uint16_t kSwitchRegister = 0x0668;
constexpr std::uint8_t kSwitchBit = 0x08;
constexpr std::uint16_t kHardwareLetterRegister = 0x0093;

// Where the firmware keeps what the program reads.
constexpr std::uint16_t kAutoSaveAddress = 947;
constexpr std::uint16_t kTurnSwapAAddress = 973;
constexpr std::uint16_t kTurnSwapBAddress = 974;
constexpr std::uint16_t kMenuSwapAddress = 1022;
constexpr std::uint16_t kMarkerAddress = 1023;

constexpr std::uint8_t kErased = 0xFF;

// The cell address decoder ignores the bits above the memory size.
std::size_t Cell(std::uint16_t address) { return address % VirtualMeter::kSettingsSize; }

}  // namespace

// A new meter starts with erased memory, so each untouched flash byte adds 255 to the checksum,
// not 0.
VirtualMeter::VirtualMeter()
{
    settings_.fill(kErased);
    flash_.fill(kErased);
    page_buffer_.fill(kErased);
}

bool VirtualMeter::HandleSetFeature(const std::uint8_t* buffer, std::size_t length)
{
    Pace();
    // Logged before any check, so refused transfers are counted by CountTransfers as well.
    Transfer& record = Record(Transfer::Kind::Set, buffer, length);
    // A meter without power fails too, but only a hanging one counts as not having answered.
    last_unanswered_ = hanging_;
    if (hanging_ || !powered_) return false;
    if (length != kReportSize || buffer[0] != 0) return false;

    // Taken only for a well-formed report on a meter that responds, so refused transfers use up no
    // fault. The opcode is the one sent.
    const CommandFault fault = faults_.Take(buffer[kStatus]);
    // The previous command's buffer and fault stay in place, so further fetches still answer that
    // command.
    if (fault.fail_send) return false;

    page_programming_.reset();
    std::memcpy(buffer_.data(), buffer, kReportSize);
    // For example, 0x00 arrives as 0x5A. The range leaves out the report ID and the opcode in byte
    // 18, so damage never changes which command runs.
    if (fault.damaged_byte >= 1 && fault.damaged_byte <= 17) buffer_[fault.damaged_byte] ^= 0x5A;
    current_fault_ = fault;
    finished_reply_given_ = false;
    // The command takes effect at once; busy answers only delay what the host gets to see.
    Execute();
    record.reached = true;
    // The command has run even when the host is told it failed. A commit sent again then programs
    // the page buffer that the first one erased, leaving the page all 0xFF.
    record.ok = !fault.lost_send_ack;
    return record.ok;
}

bool VirtualMeter::HandleGetFeature(std::uint8_t* buffer, std::size_t length)
{
    Pace();
    Transfer& record = Record(Transfer::Kind::Get, buffer, length);
    last_unanswered_ = hanging_;
    if (hanging_ || !powered_) return false;
    if (length == 0 || buffer[0] != 0) return false;
    // The fault's counters run in a fixed order. With failed_fetches 2, busy_answers 1 and
    // failed_later_fetches 1, fetches one and two fail, the third says still working, the fourth
    // is finished, the fifth fails and the sixth is finished again.
    if (current_fault_.failed_fetches > 0) {
        --current_fault_.failed_fetches;
        return false;
    }
    if (finished_reply_given_ && current_fault_.failed_later_fetches > 0) {
        --current_fault_.failed_later_fetches;
        return false;
    }

    // Status and corruption are applied to a copy, so buffer_ keeps the true result for later
    // fetches.
    Report reply = buffer_;
    if (current_fault_.busy_answers > 0) {
        --current_fault_.busy_answers;
        if (reply[kStatus] == 0) reply[kStatus] = 0xFF;  // still working, whatever the opcode
    } else {
        reply[kStatus] = 0;
        finished_reply_given_ = true;
        // Once the host has a finished reply the page is complete, and a later CutPower leaves it
        // whole.
        page_programming_.reset();
        const std::size_t corrupt = current_fault_.corrupt_byte;
        // The corrupt byte is not used up: every finished reply to this command carries the same
        // change.
        if (corrupt >= 1 && corrupt < kStatus) reply[corrupt] ^= 0xFF;
    }

    // A short fetch gets the start of the report. One longer than the report is filled only up to
    // kReportSize and then counts as failed.
    const std::size_t answered = std::min(length, kReportSize);
    std::memcpy(buffer, reply.data(), answered);
    std::memcpy(record.bytes.data(), reply.data(), answered);
    record.ok = length <= kReportSize;
    return record.ok;
}

// Replies are written over the command in buffer_, so the bytes a command does not answer with
// come back as an echo.
void VirtualMeter::Execute()
{
    // High byte first: 0x03 and 0xFF give 1023, the marker's address. Argument and index are read
    // before the switch because replies overwrite byte 1.
    const std::uint16_t argument =
        static_cast<std::uint16_t>(buffer_[kArgHigh] << 8 | buffer_[kArgLow]);
    const std::uint8_t index = buffer_[kArgHigh];

    switch (buffer_[kStatus]) {
    case kWriteSettings:
        settings_[Cell(argument)] = buffer_[kValue];
        break;
    case kReadSettings:
        buffer_[1] = settings_[Cell(argument)];
        break;
    case kCommitPage:
        CommitPage(index, buffer_[kArgLow]);
        break;
    case kWriteBlock:
        // The position wraps at the page's end, so a block that starts near it continues at the
        // page's start instead of writing past the buffer.
        for (std::size_t i = 0; i < kBlockSize; ++i)
            page_buffer_[(index + i) % kPageSize] = buffer_[kBlockData + i];
        break;
    case kReadIdentityFirst:
        buffer_[1] = index < kIdentitySize ? identity_first_[index] : 0;
        break;
    case kReadIdentitySecond:
        buffer_[1] = index < kIdentitySize ? identity_second_[index] : 0;
        break;
    case kChecksum: {
        // The sum goes out low byte first, 0x012345 as 45 23 01, unlike the battery value below,
        // which goes high byte first.
        const std::uint32_t sum = Checksum();
        buffer_[1] = static_cast<std::uint8_t>(sum);
        buffer_[2] = static_cast<std::uint8_t>(sum >> 8);
        buffer_[3] = static_cast<std::uint8_t>(sum >> 16);
        break;
    }
    case kBattery:
        buffer_[1] = static_cast<std::uint8_t>(battery_raw_ >> 8);
        buffer_[2] = static_cast<std::uint8_t>(battery_raw_);
        break;
    case kReadRegister:
        buffer_[1] = ReadRegister(argument);
        break;
    case kRegisterAccess:  // prepares a measurement; nothing the program reads
    default:               // unknown commands are ignored and finish at once
        break;
    }
}

std::uint8_t VirtualMeter::ReadRegister(std::uint16_t argument) const
{
    switch (argument) {
    case kSwitchRegister:
        return variant_switch_ ? kSwitchBit : 0;
    case kHardwareLetterRegister:
        return hardware_letter_;
    default:
        return 0;
    }
}

void VirtualMeter::CommitPage(std::uint8_t index, std::uint8_t code)
{
    // Logged before the range check, so a commit to a page outside the flash is recorded too,
    // though it programs nothing. The code is only logged.
    commits_.push_back({index, code});
    if (index < kPageCount) {
        std::copy(page_buffer_.begin(), page_buffer_.end(), flash_.begin() + index * kPageSize);
        // The page counts as being programmed until the next command arrives or a finished reply
        // is fetched.
        page_programming_ = index;
    }
    // Programming a page erases the page buffer, so a block never sent shows as 0xFF.
    page_buffer_.fill(kErased);
}

// Losing power during programming leaves a torn page: the first half keeps the new data, the
// second reads as erased. Settings and the other pages survive, while the page buffer, the report
// and the pending fault are lost.
void VirtualMeter::CutPower()
{
    if (page_programming_) {
        const auto page = flash_.begin() + *page_programming_ * kPageSize;
        std::fill(page + kPageSize / 2, page + kPageSize, kErased);
        page_programming_.reset();
    }
    page_buffer_.fill(kErased);
    buffer_ = {};
    current_fault_ = {};
    finished_reply_given_ = false;
    powered_ = false;
}

std::uint32_t VirtualMeter::Checksum() const
{
    std::uint32_t sum = 0;
    for (const std::uint8_t byte : flash_) sum += byte;
    // Cut to 24 bits, as the reply has three bytes for it.
    return sum & 0xFFFFFF;
}

// With a transfer time of zero there is no wait at all.
void VirtualMeter::Pace() const
{
    // The system's finest sleep: MinGW's sleep_for waits in whole milliseconds (under Wine in
    // wineserver, 0.3 ms late), which would slow the meter, not the program.
    if (transfer_time_.count() > 0) system_calls::SleepUntilWithoutIo(std::chrono::steady_clock::now() + transfer_time_);
}

VirtualMeter::Transfer& VirtualMeter::Record(Transfer::Kind kind, const std::uint8_t* buffer,
                                             std::size_t length)
{
    Transfer transfer;
    transfer.kind = kind;
    transfer.length = length;
    // Only a command's bytes are known here; a fetch's are filled in once its reply is built. The
    // copy is capped at the report size, while `length` keeps what the host passed.
    if (kind == Transfer::Kind::Set) std::memcpy(transfer.bytes.data(), buffer, std::min(length, kReportSize));
    transfers_.push_back(transfer);
    return transfers_.back();
}

std::size_t VirtualMeter::CountTransfers(Transfer::Kind kind) const
{
    return static_cast<std::size_t>(std::count_if(transfers_.begin(), transfers_.end(),
                                                  [&](const Transfer& t) { return t.kind == kind; }));
}

// Gives the commands as the host sent them, before any damage on the way in, including those whose
// acknowledgement was lost.
std::vector<Report> VirtualMeter::Commands() const
{
    std::vector<Report> commands;
    for (const Transfer& t : transfers_)
        if (t.kind == Transfer::Kind::Set && t.reached) commands.push_back(t.bytes);
    return commands;
}

std::uint8_t VirtualMeter::SettingsByte(std::uint16_t address) const { return settings_[Cell(address)]; }

void VirtualMeter::SetSettingsByte(std::uint16_t address, std::uint8_t value)
{
    settings_[Cell(address)] = value;
}

float VirtualMeter::SettingsFloat(std::uint16_t address) const
{
    std::uint32_t word = 0;
    // The lowest address holds the lowest byte, so the loop starts at the top one: 00 00 80 3F
    // reads as 0x3F800000, which is 1.0.
    for (int i = 3; i >= 0; --i) word = word << 8 | SettingsByte(static_cast<std::uint16_t>(address + i));
    return BitCast<float>(word);
}

void VirtualMeter::SetSettingsFloat(std::uint16_t address, float value)
{
    const std::uint32_t word = BitCast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        SetSettingsByte(static_cast<std::uint16_t>(address + i), static_cast<std::uint8_t>(word >> (8 * i)));
}

// The result has kVersionTextSize characters, padding included.
std::string VirtualMeter::VersionText() const
{
    std::string text;
    for (std::uint16_t i = 0; i < kVersionTextSize; ++i)
        text += static_cast<char>(SettingsByte(VirtualMeter::kVersionTextAddress + i));
    return text;
}

void VirtualMeter::SetVersionText(const std::string& text)
{
    // A longer text is cut, and a shorter one is padded with spaces so that nothing of the old
    // text remains.
    for (std::uint16_t i = 0; i < kVersionTextSize; ++i)
        SetSettingsByte(VirtualMeter::kVersionTextAddress + i,
                        static_cast<std::uint8_t>(i < text.size() ? text[i] : ' '));
}

std::uint8_t VirtualMeter::Marker() const { return SettingsByte(kMarkerAddress); }
void VirtualMeter::SetMarker(std::uint8_t marker) { SetSettingsByte(kMarkerAddress, marker); }

VirtualMeter::OptionBytes VirtualMeter::Options() const
{
    // The values fill OptionBytes by position, so their order must follow its members.
    return {SettingsByte(kAutoSaveAddress), SettingsByte(kTurnSwapAAddress),
            SettingsByte(kTurnSwapBAddress), SettingsByte(kMenuSwapAddress)};
}

// Writes straight into the settings memory, without a command, so no transfer is logged and no
// fault is used up.
void VirtualMeter::SetOptions(const OptionBytes& options)
{
    SetSettingsByte(kAutoSaveAddress, options.auto_save);
    SetSettingsByte(kTurnSwapAAddress, options.turn_swap_a);
    SetSettingsByte(kTurnSwapBAddress, options.turn_swap_b);
    SetSettingsByte(kMenuSwapAddress, options.menu_swap);
}

// The reference is to the meter's own bytes, so a later SetIdentity shows through it.
const VirtualMeter::IdentityBytes& VirtualMeter::Identity(IdentitySet set) const
{
    return set == IdentitySet::First ? identity_first_ : identity_second_;
}

void VirtualMeter::SetIdentity(IdentitySet set, const IdentityBytes& bytes)
{
    (set == IdentitySet::First ? identity_first_ : identity_second_) = bytes;
}
