#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "core/clock.h"
#include "hid/hid_backend.h"

// A trace asked for: the command line's --record FILE (--record-all), the windows'
// LM_RECORD=FILE (LM_RECORD_ALL=1). The meter's identity and calibration bytes are left out
// unless all are asked for.
struct RecordRequest {
    std::filesystem::path file;
    bool all_bytes = false;
};

inline constexpr const char* kRecordVariable = "LM_RECORD";
inline constexpr const char* kRecordAllVariable = "LM_RECORD_ALL";

using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;
// None when LM_RECORD is unset or empty.
std::optional<RecordRequest> RecordRequestFromEnvironment(const EnvironmentLookup& environment);

// `backend`, or a recorder over it when a trace is asked for. When the file cannot be opened,
// `backend` itself, and `error` says why.
std::unique_ptr<HidBackend> RecordIfAsked(std::unique_ptr<HidBackend> backend, const std::optional<RecordRequest>& request,
                                          Clock& clock, const std::string& program, std::error_code& error);
