/*
 * Reads the history file once, picks the records to show by their index, and prints them as plain
 * lines or inside one JSON object. The index ties the two forms together: a plain line is built
 * from the parsed record, while JSON passes on the text at the same position, so records and lines
 * must stay parallel. Failures are returned before the first record is printed, so a refusal never
 * follows half a listing.
 */
#include "cli/history_command.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>

#include "cli/cli_text.h"
#include "cli/meter_choice.h"
#include "cli/reporter.h"
#include "core/utf8_path.h"
#include "core/utf8_walk.h"
#include "shell/faces_need.h"

namespace {

// A member as text for the plain listing; `unknown` for null or a missing member.
std::string Field(const JsonValue& record, const char* key, const std::string& unknown = "?")
{
    const JsonValue* value = record.Member(key);
    if (value == nullptr) return unknown;
    switch (value->kind) {
    case JsonValue::Kind::String: return Printable(value->text);
    // The text kept with the number, not one formatted anew from its value, so its notation is not
    // altered here.
    case JsonValue::Kind::Number: return value->text;
    case JsonValue::Kind::Bool: return value->boolean ? "true" : "false";
    default: return unknown;
    }
}

// A member set to null counts as absent, so PlainLine leaves that part out instead of printing a
// "?".
bool Has(const JsonValue& record, const char* key)
{
    const JsonValue* value = record.Member(key);
    return value != nullptr && value->kind != JsonValue::Kind::Null;
}

std::string PlainLine(const JsonValue& r)
{
    std::string time = Field(r, "time");
    std::replace(time.begin(), time.end(), 'T', ' ');
    std::string line = time + "  " + Field(r, "operation") + "  " + Field(r, "result") + "  " + Field(r, "model") + "  " +
                       Field(r, "identity") + "  " + Field(r, "version_before") + " (marker " + Field(r, "marker_before") +
                       ")";
    // An update alone shows a second version, as in "1.2 (marker 5) -> 1.3 (marker 6)"; where the
    // later members are null it ends in "-> ? (marker ?)".
    if (Field(r, "operation") == "update")
        line += " -> " + Field(r, "version_after") + " (marker " + Field(r, "marker_after") + ")";
    if (Has(r, "option")) line += "  " + Field(r, "option") + (Field(r, "on") == "true" ? " on" : " off");
    line += "  " + Field(r, "duration_s") + " s";
    if (Has(r, "file")) line += "  file " + Field(r, "file");
    if (Has(r, "backup")) line += "  backup " + Field(r, "backup");
    if (Has(r, "checksum")) {
        const JsonValue* checksum = r.Member("checksum");
        char hex[16];
        // Padded to six digits: 4660 is printed as 0x001234. A longer value is not cut to six, and
        // snprintf keeps the write within the buffer.
        std::snprintf(hex, sizeof hex, "0x%06llX", static_cast<unsigned long long>(checksum->number));
        line += std::string("  checksum ") + hex;
    }
    if (Field(r, "calibration_replaced") == "true") line += "  calibration replaced";
    line += "  [" + Field(r, "program") + " " + Field(r, "program_version") + "]";
    return line;
}

}  // namespace

int HistoryCommand(const CliOptions& options, CliSystem& system, CliStreams& io)
{
    Reporter report(io, options.json, "history");
    // Without a function to ask, the folder is the empty string, the same as an unknown folder.
    const std::string documents = system.documents_folder ? system.documents_folder() : std::string();
    const std::filesystem::path file = HistoryFile(documents);
    if (file.empty()) return report.Fail(FailReason::NoHistory, "no documents folder, so no history");
    const HistoryReading reading = ReadHistory(file);
    if (!reading.error.empty()) return report.Fail(FailReason::NoHistory, reading.error);
    // Warnings go to standard error, so that standard output still holds a single JSON object;
    // there they appear only as the number in "skipped".
    for (const std::string& warning : reading.warnings) io.err << "lm-updater-cli: warning: " << warning << '\n';

    std::vector<std::size_t> chosen;
    if (options.meter) {
        // A set, because one meter may have many records: three records of the same meter give one
        // identity and are all listed, while two meters sharing the beginning are refused.
        std::set<std::string> identities;
        for (std::size_t i = 0; i < reading.records.size(); ++i) {
            const std::string identity = HistoryIdentity(reading.records[i]);
            if (!identity.empty() && MeterIdMatches(identity, *options.meter)) {
                identities.insert(identity);
                chosen.push_back(i);
            }
        }
        if (identities.size() > 1) {
            std::string list;
            for (const std::string& identity : identities) list += "\n  " + Printable(identity);
            return report.Fail(FailReason::ManyMeters,
                               "--meter " + Printable(*options.meter) + " matches " + std::to_string(identities.size()) +
                                   " meters; give more of the identity:" + list);
        }
        if (identities.empty()) return report.Fail(FailReason::NoMeter, "no record of a meter " + Printable(*options.meter));
    } else {
        for (std::size_t i = 0; i < reading.records.size(); ++i) chosen.push_back(i);
    }

    if (options.json) {
        io.out << "{\"command\":\"history\",\"ok\":true,\"file\":" << JsonString(Utf8FromPath(file)) << ",\"records\":[";
        // The comma goes before each record but the first, so no records give an empty array.
        for (std::size_t k = 0; k < chosen.size(); ++k)
            io.out << (k ? "," : "") << JsonControlsEscaped(reading.lines[chosen[k]]);
        io.out << "],\"skipped\":" << reading.warnings.size() << "}\n";
    } else {
        for (const std::size_t i : chosen) io.out << PlainLine(reading.records[i]) << '\n';
    }
    return kExitOk;
}
