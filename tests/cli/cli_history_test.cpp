// The history through the command line: the lines its commands write, and `history`, which
// lists them, filters them by meter and reads past a damaged line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/read_file.h"

namespace fs = std::filesystem;

namespace {

// Runs the tool in-process through the Cli fixture and checks its history both as parsed JSON and
// as printed text. Commands run against a simulated meter append records to one file under the
// fixture's per-test documents folder; Listed then reads them back through the tool itself, while
// Run with Lines checks the plain form. The out and err streams keep growing from run to run, so
// they must be cleared before a check that depends on one command's output alone.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final newline adds no empty element, and empty text gives no lines, so the size equals the
    // number of printed records.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct CliHistory : Cli {
    // The history as `history --json` gives it.
    std::vector<JsonValue> Listed(std::vector<std::string> args = {})
    {
        // ParseJson needs out to hold this one document. Clearing err as well means a caller can
        // check the warnings of this run afterwards, but any earlier output is lost.
        out.str("");
        err.str("");
        // The fixed words go in front, so a filter follows the command: {"--meter", "A58595"} runs
        // as --json history --meter A58595.
        args.insert(args.begin(), {"--json", "history"});
        EXPECT_EQ(Run(args), kExitOk) << err.str();
        const std::optional<JsonValue> document = ParseJson(out.str());
        EXPECT_TRUE(document) << out.str();
        // The EXPECT above does not stop the function, so it must return here before the missing
        // document is dereferenced.
        if (!document) return {};
        EXPECT_EQ(document->Member("command")->text, "history");
        EXPECT_TRUE(document->Member("ok")->boolean);
        return document->Member("records")->items;
    }

    fs::path HistoryFile() const { return documents / "lm12_01" / "history.jsonl"; }
};

// Flattens a member to a string so that expectations can sit in plain tables. An absent key and an
// explicit null stay distinguishable, as "<missing>" and "null".
std::string Text(const JsonValue& record, const char* key)
{
    const JsonValue* value = record.Member(key);
    if (value == nullptr) return "<missing>";
    if (value->kind == JsonValue::Kind::Null) return "null";
    if (value->kind == JsonValue::Kind::Bool) return value->boolean ? "true" : "false";
    return value->text;
}

TEST_F(CliHistory, EachCommandThatSavesOrChangesTheMeterIsOneLine)
{
    PlugMeter(MeterIds::Lm11, "B1.20");
    ASSERT_EQ(Run({"backup"}), kExitOk) << err.str();
    const std::string backup = Backups().back().string();
    ASSERT_EQ(Run({"set-option", "c2", "on"}), kExitOk) << err.str();
    // A dry run writes nothing: no line.
    ASSERT_EQ(Run({"restore", "--dry-run", backup}), kExitOk) << err.str();
    // Failed: the folder for the file given is not there.
    const fs::path nowhere = documents / "missing" / "mine.hex";
    // The parent folder is never created, so the save fails, yet the attempt is still recorded
    // along with the path that was asked for.
    ASSERT_EQ(Run({"backup", nowhere.string()}), kExitFailed);
    ASSERT_EQ(Run({"update", "--yes"}), kExitOk) << err.str();

    const std::vector<JsonValue> records = Listed();
    // Five commands ran but four records are due, since the dry run leaves none. This has to be an
    // ASSERT because the loop below indexes the expected table by record number.
    ASSERT_EQ(records.size(), 4u) << out.str();
    const std::vector<std::vector<std::string>> expected = {
        // operation, result, version after, backup, file
        {"backup", "succeeded", "B1.20", backup, "null"},
        {"option", "succeeded", "B1.20", "null", "null"},
        {"backup", "failed", "B1.20", "null", nowhere.string()},
        {"update", "succeeded", "B1.35", "", "null"},
    };
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        const JsonValue& r = records[i];
        EXPECT_EQ(Text(r, "program"), "command-line");
        EXPECT_EQ(Text(r, "identity"), "A58595A5B5C5D6062636465A0A1A2A4A5");
        EXPECT_EQ(Text(r, "version_before"), "B1.20");
        EXPECT_EQ(Text(r, "operation"), expected[i][0]);
        EXPECT_EQ(Text(r, "result"), expected[i][1]);
        EXPECT_EQ(Text(r, "version_after"), expected[i][2]);
        // The update names its own backup, so its path is not known beforehand; that row skips the
        // comparison, and the file's existence is checked after the loop instead.
        if (!expected[i][3].empty()) {
            EXPECT_EQ(Text(r, "backup"), expected[i][3]);
        }
        EXPECT_EQ(Text(r, "file"), expected[i][4]);
    }
    EXPECT_EQ(Text(records[1], "option"), "c2");
    EXPECT_EQ(Text(records[1], "on"), "true");
    EXPECT_TRUE(fs::exists(Text(records[3], "backup")));
    EXPECT_EQ(Text(records[3], "checksum"), Text(records[3], "checksum_expected"));

    // Plain: one readable line each.
    out.str("");
    ASSERT_EQ(Run({"history"}), kExitOk);
    const std::vector<std::string> lines = Lines(out.str());
    ASSERT_EQ(lines.size(), 4u) << out.str();
    // Index 3 is the update, so the plain list runs from oldest to newest. Only the start of the
    // line is compared.
    EXPECT_TRUE(lines[3].starts_with("2026-12-16 10:35:00  update  succeeded  ЛМ-11  A58595A5B5C5D6062636465A0A1A2A4A5  "
                                     "B1.20 (marker 1) -> B1.35 (marker 1)  "))
        << lines[3];
    EXPECT_NE(lines[1].find("  c2 on  "), std::string::npos) << lines[1];
}

// Lines now carry their offset from UTC; those written before do not, and still list.
TEST_F(CliHistory, LinesWithAndWithoutAnOffsetFromUtcList)
{
    PlugMeter(MeterIds::Lm11, "B1.20");
    ASSERT_EQ(Run({"backup"}), kExitOk) << err.str();
    // The wall time stays at 10:35:00 while the offset becomes 180 minutes, so the second line
    // must gain +03:00 without its hour shifting.
    clock.now.utc_offset_minutes = 180;
    ASSERT_EQ(Run({"backup"}), kExitOk) << err.str();
    out.str("");
    ASSERT_EQ(Run({"history"}), kExitOk) << err.str();
    const std::vector<std::string> lines = Lines(out.str());
    ASSERT_EQ(lines.size(), 2u) << out.str();
    EXPECT_TRUE(lines[0].starts_with("2026-12-16 10:35:00  backup  succeeded  ")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("2026-12-16 10:35:00+03:00  backup  succeeded  ")) << lines[1];
    const std::vector<JsonValue> listed = Listed();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(Text(listed[1], "time"), "2026-12-16T10:35:00+03:00");
}

TEST_F(CliHistory, MeterChoosesByAnUnambiguousPrefixInAnyCase)
{
    // Plug is used instead of PlugMeter because the handle is needed to unplug this meter before
    // the second one arrives.
    const SimBackend::Handle first = Plug(MeterIds::Lm11, WorkingMeter(MeterIds::Lm11, "B1.20"));
    ASSERT_EQ(Run({"backup"}), kExitOk) << err.str();
    backend.Unplug(first);
    Plug(MeterIds::Lm10, WorkingMeter(MeterIds::Lm10, "A1.20"));
    ASSERT_EQ(Run({"backup"}), kExitOk) << err.str();
    ASSERT_EQ(Run({"set-option", "c1", "on"}), kExitOk) << err.str();
    const std::vector<JsonValue> all = Listed();
    ASSERT_EQ(all.size(), 3u);
    const std::string lm10 = Text(all[1], "identity");
    // WorkingMeter shifts the identity bytes by 0x20 for each step in model value, so the two
    // meters differ; the prefix checks below mean nothing unless they do.
    ASSERT_NE(lm10, Text(all[0], "identity"));

    const std::string lm11 = Text(all[0], "identity");
    struct Row {
        std::string meter;
        std::size_t records;
        std::string identity;
    };
    std::string lower = lm10.substr(0, 6);
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const Row& row : std::vector<Row>{{lm10, 2, lm10}, {lower, 2, lm10}, {"A58595", 1, lm11}}) {
        SCOPED_TRACE(row.meter);
        // The first meter is unplugged by now, so its row shows that the filter works on recorded
        // identities, not on connected devices.
        const std::vector<JsonValue> chosen = Listed({"--meter", row.meter});
        ASSERT_EQ(chosen.size(), row.records);
        for (const JsonValue& r : chosen) EXPECT_EQ(Text(r, "identity"), row.identity);
    }

    // A meter with no record is missed as every other --meter miss is.
    out.str("");
    err.str("");
    EXPECT_EQ(Run({"--json", "history", "--meter", "B"}), kExitNoMeter);
    EXPECT_EQ(out.str(), "{\"command\":\"history\",\"ok\":false,\"exit_code\":3,\"reason\":\"no_meter\",\"error\":"
                         "\"no record of a meter B\"}\n");

    // Both meters' identities begin with their hardware letter.
    out.str("");
    err.str("");
    // Three records match this lowercase prefix but the message must say 2 meters: distinct
    // identities are counted, not lines.
    EXPECT_EQ(Run({"--json", "history", "--meter=a"}), kExitManyMeters);
    EXPECT_TRUE(out.str().starts_with("{\"command\":\"history\",\"ok\":false,\"exit_code\":4,")) << out.str();
    EXPECT_NE(err.str().find("matches 2 meters"), std::string::npos) << err.str();
}

TEST_F(CliHistory, ADamagedLineIsSkippedWithAWarning)
{
    PlugMeter(MeterIds::Lm11, "B1.20");
    ASSERT_EQ(Run({"backup"}), kExitOk) << err.str();
    std::ofstream(HistoryFile(), std::ios::binary | std::ios::app) << "{\"time\":\"2026-\xFF\n{\"operation\":";
    ASSERT_EQ(Run({"backup"}), kExitOk) << err.str();  // a line of its own after the cut-off one

    const std::vector<JsonValue> records = Listed();
    EXPECT_EQ(records.size(), 2u);
    EXPECT_NE(err.str().find("history.jsonl: line 2 skipped: not JSON"), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("history.jsonl: line 3 skipped: not JSON"), std::string::npos) << err.str();
    EXPECT_NE(out.str().find("\"skipped\":2"), std::string::npos) << out.str();
}

// A version text with controls is kept escaped in the file, and a line that holds them raw (as
// an earlier version wrote a C1 control) is listed escaped: neither can steer a terminal.
TEST_F(CliHistory, ControlsOfTheMeterAreEscapedInTheFileAndTheListing)
{
    auto m = PlugMeter(MeterIds::Lm11, "B1.35");
    // The version text starts at address 496, so these writes replace the "B" and the "." of
    // B1.35, leaving 9B, "1", 1B, "35".
    m->SetSettingsByte(496, 0x9B);  // CSI
    m->SetSettingsByte(498, 0x1B);  // ESC
    ASSERT_EQ(Run({"backup"}), kExitOk) << err.str();
    std::string file = ReadFile(HistoryFile());
    EXPECT_NE(file.find("\"version_before\":\"\\u009B1\\u001B35\""), std::string::npos) << file;
    std::ofstream(HistoryFile(), std::ios::binary | std::ios::app)
        << "{\"operation\":\"backup\",\"identity\":null,\"version_before\":\"\xC2\x9B" "2J\x7F\"}\n";
    file = ReadFile(HistoryFile());
    // Only ESC is searched for here, because the line just appended deliberately holds a raw C1
    // control and DEL.
    EXPECT_EQ(file.find('\x1B'), std::string::npos);

    const std::vector<JsonValue> records = Listed();
    ASSERT_EQ(records.size(), 2u) << err.str();
    // Parsing undoes the escapes, so the original characters come back intact; the literals are
    // split because a hex escape would otherwise swallow the digits after it.
    EXPECT_EQ(Text(records[0], "version_before"), "\xC2\x9B" "1\x1B" "35");
    EXPECT_EQ(Text(records[1], "version_before"), "\xC2\x9B" "2J\x7F");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--json", "history"}, {"history"}}) {
        out.str("");
        ASSERT_EQ(Run(args), kExitOk) << err.str();
        for (const char* raw : {"\x1B", "\xC2\x9B", "\x7F"})
            EXPECT_EQ(out.str().find(raw), std::string::npos) << args.front() << ": " << out.str();
    }
}

// The history is the only casualty: the backup succeeds, and the log says what was not written.
TEST_F(CliHistory, AnUnwritableHistoryCostsTheCommandNothing)
{
    PlugMeter(MeterIds::Lm11, "B1.20");
    fs::create_directories(HistoryFile());  // a folder where the file should be
    EXPECT_EQ(Run({"backup"}), kExitOk) << err.str();
    // Backups skips the history by name, so the folder standing in its place is not counted.
    EXPECT_EQ(Backups().size(), 1u);
    EXPECT_NE(err.str().find("Не удалось дописать историю прибора: " + HistoryFile().string() + ": "), std::string::npos)
        << err.str();
    err.str("");
    EXPECT_EQ(Run({"history"}), kExitFailed);
    EXPECT_NE(err.str().find("not a regular file"), std::string::npos) << err.str();
}

TEST_F(CliHistory, WithoutAHistoryTheListIsEmpty)
{
    // No meter is plugged in and no file exists, yet Listed still expects a successful exit and
    // "ok" true.
    EXPECT_TRUE(Listed().empty());
    out.str("");
    EXPECT_EQ(Run({"history"}), kExitOk);
    EXPECT_EQ(out.str(), "");
}

}  // namespace
