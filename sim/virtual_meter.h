#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/updater_state.h"
#include "sim/meter_faults.h"
#include "sim/virtual_hid_peer.h"

// The meter's side of the feature-report protocol, as it looks through hidapi on a real USB
// path: 19-byte buffers, report ID 0 first, then the 18 bytes of the meter's report.
//
// The meter keeps one report buffer. A SET_REPORT replaces it and the command runs at once:
// its results go into bytes 1..3 and everything else stays, so a reply echoes the command.
// Byte 18 holds the opcode while the meter is working and 0 once it has finished.
//
// Lengths: a SET_REPORT of any length but 19, or with a report ID other than 0, stalls as on
// the device (the transfer fails, nothing changes). A GET_REPORT answers at most 19 bytes: a
// shorter buffer gets the first `length` bytes and succeeds; a longer one gets 19, the rest
// untouched, and fails, since not all that was asked came back.
class VirtualMeter final : public VirtualHidPeer {
public:
    static constexpr std::size_t kSettingsSize = 1024;
    static constexpr std::size_t kPageSize = 256;
    static constexpr std::size_t kPageCount = kImageSize / kPageSize;
    static constexpr std::size_t kIdentitySize = 32;
    static constexpr std::size_t kVersionTextSize = 5;
    static constexpr std::uint16_t kVersionTextAddress = 496;

    using SettingsMemory = std::array<std::uint8_t, kSettingsSize>;
    using IdentityBytes = std::array<std::uint8_t, kIdentitySize>;
    enum class IdentitySet { First, Second };  // opcodes 24 and 28

    struct OptionBytes {
        std::uint8_t auto_save = 0;    // 947
        std::uint8_t turn_swap_a = 0;  // 973
        std::uint8_t turn_swap_b = 0;  // 974
        std::uint8_t menu_swap = 0;    // 1022
        bool operator==(const OptionBytes&) const = default;
    };

    struct PageCommit {
        std::uint8_t index = 0;
        std::uint8_t code = 0;
        bool operator==(const PageCommit&) const = default;
    };

    // One transfer as the host made it.
    struct Transfer {
        enum class Kind { Set, Get };
        Kind kind = Kind::Set;
        std::size_t length = 0;  // as the host passed it
        bool ok = false;
        bool reached = false;  // Set: the command got to the meter and ran (also when !ok)
        // Set: the bytes the host sent; Get: the bytes handed back (untouched when it failed).
        // Report ID first; at most 19.
        Report bytes{};
    };

    VirtualMeter();

    // The device side of the transfers.
    std::size_t FeatureReportLength() const override { return reported_length_; }
    bool HandleSetFeature(const std::uint8_t* buffer, std::size_t length) override;
    bool HandleGetFeature(std::uint8_t* buffer, std::size_t length) override;

    // The feature report length the meter describes (19); the transfers still follow the rules
    // above.
    void SetReportedFeatureLength(std::size_t length) { reported_length_ = length; }
    // Real time every transfer takes, as a USB round trip would; none by default.
    void SetTransferTime(std::chrono::microseconds time) { transfer_time_ = time; }

    // Settings memory (all 0xFF when new).
    const SettingsMemory& Settings() const { return settings_; }
    void SetSettings(const SettingsMemory& memory) { settings_ = memory; }
    std::uint8_t SettingsByte(std::uint16_t address) const;
    void SetSettingsByte(std::uint16_t address, std::uint8_t value);
    // binary32 little-endian in four bytes, as the firmware stores its numbers.
    float SettingsFloat(std::uint16_t address) const;
    void SetSettingsFloat(std::uint16_t address, float value);

    // The five bytes at 496, one character per byte (raw bytes, not UTF-8); a shorter text is
    // padded with blanks.
    std::string VersionText() const;
    void SetVersionText(const std::string& text);
    std::uint8_t Marker() const;  // 1023
    void SetMarker(std::uint8_t marker);
    OptionBytes Options() const;
    void SetOptions(const OptionBytes& options);

    // Measurements and registers.
    std::uint16_t BatteryRaw() const { return battery_raw_; }
    void SetBatteryRaw(std::uint16_t raw) { battery_raw_ = raw; }
    char HardwareLetter() const { return static_cast<char>('A' + hardware_letter_); }
    void SetHardwareLetter(char letter) { hardware_letter_ = static_cast<std::uint8_t>(letter - 'A'); }
    bool VariantSwitch() const { return variant_switch_; }  // the key held for firmware B
    void SetVariantSwitch(bool on) { variant_switch_ = on; }
    const IdentityBytes& Identity(IdentitySet set) const;
    void SetIdentity(IdentitySet set, const IdentityBytes& bytes);

    // Flash (all 0xFF when new) and the page commits received, in order.
    const Image& Flash() const { return flash_; }
    void SetFlash(const Image& flash) { flash_ = flash; }
    const std::vector<PageCommit>& Commits() const { return commits_; }
    void ClearCommits() { commits_.clear(); }
    // What opcode 25 answers: the sum of the flash bytes modulo 2^24.
    std::uint32_t Checksum() const;

    // Faults for the commands to come.
    FaultSchedule& Faults() { return faults_; }
    // A meter that hangs: it answers no transfer at all, each one failing as the host's wait
    // for it runs out, until it is told to answer again. Nothing it holds changes meanwhile.
    void SetHanging(bool hanging) { hanging_ = hanging; }
    bool LastTransferUnanswered() const override { return last_unanswered_; }

    // Power. A cut loses what the meter keeps in RAM: its report and the page buffer. The
    // settings memory and the flash keep theirs: a settings byte is written whole or not at
    // all, but a page is programmed from its commit until the reply that says the commit is
    // done, and a cut in between leaves it half done: its first half programmed, the rest
    // erased. Without power the meter takes nothing and every transfer fails; it stays on
    // the bus (its USB side is powered by the host), so nothing is unplugged.
    void CutPower();
    void RestorePower() { powered_ = true; }
    bool Powered() const { return powered_; }

    // Every transfer, in order, failed ones included.
    const std::vector<Transfer>& Transfers() const { return transfers_; }
    std::size_t CountTransfers(Transfer::Kind kind) const;
    // The reports of the SET_REPORTs that reached the meter.
    std::vector<Report> Commands() const;
    void ClearTransfers() { transfers_.clear(); }

private:
    void Pace() const;
    void Execute();
    std::uint8_t ReadRegister(std::uint16_t argument) const;
    void CommitPage(std::uint8_t index, std::uint8_t code);
    Transfer& Record(Transfer::Kind kind, const std::uint8_t* buffer, std::size_t length);

    std::size_t reported_length_ = kReportSize;
    std::chrono::microseconds transfer_time_{0};

    Report buffer_{};              // the meter's report: the last command and its results
    CommandFault current_fault_;   // what is left of the fault of the last command
    bool finished_reply_given_ = false;  // since the last command

    SettingsMemory settings_;
    Image flash_;
    std::array<std::uint8_t, kPageSize> page_buffer_;
    std::vector<PageCommit> commits_;
    IdentityBytes identity_first_{};
    IdentityBytes identity_second_{};
    std::uint16_t battery_raw_ = 0;
    std::uint8_t hardware_letter_ = 0;
    bool variant_switch_ = false;

    FaultSchedule faults_;
    bool powered_ = true;
    std::optional<std::uint8_t> page_programming_;  // a commit not yet answered done
    bool hanging_ = false;
    bool last_unanswered_ = false;
    std::vector<Transfer> transfers_;
};
