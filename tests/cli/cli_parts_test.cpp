// The tool's parts on their own: the command line, the run loop's timers and events, the
// progress display.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "cli/cli_options.h"
#include "cli/console_window.h"
#include "core/json.h"
#include "cli/run_loop.h"
#include "cli/virtual_meters.h"
#include "sim/sim_backend.h"

using namespace std::chrono_literals;

namespace {

ParsedOptions Parse(std::vector<const char*> args)
{
    args.insert(args.begin(), "lm-updater-cli");
    return ParseCliOptions(static_cast<int>(args.size()), args.data());
}

// Every JSON string is valid UTF-8 whatever the bytes: controls escaped, characters kept, a
// byte that is no UTF-8 (a home folder named in another encoding) as its surrogate escape.
TEST(JsonString, EscapesControlsAndBytesThatAreNotUtf8)
{
    const struct {
        std::string text;
        std::string json;
    } rows[] = {
        {"B1.35", "\"B1.35\""},
        {"\x01\"\\\n", "\"\\u0001\\\"\\\\\\n\""},
        {"/home/Пётр/Documents", "\"/home/Пётр/Documents\""},
        {"/home/P\xF6tr/x\xC2", "\"/home/P\\uDCF6tr/x\\uDCC2\""},    // Latin-1, a truncated sequence
        {"\xC0\xAF\xED\xA0\x80", "\"\\uDCC0\\uDCAF\\uDCED\\uDCA0\\uDC80\""},  // overlong, a surrogate
        // DEL and a C1 CSI, which a terminal obeys even in a JSON file; not the no-break space
        {"\x7F\xC2\x9B\xC2\xA0", "\"\\u007F\\u009B\xC2\xA0\""},
    };
    for (const auto& row : rows) EXPECT_EQ(JsonString(row.text), row.json) << row.text;
}

TEST(CliOptions, CommandsAndTheirOptions)
{
    const auto restore = Parse({"--json", "restore", "f.hex", "--dry-run", "--path", "/dev/hidraw3", "--force"});
    ASSERT_TRUE(restore.options) << restore.error;
    EXPECT_EQ(restore.options->command, Command::Restore);
    EXPECT_EQ(restore.options->file, "f.hex");
    EXPECT_TRUE(restore.options->dry_run && restore.options->force && restore.options->json);
    EXPECT_EQ(restore.options->path, "/dev/hidraw3");

    const auto option = Parse({"set-option", "c2", "off", "--virtual=10:A1.16"});
    ASSERT_TRUE(option.options) << option.error;
    EXPECT_EQ(option.options->option, OptionBox::C2);
    EXPECT_FALSE(option.options->option_on);
    EXPECT_EQ(option.options->virtual_meters, "10:A1.16");

    EXPECT_EQ(Parse({"--virtual", "status"}).options->virtual_meters, "11");
    EXPECT_EQ(Parse({"update", "--help"}).options->command, Command::Help);
    EXPECT_EQ(Parse({"--", "backup", "-odd-name.hex"}).options->file, "-odd-name.hex");
}

TEST(CliOptions, BadUsageIsRefusedWithAReason)
{
    const struct {
        std::vector<const char*> args;
        const char* reason;
    } cases[] = {
        {{}, "no command"},
        {{"flash"}, "unknown command 'flash'"},
        {{"status", "--loud"}, "unknown option '--loud'"},
        {{"restore"}, "restore FILE"},
        {{"backup", "a", "b"}, "backup [FILE]"},
        {{"status", "extra"}, "usage: status"},
        {{"set-option", "c4", "on"}, "c1, c2 or c3"},
        {{"set-option", "c1", "yes"}, "on or off"},
        {{"set-option", "c1"}, "set-option c1|c2|c3 on|off"},
        {{"status", "-q", "-v"}, "--quiet and --verbose exclude each other"},
        {{"backup", "--dry-run"}, "belong to 'restore'"},
        {{"status", "--path"}, "--path needs"},
        {{"status", "--path="}, "--path needs"},
        {{"status", "--record"}, "--record needs a file"},
        {{"status", "--record="}, "--record needs a file"},
        {{"status", "--record-all"}, "--record-all belongs to --record FILE"},
    };
    for (const auto& c : cases) {
        const ParsedOptions parsed = Parse(c.args);
        EXPECT_FALSE(parsed.options) << c.reason;
        EXPECT_NE(parsed.error.find(c.reason), std::string::npos) << parsed.error;
    }
}

// A number on the command line is digits and nothing else, within its range: nan, inf, a sign,
// a blank, a unit or an empty value is bad usage, never a value converted as it happens to go.
TEST(CliOptions, NumbersAreReadStrictly)
{
    const char* const kWait = "--wait=SECONDS needs a number of seconds above 0";
    const char* const kCount = "--count needs a number of meters from 1 to 1000000";
    const struct {
        const char* arg;
        const char* reason;  // null: accepted
    } cases[] = {
        {"--wait=2.5", nullptr}, {"--wait=1e6", nullptr}, {"--wait=nan", kWait}, {"--wait=NAN", kWait},
        {"--wait=inf", kWait},   {"--wait=-inf", kWait},  {"--wait=1e7", kWait}, {"--wait=-1", kWait},
        {"--wait=0", kWait},     {"--wait=", kWait},      {"--wait=5s", kWait},  {"--wait= 5", kWait},
        {"--wait=+5", kWait},    {"--wait=0x10", kWait},  {"--wait=1e400", kWait},
        {"--count=3", nullptr},  {"--count=nan", kCount}, {"--count=0", kCount}, {"--count=-1", kCount},
        {"--count=", kCount},    {"--count=3x", kCount},  {"--count= 3", kCount}, {"--count=+3", kCount},
        {"--count=1000001", kCount}, {"--count=99999999999999999999", kCount}, {"--count=2.0", kCount},
    };
    for (const auto& c : cases) {
        const ParsedOptions parsed = Parse({"update", "--yes", "--each", c.arg});
        if (c.reason == nullptr) {
            EXPECT_TRUE(parsed.options) << c.arg << ": " << parsed.error;
        } else {
            EXPECT_FALSE(parsed.options) << c.arg;
            EXPECT_EQ(parsed.error, c.reason) << c.arg;
        }
    }
    EXPECT_EQ(Parse({"update", "--yes", "--each", "--wait=2.5"}).options->wait, 2.5);
    EXPECT_EQ(Parse({"update", "--yes", "--each", "--count", "7"}).options->count, 7);
}

// The marker of a virtual meter likewise.
TEST(VirtualMeters, AMarkerIsAWholeNumberFrom0To255)
{
    const struct {
        const char* list;
        bool accepted;
    } cases[] = {
        {"11:B1.20:136", true}, {"10:A1.20:0", true},  {"11:B1.20:255", true}, {"11:B1.20:256", false},
        {"11:B1.20:-1", false}, {"11:B1.20:", false},  {"11:B1.20:nan", false}, {"11:B1.20: 7", false},
        {"11:B1.20:+7", false}, {"11:B1.20:7x", false}, {"11:B1.20:99999999999", false},
    };
    for (const auto& c : cases) {
        SimBackend backend;
        std::string error;
        PlugVirtualMeters(c.list, backend, error);
        EXPECT_EQ(error, c.accepted ? "" : "--virtual: the marker is a number from 0 to 255") << c.list;
    }
    SimBackend backend;
    std::string error;
    EXPECT_EQ(PlugVirtualMeters("11:B1.20:136", backend, error).at(0)->Marker(), 136);
}

// Time moves only when the loop waits; events arrive at the times given.
class ScriptedEvents final : public EventSource {
public:
    std::vector<LoopTime> event_times;
    LoopTime now{0};
    LoopTime Now() override { return now; }
    bool WaitUntil(LoopTime deadline) override
    {
        for (auto it = event_times.begin(); it != event_times.end(); ++it) {
            if (*it <= deadline) {
                now = std::max(now, *it);
                event_times.erase(it);
                return true;
            }
        }
        now = deadline;
        return false;
    }
};

struct Fired {
    const char* what;
    LoopTime at;
    bool operator==(const Fired&) const = default;
};

TEST(RunLoop, TimersTickAtTheirIntervalsAndAreRearmedAsTheWindowDoes)
{
    ScriptedEvents events;
    std::vector<Fired> fired;
    RunLoop* self = nullptr;
    RunLoop loop(
        events, 100ms,
        [&](TimerId t) {
            fired.push_back({t == TimerId::Timer1 ? "T1" : t == TimerId::Timer2 ? "T2" : "T3", events.now});
            if (t == TimerId::Timer2) {
                // As the streaming: off at the start of its tick, on at its end, 3 times.
                self->StopTimer(TimerId::Timer2);
                events.now += 1ms;  // the tick's own work
                if (fired.size() < 4) self->StartTimer(TimerId::Timer2, 2ms);
                else self->StartTimer(TimerId::Timer3, 1ms);
            }
            if (t == TimerId::Timer3) self->StopTimer(TimerId::Timer3);
        },
        [&] { fired.push_back({"notice", events.now}); });
    self = &loop;

    loop.StartTimer(TimerId::Timer1, 1000ms);
    loop.RunUntil([] { return false; }, 2500ms);
    EXPECT_EQ(fired, (std::vector<Fired>{{"T1", 1000ms}, {"T1", 2000ms}}));

    // Starting a running timer starts a fresh interval; stopping cancels its tick.
    fired.clear();
    loop.StartTimer(TimerId::Timer1, 1000ms);  // at 2500: next at 3500, not 3000
    loop.RunUntil([] { return false; }, 1100ms);
    loop.StopTimer(TimerId::Timer1);
    loop.RunUntil([] { return false; }, 2000ms);
    EXPECT_EQ(fired, (std::vector<Fired>{{"T1", 3500ms}}));

    // Timer2 re-armed at the end of each tick: 2 ms after it, then Timer3 1 ms after the last.
    fired.clear();
    const LoopTime t0 = events.now;
    loop.StartTimer(TimerId::Timer2, 2ms);
    loop.RunUntil([&] { return !loop.TimerEnabled(TimerId::Timer2) && !loop.TimerEnabled(TimerId::Timer3); }, 1s);
    EXPECT_EQ(fired, (std::vector<Fired>{{"T2", t0 + 2ms}, {"T2", t0 + 5ms}, {"T2", t0 + 8ms}, {"T2", t0 + 11ms},
                                         {"T3", t0 + 13ms}}));
}

TEST(RunLoop, ABurstOfDeviceEventsIsOneNoticeOnceItSettles)
{
    ScriptedEvents events;
    events.event_times = {10ms, 40ms, 90ms, 500ms};
    std::vector<LoopTime> notices;
    RunLoop loop(events, 100ms, [](TimerId) {}, [&] { notices.push_back(events.now); });
    loop.RunUntil([] { return false; }, 1s);
    EXPECT_EQ(notices, (std::vector<LoopTime>{190ms, 600ms}));
}

// Whatever is written, only the ends of lines and the stream's own codes reach the terminal as
// they are; a character written in two pieces is kept whole, and what is left goes out at the end.
TEST(ConsoleStream, EscapesAllButTheEndsOfLinesAndItsOwnCodes)
{
    std::ostringstream terminal;
    {
        ConsoleStream err(terminal);
        err << "a\x1B[2J\n" << "\xD0";
        err << "\x96\r\tb" << std::flush;
        err.Codes("\r\033[K");
        err << "\xC2\x9B" "c\n\xFF" << 'd';
    }
    EXPECT_EQ(terminal.str(), "a\\x1B[2J\nЖ\\x0D\\x09b\r\033[K\\x9Bc\n\\xFFd");
}

TEST(ConsoleOutput, InAPipeOneLinePerSixteenPages)
{
    std::ostringstream err;
    ConsoleStream console(err);
    ConsoleOutput output(console, false);
    for (int page = 1; page <= 128; ++page) output.Progress(page, 128, 0us);
    output.EndProgress();
    EXPECT_EQ(err.str(), "16/128 pages\n32/128 pages\n48/128 pages\n64/128 pages\n80/128 pages\n96/128 pages\n"
                         "112/128 pages\n128/128 pages\n");
}

TEST(ConsoleOutput, OnATerminalABarWithTimeLeftThatLogLinesDoNotBreak)
{
    std::ostringstream err;
    ConsoleStream console(err);
    ConsoleOutput output(console, true);
    output.Progress(32, 128, 10s);  // 10 s for a quarter: 30 s to go
    output.Line("Сбой записи");
    output.EndProgress();
    EXPECT_EQ(err.str(),
              "\r[########------------------------] 32/128 pages, 0:30 left\033[K"
              "\r\033[KСбой записи\n"
              "\r[########------------------------] 32/128 pages, 0:30 left\033[K\n");
}

// What a terminal that knows only the carriage return and the end of line shows of `text`,
// line by line, without trailing spaces.
std::vector<std::string> ScreenLines(const std::string& text)
{
    std::vector<std::string> lines(1);
    std::size_t column = 0;
    for (char c : text) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            lines.emplace_back();
            column = 0;
        } else {
            std::string& line = lines.back();
            if (column < line.size()) line[column] = c; else line += c;
            ++column;
        }
    }
    for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
    return lines;
}

// A console without the terminal's codes (Windows before its virtual-terminal mode): the bar
// is erased and shortened with spaces, and nothing else is drawn.
TEST(ConsoleOutput, OnATerminalWithoutCodesTheBarIsErasedWithSpaces)
{
    std::ostringstream err;
    ConsoleStream console(err);
    ConsoleOutput output(console, true, ConsoleOutput::Detail::Normal, false);
    output.Progress(32, 128, 10s);
    output.Line("Сбой записи");
    output.Progress(128, 128, 40s);  // shorter: no time left
    output.EndProgress();
    EXPECT_EQ(err.str().find('\033'), std::string::npos);
    EXPECT_EQ(ScreenLines(err.str()),
              (std::vector<std::string>{"Сбой записи", "[################################] 128/128 pages", ""}));
}

}  // namespace
