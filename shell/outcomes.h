#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/controls.h"
#include "core/updater_state.h"
#include "settings/settings_restore.h"

// What the shell's operations return: each says whether it ran and how it ended, so that no
// face reads a result off the log.

// Why an operation did not run at all: nothing was sent to the meter for it.
enum class Refusal {
    None,           // it ran
    Closed,         // the face is closing
    Asking,         // a question or a message waits for the user
    NoMeter,        // none is attached
    Busy,           // another program holds the meter (UpdaterState::BusyHolder names it)
    NotPolled,      // the meter has not been read in full yet
    UpdateRunning,  // an update runs; it is the only thing the meter gets meanwhile
};

// What the image-state marker says of the firmware in the meter.
enum class ImageState { Complete, Interrupted, Unknown };

// What the last complete poll read of the meter attached now.
struct MeterReading {
    std::uint8_t model_code = kModelNone;
    std::string model_text;    // "10", "11"
    std::string identity;      // the hardware letter and 32 hexadecimal digits
    std::string version_text;  // five characters, as the meter holds them
    std::int32_t firmware_number = 0;
    std::uint8_t marker = 0;
    ImageState image = ImageState::Unknown;  // as the marker says
    double battery_volts = 0;
    bool battery_low = false;
    std::array<bool, 3> options{};  // C1, C2, C3
    std::string status_text;        // Label1
};

// How an update went: while it runs, and once it ended.
struct UpdateReport {
    Refusal refusal = Refusal::None;
    UpdateOutcome outcome = UpdateOutcome::None;
    std::string version_before;  // what the poll read before it
    std::string version_after;   // what the update stamped, once it succeeded
    int pages = 0;               // pages streamed
    std::string backup_file;     // the backup it made (empty: none)
    bool calibration_replaced = false;
};

struct BackupReport {
    Refusal refusal = Refusal::None;
    bool saved = false;
    std::string file;    // where it went
    std::string reason;  // why not, for the log
};

struct RestoreReport {
    Refusal refusal = Refusal::None;
    RestoreResult result;  // when it ran
};

struct OptionReport {
    Refusal refusal = Refusal::None;
    bool meter_changed = false;  // the identity read again was not the polled one; nothing written
    bool changed = false;        // the box showed the other state before
};

struct ChecksumReport {
    Refusal refusal = Refusal::None;
    bool read = false;
    std::uint32_t checksum = 0;
};
