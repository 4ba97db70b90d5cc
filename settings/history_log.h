#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/history_record.h"
#include "core/json.h"
#include "core/window_port.h"

// The meters' history: one JSON object a line in history.jsonl, beside the backups.

inline constexpr const char* kHistoryFileName = "history.jsonl";

// The history file under a documents folder (UTF-8); empty when there is no such folder.
std::filesystem::path HistoryFile(const std::string& documents_folder);

// The record as one line of JSON, without the line end; always valid UTF-8, whatever bytes
// the meter's texts hold.
std::string HistoryLine(const HistoryRecord& record);

// The line and a line end in one write at the end of `file`, then flushed to disk (and the
// folder too when the file is new), so that a crash loses at most the line being written.
std::error_code AppendHistoryLine(const std::filesystem::path& file, const std::string& line);

// Appends the record under the documents folder, making the backups' folder when missing.
// A failure is one line in the log; nothing else changes.
bool AppendHistory(WindowPort& window, const std::string& documents_folder, const HistoryRecord& record);

struct HistoryReading {
    bool found = false;       // the file is there and could be read
    std::string error;        // why not, when it is there but could not be read
    std::vector<JsonValue> records;  // the objects, in file order
    std::vector<std::string> lines;  // each one's line as written: valid JSON and UTF-8
    std::vector<std::string> warnings;  // one per line skipped
};

// Every line that is a JSON object naming an operation; the others (truncated by a crash,
// edited, odd bytes) are skipped with a warning. A missing file is an empty history. Of a file
// larger than `most_bytes` only the newest part is read, with a warning: decades of a busy bench.
inline constexpr std::uintmax_t kMostHistoryBytes = 64u << 20;
HistoryReading ReadHistory(const std::filesystem::path& file, std::uintmax_t most_bytes = kMostHistoryBytes);

// The letter and 32 hex digits of a record's identity (the start of its backups' names).
std::string HistoryIdentity(const JsonValue& record);
