#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class HidDevice;
struct ImageSet;      // images/image_set.h
struct UpdateRecord;  // update/update_record.cpp

// Size of every feature report, report ID included.
inline constexpr std::size_t kReportSize = 19;
using Report = std::array<std::uint8_t, kReportSize>;

inline constexpr std::size_t kImageSize = 32768;
using Image = std::array<std::uint8_t, kImageSize>;
// First offsets of segments 2, 3 and 4 of an image; segment 1 starts at 0.
using SegmentBoundaries = std::array<std::size_t, 3>;

// ModelCode values.
inline constexpr std::uint8_t kModelNone = 0;
inline constexpr std::uint8_t kModelSwitchedToB = 9;  // model-10 hardware running firmware B
inline constexpr std::uint8_t kModel10 = 10;
inline constexpr std::uint8_t kModel11 = 11;

// How the last poll tick ended.
enum class PollOutcome {
    None,      // no tick yet
    NoMeter,   // nothing attached
    Complete,  // every reading went through: B1 and the options are on
    Failed,    // a reading failed; the tick ended early
    Silent,    // the meter does not answer
    Partial,   // a slow meter: the tick read what fits in its budget, the next goes on
    Busy,      // another program holds the meter; nothing was sent
};

// How the last update ended, or that one runs now.
enum class UpdateOutcome {
    None,        // no update yet
    Running,     // from B1 to the end of the completion
    NotStarted,  // refused before anything was written to the meter
    MeterChanged,  // refused: the meter answered with another identity before the first write
    Unfinished,  // a step failed: the marker says "update started"
    MeterGone,   // the meter went away
    Succeeded,   // the marker says "complete"
};

// A poll's reading of a slow meter spreads over several ticks: where it stopped, and what it
// has read so far (connection/status_poll.cpp).
struct PollProgress {
    std::weak_ptr<HidDevice> device;  // the meter being read; another one starts afresh
    std::uint32_t update_generation = 0;  // an update since starts afresh too
    std::size_t step = 0;                 // the next step; 0 begins a reading
    std::uint8_t marker = 0;
    std::uint16_t battery_raw = 0;
    std::array<std::uint8_t, 4> battery_factor{};
    std::string identity;
    std::array<std::uint8_t, 5> version{};
    std::array<std::uint8_t, 3> options{};
};

// All program state: one instance, owned by the shell, alive for the whole process.
struct UpdaterState {
    // The image set the program uses, from start-up on; null: the one built into it.
    std::shared_ptr<const ImageSet> Images;

    // Attach
    std::shared_ptr<HidDevice> CurrentDevice;
    std::uint8_t ModelCode = kModelNone;
    std::string ModelText;
    Image WorkImageA{};
    Image WorkImageB{};
    // The working images' rows, from the same set; unset (the attach has not run): the
    // built-in set's rows.
    std::optional<SegmentBoundaries> WorkBoundariesA;
    std::optional<SegmentBoundaries> WorkBoundariesB;
    // What the meter's checksum query answers once the working image is complete in it, where
    // the image set says; the completion checks it before the marker says "complete".
    std::optional<std::uint32_t> WorkChecksumA;
    std::optional<std::uint32_t> WorkChecksumB;
    std::weak_ptr<HidDevice> AccessWarned;  // the meter last told to lack access rights

    // Command exchange
    Report OutReport{};
    Report InReport{};
    bool LastTransferOk = false;
    // A meter that stopped answering: no transfer goes to it but the poll's one probe a tick,
    // until it answers that or is plugged in again.
    std::weak_ptr<HidDevice> SilentDevice;
    // Every transfer made, and the time spent in them: a handler takes the difference.
    std::chrono::microseconds TransferTime{0};
    std::uint64_t TransferCount = 0;
    std::chrono::microseconds LastKeepAlive{0};  // the clock's time of the last KeepAlive

    // Status poll
    // The meter's identity as its registers give it: the hardware letter and 32 hexadecimal
    // digits. A backup's file name adds the version text to it.
    std::string MeterIdentity;
    std::int32_t FirmwareVersion = 0;
    std::uint8_t VariantSwitchState = 0;
    // What the last poll read beyond Label1, for a face that shows it all (the command line).
    std::uint8_t ImageMarker = 0;  // the image-state marker the last complete tick read
    double BatteryVolts = 0;
    bool BatteryLow = false;
    std::string VersionText;
    // The meter the last complete poll tick read. The fields above and the options belong to
    // it; a meter that is not it has not been read yet, and no update starts on it.
    std::weak_ptr<HidDevice> PolledDevice;
    PollOutcome LastPoll = PollOutcome::None;
    PollProgress Reading;
    // A meter whose reading did not fit in one tick: polled more sparsely (the shell) until
    // a tick reads it whole again.
    std::weak_ptr<HidDevice> SlowDevice;
    std::uint32_t PollTicks = 0;  // ticks that reached an outcome, so a face can wait for the next

    // A meter another program holds: nothing is sent to it until it is free again.
    std::weak_ptr<HidDevice> BusyDevice;
    std::string BusyHolder;  // that program, where the system names it

    // Options
    bool OptionsLive = false;

    // Update
    Image TransmitBuffer{};
    std::int32_t StreamPos = 0;
    std::int32_t PageResends = 0;  // how often the page being sent has been sent again whole
    std::uint8_t UpdateModelCode = kModelNone;  // the model an update started with
    UpdateOutcome LastUpdate = UpdateOutcome::None;
    // The backup this update made (empty: none), the calibration bytes its read found (empty:
    // not read), and whether the completion wrote the defaults over values that differed.
    std::string UpdateBackupFile;
    std::vector<std::uint8_t> CalibrationBefore;
    bool CalibrationReplaced = false;
    std::optional<std::uint32_t> UpdateChecksum;  // what the completion's checksum query answered
    // Counts update starts. A handler that waited in a message box's loop, where a newer update
    // may have started, leaves the timers and the log alone when it has changed.
    std::uint32_t UpdateGeneration = 0;
    // The running update's line in the history, until it ends (update/update_record.h).
    std::shared_ptr<UpdateRecord> OpenUpdateRecord;
};
