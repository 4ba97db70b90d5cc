// The history file: what a line holds, how it is appended, and how a damaged one is read past.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/utf8_walk.h"
#include "doubles/recording_window.h"
#include "settings/history_log.h"
#include "tests/support/read_file.h"

namespace {

namespace fs = std::filesystem;

// WalkUtf8 hands decoded characters to the first callback and bytes it cannot decode to the
// second, so a single call of the second settles the answer.
bool IsUtf8(const std::string& text)
{
    bool ok = true;
    WalkUtf8(text, [](char32_t, std::size_t, std::size_t) {}, [&](unsigned char) { ok = false; });
    return ok;
}

// The common starting record; tests change one field and keep the rest. The UTC offset, file,
// option and on are left unset, which is what the tests of missing values rely on.
HistoryRecord UpdateRecord()
{
    HistoryRecord r;
    r.operation = "update";
    r.result = "succeeded";
    r.time = {2026, 12, 16, 9, 7, 5};
    r.duration = std::chrono::milliseconds(95213);
    r.identity = "A18191A1B1C1D2022232425A0A1A2A4A5";
    r.model_code = kModel10;
    r.model_text = "10";
    r.version_before = "A1.16";
    r.marker_before = 1;
    r.version_after = "A1.35";
    r.marker_after = 1;
    r.backup_file = "/home/u/Документы/lm12_01/A18191A1B1C1D2022232425A0A1A2A4A5A1.16_0907_161226.hex";
    r.checksum = 0x3FF57B;
    r.checksum_expected = 0x3FF57B;
    r.calibration_replaced = true;
    r.program = "window";
    r.program_version = "1.2.3";
    return r;
}

// The paths are built from one another, so folder, documents and file must stay declared in this
// order. The test's name in the folder keeps tests that run side by side apart.
struct HistoryLogTest : ::testing::Test {
    fs::path folder = fs::temp_directory_path() /
                      (std::string("lm-history-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::path documents = folder / "Documents";
    fs::path file = documents / "lm12_01" / "history.jsonl";

    HistoryLogTest()
    {
        // Clears what an interrupted run may have left. Only the outer folder is made here:
        // documents stays absent, so that a test can see AppendHistory create it.
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    ~HistoryLogTest() override
    {
        // With an error code remove_all reports a failure instead of throwing, and an exception
        // leaving a destructor would end the whole test program.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

// Times from two time zones compare only with their offsets; a clock that gives none writes
// the time as the lines before offsets were.
TEST(HistoryLine, TheTimeCarriesItsOffsetFromUtc)
{
    // The sign applies to the whole offset: -330 minutes is 5 * 60 + 30 behind UTC, hence -05:30.
    // Zero and no value differ: a known offset of zero is written as +00:00, an unknown one adds
    // nothing.
    const struct { std::optional<int> offset; const char* time; } rows[] = {
        {180, "2026-12-16T09:07:05+03:00"},
        {-330, "2026-12-16T09:07:05-05:30"},
        {0, "2026-12-16T09:07:05+00:00"},
        {std::nullopt, "2026-12-16T09:07:05"},
    };
    for (const auto& row : rows) {
        HistoryRecord r = UpdateRecord();
        r.time.utc_offset_minutes = row.offset;
        const std::optional<JsonValue> read = ParseJson(HistoryLine(r));
        ASSERT_TRUE(read);
        EXPECT_EQ(read->Member("time")->text, row.time);
    }
}

// The system clock's offset, from the local calendar fields of a moment and the moment itself.
TEST(UtcOffset, IsTheLocalFieldsLessTheMoment)
{
    // std::tm counts years from 1900 and months from 0. Its other members, such as tm_yday and
    // tm_isdst, stay zero, so the expected offsets have to come from these six fields.
    const auto fields = [](int year, int month, int day, int hour, int minute, int second) {
        std::tm t{};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = minute;
        t.tm_sec = second;
        return t;
    };
    const std::time_t moment = 1797415625;  // 2026-12-16T10:07:05Z
    // Worked through for 945: 10:07:05 plus 15 h 45 min is 25:52:05, which is 01:52:05 on the
    // 17th. A difference of the hours and minutes alone would miss the day, and so would -720.
    const struct { std::tm local; int offset; } rows[] = {
        {fields(2026, 12, 16, 10, 7, 5), 0},
        {fields(2026, 12, 16, 13, 7, 5), 180},
        {fields(2026, 12, 16, 4, 37, 5), -330},
        {fields(2026, 12, 17, 1, 52, 5), 945},    // the next day, +15:45
        {fields(2026, 12, 15, 22, 7, 5), -720},   // the day before
    };
    for (const auto& row : rows) EXPECT_EQ(UtcOffsetMinutes(row.local, moment), row.offset) << row.offset;
    // Across the end of a year, and of February in a leap year.
    EXPECT_EQ(UtcOffsetMinutes(fields(2027, 1, 1, 2, 0, 0), 1798761600), 120);  // 2027-01-01T00:00Z
    // The local day is still 29 February while the moment is already in March; a calculation that
    // forgot the leap day would be off by 24 hours.
    EXPECT_EQ(UtcOffsetMinutes(fields(2028, 2, 29, 23, 0, 0), 1835481600), -60);  // 2028-03-01T00:00Z
}

TEST(HistoryLine, EveryKeyIsWrittenAndReadBack)
{
    const std::optional<JsonValue> read = ParseJson(HistoryLine(UpdateRecord()));
    ASSERT_TRUE(read);
    // A key that is absent yields "<missing>", so the comparison fails with a readable message
    // instead of following a null pointer.
    const auto text = [&](const char* key) { return read->Member(key) ? read->Member(key)->text : "<missing>"; };
    EXPECT_EQ(text("time"), "2026-12-16T09:07:05");
    EXPECT_EQ(text("program"), "window");
    EXPECT_EQ(text("program_version"), "1.2.3");
    EXPECT_EQ(text("operation"), "update");
    EXPECT_EQ(text("identity"), "A18191A1B1C1D2022232425A0A1A2A4A5") << "without the version text";
    EXPECT_EQ(text("model"), "ЛМ-10");
    EXPECT_EQ(text("model_code"), "10");
    EXPECT_EQ(text("version_before"), "A1.16");
    EXPECT_EQ(text("marker_before"), "1");
    EXPECT_EQ(text("version_after"), "A1.35");
    EXPECT_EQ(text("marker_after"), "1");
    EXPECT_EQ(text("result"), "succeeded");
    EXPECT_EQ(text("duration_s"), "95.213");
    EXPECT_EQ(text("backup"), UpdateRecord().backup_file);
    EXPECT_EQ(text("checksum"), "4191611");
    EXPECT_EQ(text("checksum_expected"), "4191611");
    ASSERT_TRUE(read->Member("calibration_replaced"));
    EXPECT_TRUE(read->Member("calibration_replaced")->boolean);
    // What the record does not know is still written, as null, so every line carries these keys
    // whatever the operation was.
    for (const char* unknown : {"file", "option", "on"}) {
        ASSERT_TRUE(read->Member(unknown)) << unknown;
        EXPECT_EQ(read->Member(unknown)->kind, JsonValue::Kind::Null) << unknown;
    }
}

// Whatever bytes the meter's texts hold, the line is one line of valid UTF-8 JSON, and gives
// the same text back.
TEST(HistoryLine, OddBytesFromTheMeterStayValidUtf8)
{
    HistoryRecord r = UpdateRecord();
    // In order: an embedded NUL, control characters, bytes that cannot start a sequence, an
    // encoded surrogate, characters JSON must escape, and a two-byte character cut after its first
    // byte. The first needs its length, 5, to keep what follows the NUL.
    const std::vector<std::string> texts = {
        std::string("A1\0.6", 5), "A\x01\x1F\x7F.", "\xFF\xC0\x80", "\xED\xA0\x80", "\"\\\n\r\t", "ЛМ\xD0",
    };
    for (const std::string& text : texts) {
        r.version_before = text;
        const std::string line = HistoryLine(r);
        EXPECT_TRUE(IsUtf8(line)) << line;
        // Records are separated by line ends alone, so a raw one inside a text would split its
        // record in two; the fifth text holds one to prove it is escaped.
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        const std::optional<JsonValue> read = ParseJson(line);
        ASSERT_TRUE(read) << line;
        EXPECT_EQ(read->Member("version_before")->text, text);
    }
}

// The parser is strict on purpose of the cases below: trailing commas, text after the value,
// leading zeros and unclosed strings give no value at all, never a partial one.
TEST(ParseJson, ReadsDocumentsAndRefusesAnythingElse)
{
    struct Case {
        std::string text;
        bool ok;
    };
    const std::vector<Case> cases = {
        {R"({"a":[1,-2.5e3,true,false,null,"x\u00e9\ud83d\ude00"]})", true},
        {"  {}  ", true},
        {R"("\uDC80")", true},  // the writer's escape of a byte
        {R"({"a":1,})", false},
        {R"({"a":1} x)", false},
        {R"({"a":01})", false},
        {R"({"a":"\ud800"})", false},  // a lone high surrogate
        {"{\"a\":\"\xFF\"}", false},  // not UTF-8
        {"{\"a\":\"\x01\"}", false},  // a raw control character
        {R"({"a":"x)", false},
        {std::string(100, '[') + std::string(100, ']'), false},  // deeper than anything written
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseJson(c.text).has_value(), c.ok) << c.text;
    EXPECT_EQ(ParseJson(R"("x\u00e9\ud83d\ude00")")->text, "xé😀");
    EXPECT_EQ(ParseJson(R"("\uDCFF")")->text, "\xFF");
}

TEST_F(HistoryLogTest, AppendsOneLineEachTimeAndMakesTheFolder)
{
    RecordingWindow window;  // only its log is used
    HistoryRecord first = UpdateRecord();
    HistoryRecord second = UpdateRecord();
    second.operation = "option";
    ASSERT_TRUE(AppendHistory(window, documents.string(), first));
    ASSERT_TRUE(AppendHistory(window, documents.string(), second));
    EXPECT_TRUE(window.log.empty());
    // Comparing the whole file shows that the second call left the first line untouched and that
    // each record ends in a single "\n".
    EXPECT_EQ(ReadFile(file), HistoryLine(first) + "\n" + HistoryLine(second) + "\n");

    const HistoryReading reading = ReadHistory(file);
    EXPECT_TRUE(reading.found);
    EXPECT_TRUE(reading.warnings.empty());
    ASSERT_EQ(reading.records.size(), 2u);
    EXPECT_EQ(reading.records[1].Member("operation")->text, "option");
    EXPECT_EQ(reading.lines[0], HistoryLine(first));
}

// Root may write anywhere, so the folders are made unwritable by what stands in their place.
TEST_F(HistoryLogTest, AnUnwritablePlaceIsOneLogLineAndNothingElse)
{
    // Only whether documents is empty counts: an empty one is passed on as it is, any other stands
    // for the fixture's own path. An empty said matches every message, because find returns 0 for
    // it.
    struct Case {
        const char* name;
        std::function<void(HistoryLogTest&)> spoil;
        std::string documents;
        std::string said = "";  // the reason's words, where they are the program's own
    };
    const std::vector<Case> cases = {
        {"no documents folder", [](HistoryLogTest&) {}, ""},
        {"the backups' folder is a file",
         [](HistoryLogTest& t) {
             // With a plain file under the name lm12_01, the folder of that name cannot be
             // created.
             fs::create_directories(t.documents);
             std::ofstream(t.documents / "lm12_01") << "x";
         },
         "documents"},
        {"the history is a folder", [](HistoryLogTest& t) { fs::create_directories(t.file); }, "documents",
         ": папка, не файл"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a documents folder; otherwise the file left by the second case
        // would stand in the way of the third.
        fs::remove_all(documents);
        c.spoil(*this);
        RecordingWindow window;  // only its log is used
        EXPECT_FALSE(AppendHistory(window, c.documents.empty() ? std::string() : documents.string(), UpdateRecord()));
        ASSERT_EQ(window.log.size(), 1u);
        EXPECT_TRUE(window.log[0].starts_with("Не удалось дописать историю прибора: ")) << window.log[0];
        EXPECT_NE(window.log[0].find(c.said), std::string::npos) << window.log[0];
    }
}

// Of eight lines, 1 and 7 give records, 5 is passed over silently, and the other five give one
// warning each. Line numbers start at 1 and count the blank line too.
TEST_F(HistoryLogTest, DamagedLinesAreSkippedWithAWarningEach)
{
    const std::string good = HistoryLine(UpdateRecord());
    fs::create_directories(file.parent_path());
    // The stream is a temporary, flushed and closed at the end of this statement, so ReadHistory
    // below sees the complete file.
    std::ofstream(file, std::ios::binary) << good << "\n"
                                          << "garbage\n"                          // 2: not JSON
                                          << "{\"operation\":\"backup\",\"x\":\"\xFF\"}\n"  // 3: odd bytes
                                          << "[1,2]\n"                            // 4: not an object
                                          << "\n"                                 // 5: blank, no warning
                                          << "{\"result\":\"succeeded\"}\n"       // 6: no operation
                                          << good << "\r\n"                       // 7: edited on Windows
                                          << good.substr(0, good.size() / 2);     // 8: cut off by a crash
    const HistoryReading reading = ReadHistory(file);
    EXPECT_EQ(reading.records.size(), 2u);
    ASSERT_EQ(reading.warnings.size(), 5u);
    for (const auto& [index, line] : std::vector<std::pair<int, int>>{{0, 2}, {1, 3}, {2, 4}, {3, 6}, {4, 8}})
        EXPECT_NE(reading.warnings[index].find(": line " + std::to_string(line) + " skipped: "), std::string::npos)
            << reading.warnings[index];
}

// The limit covers the newest line with its line end and about half a line before it. The older
// records say "backup" and the newest "update", so taking the wrong one would show.
TEST_F(HistoryLogTest, OfAnOversizedHistoryTheNewestLinesAreRead)
{
    HistoryRecord old_record = UpdateRecord();
    old_record.operation = "backup";
    const std::string old_line = HistoryLine(old_record);
    const std::string new_line = HistoryLine(UpdateRecord());
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << old_line << "\n" << old_line << "\n" << new_line << "\n";
    // The part read begins in the middle of the second line, which is not taken for damaged.
    const HistoryReading reading = ReadHistory(file, new_line.size() + 1 + old_line.size() / 2);
    ASSERT_EQ(reading.lines.size(), 1u);
    EXPECT_EQ(reading.lines[0], new_line);
    // The one warning is for the older part left unread; the line cut in half adds none of its
    // own.
    ASSERT_EQ(reading.warnings.size(), 1u);
    EXPECT_NE(reading.warnings[0].find("oldest"), std::string::npos) << reading.warnings[0];
}

// A history not yet written is told by found alone: error stays empty, so a caller can tell it
// from a file that could not be read.
TEST_F(HistoryLogTest, AMissingHistoryIsEmpty)
{
    const HistoryReading reading = ReadHistory(file);
    EXPECT_FALSE(reading.found);
    EXPECT_TRUE(reading.error.empty());
    EXPECT_TRUE(reading.records.empty());
}

}  // namespace
