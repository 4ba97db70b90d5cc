/*
 * Keeps the history of operations on meters as a text file with one JSON object a line. Writing
 * turns a record into a line, makes the backup folder if needed, appends and flushes the line, and
 * reports a failure in the window's log. Reading takes the file or its newest part, splits it into
 * lines and keeps those that parse as records, so one damaged line does not cost the others. The
 * two sides share the line format: a stub left by an interrupted write is closed by the next
 * append and later skipped by the reader.
 */
#include "settings/history_log.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "core/file_reading.h"
#include "core/system_calls.h"
#include "core/utf8_path.h"
#include "core/whole_file.h"
#include "settings/backup_file.h"
#include "settings/settings_backup.h"
#include "settings/settings_restore.h"

namespace fs = std::filesystem;

namespace {

std::string TimeText(const LocalTime& t)
{
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    if (!t.utc_offset_minutes) return text;
    // RFC 3339: +hh:mm east of UTC, -hh:mm west of it.
    const int offset = *t.utc_offset_minutes;
    // The sign is taken off first, because division and remainder of a negative offset would both
    // be negative: -210 becomes 210 and prints as "-03:30".
    const int minutes = offset < 0 ? -offset : offset;
    char zone[16];
    std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60 % 100, minutes % 60);
    return text + std::string(zone);
}

std::string OrNull(const std::string& text) { return text.empty() ? "null" : JsonString(text); }

// T is deduced from both the optional and the writer, so a writer must take exactly `const T&`;
// this is why the small ones below take even int and bool by reference.
template <typename T>
std::string OrNull(const std::optional<T>& value, std::string (*write)(const T&))
{
    return value ? write(*value) : "null";
}

std::string Int(const int& value) { return std::to_string(value); }
std::string U32(const std::uint32_t& value) { return std::to_string(value); }
std::string Text(const std::string& value) { return JsonString(value); }
std::string Bool(const bool& value) { return JsonBool(value); }

// Rounded to milliseconds: 1234567 microseconds give "1.235".
std::string Seconds(std::chrono::microseconds duration)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(duration.count()) / 1e6);
    return text;
}

}  // namespace

fs::path HistoryFile(const std::string& documents_folder)
{
    if (documents_folder.empty()) return {};
    return PathFromUtf8(documents_folder).lexically_normal() / kBackupFolderName / kHistoryFileName;
}

std::string HistoryLine(const HistoryRecord& r)
{
    const std::string identity = BackupNameMeterPart(r.identity);
    std::string line = "{\"time\":" + JsonString(TimeText(r.time));
    line += ",\"program\":" + JsonString(r.program);
    line += ",\"program_version\":" + JsonString(r.program_version);
    line += ",\"operation\":" + JsonString(r.operation);
    line += ",\"identity\":" + OrNull(identity);
    // The prefix is added only to a known model text; otherwise an unknown model would be written
    // as the bare prefix instead of null.
    line += ",\"model\":" + (r.model_text.empty() ? std::string("null") : JsonString("ЛМ-" + r.model_text));
    line += ",\"model_code\":" + (r.model_code == kModelNone ? std::string("null") : std::to_string(r.model_code));
    line += ",\"version_before\":" + OrNull(r.version_before, Text);
    line += ",\"marker_before\":" + OrNull(r.marker_before, Int);
    line += ",\"version_after\":" + OrNull(r.version_after, Text);
    line += ",\"marker_after\":" + OrNull(r.marker_after, Int);
    line += ",\"result\":" + JsonString(r.result);
    line += ",\"duration_s\":" + Seconds(r.duration);
    line += ",\"backup\":" + OrNull(r.backup_file);
    line += ",\"file\":" + OrNull(r.file);
    line += ",\"option\":" + OrNull(r.option);
    // The test is whether a value is present, so an option switched off is written as false and
    // not as null.
    line += ",\"on\":" + OrNull(r.option_on, Bool);
    line += ",\"checksum\":" + OrNull(r.checksum, U32);
    line += ",\"checksum_expected\":" + OrNull(r.checksum_expected, U32);
    line += ",\"calibration_replaced\":" + OrNull(r.calibration_replaced, Bool);
    return line + "}";
}

std::error_code AppendHistoryLine(const fs::path& file, const std::string& line)
{
    // Once this has succeeded the descriptor is owned here; the code below must not return before
    // Close.
    const system_calls::OpenedFile opened = system_calls::OpenForAppending(file);
    if (opened.error) return opened.error;
    const int fd = opened.fd;
    // A line cut off by a crash is ended first, so that it costs no more than itself. The last
    // byte is read through the file opened, never by its name again.
    char last = '\n';
    if (opened.size > 0) system_calls::ReadAt(fd, &last, 1, opened.size - 1);
    // Taken from the size at opening, before the write; an empty file also keeps `last` at a line
    // feed, so no blank line is put in front.
    const bool is_new = opened.size == 0;
    // If the file ends in the stub {"time": the bytes start with a line feed, which leaves the
    // stub on a line of its own.
    const std::string bytes = (last != '\n' ? "\n" : "") + line + "\n";
    std::error_code error;
    std::size_t done = 0;
    // One write for the whole line; the loop only finishes one the system cut short.
    while (done < bytes.size()) {
        const long n = system_calls::Write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno, so it gets an error of its own; retrying it
            // could loop without end.
            error = n < 0 ? system_calls::LastError() : std::make_error_code(std::errc::io_error);
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (!error && system_calls::SyncToDisk(fd) != 0) error = system_calls::LastError();
    // Closed even after a failed write or flush, and the first error is the one kept.
    if (system_calls::Close(fd) != 0 && !error) error = system_calls::LastError();
    // A new file's folder entry has to reach the disk too, or the file itself could vanish in a
    // crash.
    if (!error && is_new) error = SyncFolder(file.parent_path());
    return error;
}

bool AppendHistory(WindowPort& window, const std::string& documents_folder, const HistoryRecord& record)
{
    std::string reason;
    const std::optional<fs::path> folder = MakeBackupFolder(documents_folder, reason);
    std::error_code error;
    const fs::path file = folder ? *folder / kHistoryFileName : fs::path();
    // The assignment inside the condition is intended. `reason` comes from MakeBackupFolder when
    // there is no folder, and from here when the append failed.
    if (folder && (error = AppendHistoryLine(file, HistoryLine(record)))) reason = Utf8FromPath(file) + ": " + ErrorText(error);
    if (!folder || error) {
        window.LogAppend("Не удалось дописать историю прибора: " + reason);
        return false;
    }
    return true;
}

HistoryReading ReadHistory(const fs::path& file, std::uintmax_t most_bytes)
{
    HistoryReading reading;
    // Where size_t is narrower than uintmax_t, a plain cast could wrap a huge limit to a small
    // one.
    const std::size_t most = static_cast<std::size_t>(std::min<std::uintmax_t>(most_bytes, SIZE_MAX));
    FileBytes read = ReadRegularFile(file, most, FilePart::End);
    if (read.error == std::errc::no_such_file_or_directory) return reading;
    if (read.error) {
        reading.error = Utf8FromPath(file) + ": " + read.error.message();
        return reading;
    }
    reading.found = true;
    std::string& content = read.bytes;
    const std::uint64_t skipped = read.size > content.size() ? read.size - content.size() : 0;
    if (skipped > 0) {
        // The part read begins inside a line: from the next one on.
        const std::size_t next = content.find('\n');
        // A cut exactly at a line's start drops that line as well, since the part read cannot show
        // the difference. Without a line feed nothing is kept.
        content.erase(0, next == std::string::npos ? content.size() : next + 1);
        reading.warnings.push_back(Utf8FromPath(file) + ": its oldest " + std::to_string(skipped) +
                                   " bytes not read; line numbers count from the part read");
    }

    std::size_t number = 0;
    std::size_t first = 0;
    while (first < content.size()) {
        std::size_t end = content.find('\n', first);
        const bool ended = end != std::string::npos;
        if (!ended) end = content.size();
        std::string line = content.substr(first, end - first);
        // For a last line without a line feed this passes the end of the content and stops the
        // loop.
        first = end + 1;
        // Counted before blank lines are skipped, so the numbers in warnings match the text read.
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const auto skip = [&](const std::string& why) {
            reading.warnings.push_back(Utf8FromPath(file) + ": line " + std::to_string(number) + " skipped: " + why);
        };
        std::optional<JsonValue> value = ParseJson(line);
        if (!value) {
            skip(ended ? "not JSON" : "not JSON (cut off at the end of the file)");
            continue;
        }
        const JsonValue* operation = value->Member("operation");
        if (value->kind != JsonValue::Kind::Object || operation == nullptr || operation->kind != JsonValue::Kind::String) {
            skip("not a history record");
            continue;
        }
        // Both vectors grow together, so records[i] and lines[i] belong to the same line.
        reading.records.push_back(std::move(*value));
        reading.lines.push_back(std::move(line));
    }
    return reading;
}

// Gives an empty string for a missing identity and for the null HistoryLine writes when there is
// none.
std::string HistoryIdentity(const JsonValue& record)
{
    const JsonValue* identity = record.Member("identity");
    return identity != nullptr && identity->kind == JsonValue::Kind::String ? identity->text : std::string();
}
