#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/context.h"
#include "settings/backup_file.h"
#include "settings/settings_backup.h"

// Writing a saved backup back into the meter's settings memory.

// The bytes that belong to the firmware now in the meter, never restored: the version text
// and the image-state marker.
bool RestoreSkipsAddress(std::uint16_t address);

// The meter's identity as a backup's file name begins with it (a character that a name may
// not hold is '_'); the version text, which changes with every update, follows it there.
std::string BackupNameMeterPart(const std::string& identity);

struct SettingsByteChange {
    std::uint16_t address = 0;
    std::uint8_t meter = 0;  // what the meter holds
    std::uint8_t file = 0;   // what the backup holds
    friend bool operator==(const SettingsByteChange&, const SettingsByteChange&) = default;
};

struct RestoreRequest {
    SettingsMemory memory{};  // as read strictly from the file
    std::string file;         // the file's path (UTF-8)
    bool dry_run = false;
    bool force = false;       // a file of another meter
    // Asked with the differences, before anything is written: false writes nothing.
    std::function<bool(const std::vector<SettingsByteChange>&)> confirm;
};

enum class RestoreOutcome {
    Restored,      // every differing byte written and read back
    DryRun,        // the differences listed, nothing written
    Declined,      // the differences shown, the user said no; nothing written
    OtherMeter,    // the file's name names another meter
    Interrupted,   // marker 136: the image must be updated first
    ReadFailed,    // the memory could not be read; nothing written
    BackupFailed,  // no backup of the memory before the restore; nothing written
    BackupOverFile,  // that backup took the restored file's own name; the file is put back, nothing written
    WriteFailed,   // a write failed; the ones before it were made
    Stopped,       // a stop was requested; the writes before it were made
    Mismatch,      // all written, but the memory read back differs from the file
    MeterChanged,  // after the question another meter, or none, answered; nothing written
};

struct RestoreResult {
    RestoreOutcome outcome = RestoreOutcome::ReadFailed;
    std::vector<SettingsByteChange> differences;  // before the restore
    std::size_t written = 0;                       // bytes whose write succeeded
    std::vector<SettingsByteChange> mismatches;    // after: `meter` is the value read back
    std::string backup_file;                       // the backup made before writing
    bool other_meter = false;                      // the file's name names another meter
};

// Reads the meter's memory once (the last poll gave its identity), compares it with the file
// and writes only the bytes that differ, each with the verified settings write, after a backup
// of that very memory; then reads everything back. Refuses, writing nothing, a file of
// another meter (unless `force`; a dry run, which writes nothing, only says so), a meter
// whose image is interrupted, and, after `confirm`, a meter that is no longer the one read
// (unplugged, swapped, or answering with another identity).
RestoreResult RestoreSettings(Context& ctx, const RestoreRequest& request);

// The whole settings memory into `file` (UTF-8 path) in the backup's format; logs as the
// backup does, with the file's path as the second line. Not saved, with no file left, on failure.
BackupResult SaveSettingsToFile(Context& ctx, const std::string& file);
