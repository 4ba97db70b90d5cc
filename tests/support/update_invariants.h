#pragma once

// What must hold after any run of the program on a virtual meter, whatever went wrong: the
// fault matrix and the fuzzer check the same things. Each check returns its violations as
// text; none means it holds.

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "connection/version_number.h"
#include "device/device_float.h"
#include "images/image_segments.h"
#include "images/stored_images.h"
#include "settings/backup_file.h"
#include "sim/virtual_meter.h"
#include "tests/support/read_file.h"

namespace invariants {

using Settings = VirtualMeter::SettingsMemory;
using Violations = std::vector<std::string>;

inline constexpr std::uint16_t kVersionText = 496;
inline constexpr std::uint16_t kCalibration = 768;
inline constexpr std::uint16_t kCalibrationEnd = 796;  // 7 floats
inline constexpr std::uint16_t kMarker = 1023;
inline constexpr std::array<std::uint16_t, 4> kOptionAddresses{947, 973, 974, 1022};

// The image a complete update leaves in the flash of a meter updated as this model code.
inline Image ExpectedFlash(std::uint8_t model_code)
{
    switch (model_code) {
    case kModelSwitchedToB: return RestoreImage(StoredImage2(), BoundariesForModels10And9());
    case kModel11: return RestoreImage(StoredImage3(), BoundariesForModel11());
    default: return RestoreImage(StoredImage1(), BoundariesForModels10And9());
    }
}

inline std::string ExpectedVersionText(std::uint8_t model_code)
{
    return model_code == kModel10 ? "A1.35" : "B1.35";
}

// The version number the poll takes from five version bytes: characters 2, 4 and 5.
inline std::optional<std::int32_t> VersionNumberOf(const Settings& settings)
{
    const std::string digits{static_cast<char>(settings[kVersionText + 1]),
                             static_cast<char>(settings[kVersionText + 3]),
                             static_cast<char>(settings[kVersionText + 4])};
    return ParseVersionNumber(digits);
}

// 768..795 as an update must leave them: the defaults on a meter older than 1.17, else as
// they were.
inline std::array<std::uint8_t, kCalibrationEnd - kCalibration> ExpectedCalibration(const Settings& original)
{
    std::array<std::uint8_t, kCalibrationEnd - kCalibration> bytes{};
    const auto version = VersionNumberOf(original);
    if (version && *version >= 117) {
        std::copy(original.begin() + kCalibration, original.begin() + kCalibrationEnd, bytes.begin());
        return bytes;
    }
    constexpr double kDefaults[] = {0.913, -0.01, 0.913, -0.01, 0, 0.40577, 0.0197};
    for (std::size_t i = 0; i < 7; ++i) {
        const DeviceFloatBytes f = EncodeDeviceFloat(kDefaults[i]);
        std::copy(f.begin(), f.end(), bytes.begin() + 4 * i);
    }
    return bytes;
}

inline std::string Hex(std::uint8_t b)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return {kDigits[b >> 4], kDigits[b & 15]};
}

// A meter the program has reported updated: whole image, version text, marker, calibration,
// and nothing else of the settings changed but the options, which a click may change.
// `before` is the memory as the update found it, `original` as it was before any update.
inline Violations CheckUpdatedMeter(const VirtualMeter& m, std::uint8_t model_code, const Settings& before,
                                    const Settings& original)
{
    Violations v;
    if (m.Flash() != ExpectedFlash(model_code)) {
        std::size_t first = 0;
        const Image expected = ExpectedFlash(model_code);
        while (m.Flash()[first] == expected[first]) ++first;
        v.push_back("flash differs from the image, first at offset " + std::to_string(first));
    }
    if (m.VersionText() != ExpectedVersionText(model_code))
        v.push_back("version text \"" + m.VersionText() + "\", not " + ExpectedVersionText(model_code));
    if (m.Marker() != 1) v.push_back("marker " + std::to_string(m.Marker()) + ", not 1");
    const auto calibration = ExpectedCalibration(original);
    for (std::size_t i = 0; i < calibration.size(); ++i) {
        const auto address = static_cast<std::uint16_t>(kCalibration + i);
        if (m.SettingsByte(address) != calibration[i])
            v.push_back("calibration byte " + std::to_string(address) + " is " + Hex(m.SettingsByte(address)) +
                        ", not " + Hex(calibration[i]));
    }
    for (std::uint16_t a = 0; a < VirtualMeter::kSettingsSize; ++a) {
        const bool stamped = (a >= kVersionText && a < kVersionText + 5) || a == kMarker ||
                             (a >= kCalibration && a < kCalibrationEnd) ||
                             std::find(kOptionAddresses.begin(), kOptionAddresses.end(), a) != kOptionAddresses.end();
        if (!stamped && m.SettingsByte(a) != before[a])
            v.push_back("settings byte " + std::to_string(a) + " changed to " + Hex(m.SettingsByte(a)));
    }
    return v;
}

// Whatever happened, the meter never calls a broken image complete: marker 1 goes only with
// the whole new image or the flash as it was.
inline Violations CheckMarkerHonest(const VirtualMeter& m, std::uint8_t model_code, const Image& flash_before)
{
    if (m.Marker() != 1 || m.Flash() == flash_before || m.Flash() == ExpectedFlash(model_code)) return {};
    return {"marker 1 on a partly written flash"};
}

// The backups in a folder, by file name. Anything but a .hex file or the history there is a
// leftover.
inline std::map<std::string, std::string> BackupFiles(const std::filesystem::path& folder, Violations& v)
{
    std::map<std::string, std::string> files;
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) return files;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name == "history.jsonl") continue;
        if (entry.path().extension() != ".hex") v.push_back("file left behind: " + name);
        else files[name] = ReadFile(entry.path());
    }
    return files;
}

inline std::string BackupOf(const Settings& memory)
{
    SettingsMemory copy;
    std::copy(memory.begin(), memory.end(), copy.begin());
    return BackupFileContent(copy);
}

inline bool Contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

inline bool AnyContains(const std::vector<std::string>& lines, const std::string& part)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

inline constexpr const char* kSuccess = "Процесс завершен успешно !!";
inline constexpr const char* kBackupSaved = "Настройки прибора сохранены в";

}  // namespace invariants
