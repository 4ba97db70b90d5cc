// The command-line tool in-process against the virtual meter, in virtual time: each
// command's output and exit code, the meter afterwards, and the files it leaves.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>

#include "core/json.h"
#include "core/utf8_walk.h"
#include "device/command.h"
#include "images/image_segments.h"
#include "images/stand_in_images.h"
#include "images/stored_images.h"
#include "settings/backup_file.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/image_set_folder.h"
#include "tests/support/read_file.h"

namespace fs = std::filesystem;

namespace {

// A path as a JSON string holds it: Windows' backslashes escaped.
std::string InJson(const fs::path& path)
{
    // A backslash goes out twice and every other character as it is, so C:\lm becomes C:\\lm,
    // while a POSIX path comes back unchanged. Quotes and controls are not escaped, so this suits
    // only paths without them.
    std::string text;
    for (const char c : path.string()) {
        if (c == '\\') text += '\\';
        text += c;
    }
    return text;
}

// Opcodes as they stand in a request's opcode byte. Tests use them to aim faults at one kind of
// command and to count how many of it the meter got. 20 writes one byte of the settings memory, 23
// sends one block of a page.
constexpr std::uint8_t kWriteEE = 20;
constexpr std::uint8_t kWriteBlock = 23;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The first character of `text` that a terminal would obey, or none: only ends of lines may pass.
std::optional<unsigned> RawControl(const std::string& text)
{
    // WalkUtf8 hands over whole characters through the first callback and bytes that form no
    // character through the second. Both keep only the first hit, so the answer is the earliest
    // offender in the text.
    std::optional<unsigned> found;
    WalkUtf8(
        text,
        [&](char32_t c, std::size_t, std::size_t) {
            // The test is on the decoded character, not on bytes. The pair C2 9B is U+009B and is
            // reported, while the Cyrillic log lines, whose UTF-8 also has bytes between 0x80 and
            // 0x9F, pass.
            if (!found && ((c < 0x20 && c != '\n') || (c >= 0x7F && c <= 0x9F))) found = static_cast<unsigned>(c);
        },
        [&](unsigned char byte) {
            // A byte that is no UTF-8 counts as well: a lone 0x9B copied through raw would arrive
            // here, not in the character callback.
            if (!found) found = byte;
        });
    return found;
}

void WriteText(const fs::path& path, const std::string& text)
{
    // Binary mode keeps the carriage returns and line feeds as given. Backup files have a fixed
    // line length and are checked for it, so a translated line end would change what the test
    // feeds in.
    std::ofstream file(path, std::ios::binary);
    file << text;
}

std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    // The search goes on one character after each hit, so overlapping hits count separately: "aa"
    // is found twice in "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// ---- choosing the meter ----

TEST_F(Cli, ListShowsEverySupportedMeterAndNothingElse)
{
    // Paths follow the order of plugging in: this meter becomes sim:1 and the next sim:2. Tests
    // that name a path or a bare handle such as 1 depend on that order.
    PlugMeter(MeterIds::Lm10, "A1.20");
    Plug(MeterIds::Lm11, WorkingMeter(MeterIds::Lm11, "B1.20"));
    backend.Plug(0x046D, 0xC077);  // a mouse
    EXPECT_EQ(Run({"list"}), kExitOk);
    EXPECT_EQ(out.str(), "ЛМ-10  104D:2543  sim:1\nЛМ-11  FF4D:F543  sim:2\n");

    out.str("");
    EXPECT_EQ(Run({"--json", "list"}), kExitOk);
    EXPECT_EQ(out.str(),
              "{\"command\":\"list\",\"ok\":true,\"meters\":[{\"model\":\"ЛМ-10\",\"vendor_id\":\"104D\",\"product_id\":\"2543\",\"path\":\"sim:1\"},"
              "{\"model\":\"ЛМ-11\",\"vendor_id\":\"FF4D\",\"product_id\":\"F543\",\"path\":\"sim:2\"}]}\n");
}

// A device is plugged in, but one that is no meter, so the commands must tell "nothing supported"
// from "nothing at all" and still end with the same code. update gets --yes so that it has no
// question to ask.
TEST_F(Cli, WithoutAMeterEveryCommandSaysSoWithExitCode3)
{
    backend.Plug(0x046D, 0xC077);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"list"}, {"status"}, {"backup"}, {"update", "--yes"}, {"set-option", "c1", "on"}}) {
        err.str("");
        EXPECT_EQ(Run(args), kExitNoMeter) << args[0];
        EXPECT_TRUE(Has(err.str(), "no meter")) << args[0] << ": " << err.str();
    }
}

// --wait: a meter plugged in later is waited for through hot-plug; none within the time given
// is "no meter"; Ctrl-C ends the wait.
TEST_F(Cli, WaitTakesTheMeterPluggedInLater)
{
    std::shared_ptr<VirtualMeter> m;
    const LoopTime start = events.Now();
    events.while_waiting = [&](LoopTime now) {
        // The callback runs again and again while the loop waits, so the check on m makes the
        // plugging happen once. Without it each later call would plug in one more meter.
        if (!m && now >= start + std::chrono::seconds(3)) {
            m = WorkingMeter(MeterIds::Lm11, "B1.20");
            const UsbIds usb = UsbIdsOf(MeterIds::Lm11);
            backend.Plug(usb.vendor_id, usb.product_id, m);  // a device event, as hot-plug brings it
        }
    };
    EXPECT_EQ(Run({"status", "--wait"}), kExitOk) << err.str();
    EXPECT_TRUE(Has(out.str(), "firmware:  B1.20")) << out.str();
    EXPECT_TRUE(Has(err.str(), "waiting for a meter to be plugged in")) << err.str();

    backend.Unplug(1);
    events.while_waiting = nullptr;
    err.str("");
    // The number bounds the wait; in the run above, --wait without a value waited past the three
    // seconds the meter took to appear. With nothing plugged in for 1.5 s of virtual time, the
    // result is the ordinary "no meter" code.
    EXPECT_EQ(Run({"status", "--wait=1.5"}), kExitNoMeter);
    EXPECT_TRUE(Has(err.str(), "no meter was plugged in within the time given to --wait")) << err.str();

    // The stop is requested the first time the loop waits, so the run ends while it is still
    // looking for a meter. The code is then the one for an interruption, not the one for a missing
    // meter.
    events.while_waiting = [&](LoopTime) { stop.Request(); };
    EXPECT_EQ(Run({"update", "--wait"}), kExitInterrupted);
    stop.Withdraw();
}

// With two candidates the tool picks none: it lists both with their paths and ends with its own
// exit code. Once a path is given, only the meter there may be touched, which the options of both
// meters show.
TEST_F(Cli, TwoMetersNeedAPath)
{
    auto first = PlugMeter(MeterIds::Lm10, "A1.20");
    auto second = PlugMeter(MeterIds::Lm11, "B1.20");
    EXPECT_EQ(Run({"status"}), kExitManyMeters);
    EXPECT_TRUE(Has(err.str(), "lm-updater-cli:   ЛМ-10  104D:2543  sim:1\nlm-updater-cli:   ЛМ-11  FF4D:F543  sim:2\n"))
        << err.str();
    EXPECT_TRUE(Has(err.str(), "2 meters plugged in: choose one with --meter ID (the start of its identity, see status) "
                               "or --path PATH\n"))
        << err.str();
    // In text mode the list of candidates is part of the complaint and goes to standard error, so
    // a script reading standard output gets nothing. With --json the same list is a field of the
    // error object on standard output.
    EXPECT_TRUE(out.str().empty());
    EXPECT_EQ(Run({"--json", "status"}), kExitManyMeters);
    EXPECT_TRUE(Has(out.str(), "\"meters\":[{\"model\":\"ЛМ-10\",\"vendor_id\":\"104D\",\"product_id\":\"2543\",\"path\":"
                               "\"sim:1\"},{\"model\":\"ЛМ-11\",\"vendor_id\":\"FF4D\",\"product_id\":\"F543\",\"path\":\"sim:2\"}]"))
        << out.str();
    out.str("");

    EXPECT_EQ(Run({"--path", "sim:1", "set-option", "c1", "on"}), kExitOk) << err.str();
    EXPECT_EQ(first->Options().auto_save, 1);
    EXPECT_EQ(second->Options().auto_save, 0) << "the other meter was written";

    EXPECT_EQ(Run({"--path", "sim:7", "status"}), kExitNoMeter);
    EXPECT_TRUE(Has(err.str(), "no meter at sim:7"));
}

// With -q there is no log to look at, and JSON carries only its own line: the complaint itself
// names the node, the rule and the re-plug.
TEST_F(Cli, AMeterWithoutAccessRightsNamesTheNodeTheRuleAndTheReplug)
{
    PlugMeter(MeterIds::Lm11, "B1.20");
    backend.DenyAccess(1, true);
    EXPECT_EQ(Run({"-q", "--json", "status"}), kExitFailed);
    const std::string line = "no access to the meter at sim:1: the system lets only a user with the udev rule "
                             "60-lm-updater.rules open it; install the rule (see lm-updater-cli(1)), then unplug the "
                             "meter and plug it in again";
    // The whole of standard error is compared, so under -q the complaint must stand alone, without
    // log lines. The same sentence, without the program's name, is the JSON error.
    EXPECT_EQ(err.str(), "lm-updater-cli: " + line + "\n");
    EXPECT_EQ(out.str(), "{\"command\":\"status\",\"ok\":false,\"exit_code\":1,\"reason\":\"no_access\",\"error\":\"" +
                             line + "\"}\n");
}

// A script tells failures apart by the reason's word, and each word has its one exit code.
TEST_F(Cli, EveryJsonErrorCarriesItsReason)
{
    const struct {
        const char* what;
        std::function<void(Cli&)> setup;
        std::vector<std::string> args;
        const char* reason;
        int exit_code;
    } rows[] = {
        {"no meter", [](Cli&) {}, {"status"}, "no_meter", kExitNoMeter},
        {"none at the path", [](Cli& f) { f.PlugMeter(MeterIds::Lm11, "B1.20"); }, {"--path", "sim:9", "status"},
         "no_meter", kExitNoMeter},
        {"two meters", [](Cli& f) { f.PlugMeter(MeterIds::Lm10, "A1.20"); f.PlugMeter(MeterIds::Lm11, "B1.20"); },
         {"status"}, "many_meters", kExitManyMeters},
        {"held by another program",
         [](Cli& f) { f.backend.HoldFromOutside(f.Plug(MeterIds::Lm11, WorkingMeter(MeterIds::Lm11, "B1.20")), "x"); },
         {"backup"}, "busy", kExitBusy},
        {"no access", [](Cli& f) { f.backend.DenyAccess(f.Plug(MeterIds::Lm11, WorkingMeter(MeterIds::Lm11, "B1.20")), true); },
         {"update", "--yes"}, "no_access", kExitFailed},
        {"a restore file that is none", [](Cli&) {}, {"restore", "/nonexistent/lm.hex"}, "bad_file", kExitUsage},
        {"an image set that is none", [](Cli&) {}, {"--images", "/nonexistent/set", "status"}, "bad_image_set", kExitUsage},
        {"stand-ins for a real meter",
         [](Cli& f) { f.backend.PassAsReal(f.Plug(MeterIds::Lm11, WorkingMeter(MeterIds::Lm11, "B1.20"))); },
         {"update", "--yes"}, StoredImagesAreStandIn() ? "stand_in_set" : nullptr, kExitFailed},
    };
    for (const auto& row : rows) {
        if (row.reason == nullptr) continue;  // built with real images
        SCOPED_TRACE(row.what);
        // The rows share one backend, so whatever the row before plugged in is taken out first; a
        // meter left over would turn "no meter" into a success or one meter into two. The rows
        // plug in six meters in all, well below the bound of 32.
        for (SimBackend::Handle h = 1; h < 32; ++h)
            if (backend.IsPlugged(h)) backend.Unplug(h);
        out.str("");
        row.setup(*this);
        std::vector<std::string> args{"--json"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        EXPECT_EQ(Run(args), row.exit_code);
        EXPECT_TRUE(Has(out.str(), ",\"ok\":false,\"exit_code\":" + std::to_string(row.exit_code) + ",\"reason\":\"" +
                                       row.reason + "\",\"error\":\""))
            << out.str();
    }
}

// ---- status ----

TEST_F(Cli, StatusShowsWhatThePollRead)
{
    auto m = PlugMeter(MeterIds::Lm11, "B1.20", 136);
    m->SetBatteryRaw(20000);  // 1.25 V
    // The first byte is c1 and the last is c3, each 1 for on. The two in the middle belong
    // together to c2: 4, 1 is on and 1, 4 is off. So {1, 4, 1, 0} must be shown as c1 on, c2 on,
    // c3 off.
    m->SetOptions({1, 4, 1, 0});
    EXPECT_EQ(Run({"status"}), kExitOk) << err.str();
    const std::string text = out.str();
    EXPECT_TRUE(Has(text, "model:     ЛМ-11 (FF4D:F543)\n")) << text;
    EXPECT_TRUE(Has(text, "firmware:  B1.20\n")) << text;
    EXPECT_TRUE(Has(text, "image:     interrupted (marker 136): run update to reload the firmware\n")) << text;
    EXPECT_TRUE(Has(text, "battery:   1.250 V, low: charge the battery\n")) << text;
    EXPECT_TRUE(Has(text, "options:   c1 on, c2 on, c3 off\n")) << text;
    EXPECT_TRUE(Has(text, "identity:  A58595A5B5C5D6062636465A0A1A2A4A5\n")) << text;
    EXPECT_TRUE(Has(text, "status:    Перезагрузите прошивку B1.20\n")) << text;
    // The log goes to standard error, as the window shows it.
    EXPECT_EQ(err.str(), "Divoda ЛМ-11 подключен\n");
}

// The version text takes the five bytes from address 496 to 500, here A1.35. Overwriting 496 and
// 498 spoils the letter and the point but leaves the digits at 497, 499 and 500, so the number is
// still 135 while the text needs escaping. The whole line is compared, which also pins the order
// of the fields.
TEST_F(Cli, StatusJsonHasEveryFieldAndEscapesOddBytes)
{
    auto m = PlugMeter(MeterIds::Lm10, "A1.35");
    m->SetSettingsByte(496, 0x01);  // a control character in the version text
    m->SetSettingsByte(498, '"');
    EXPECT_EQ(Run({"--json", "status"}), kExitOk) << err.str();
    EXPECT_EQ(out.str(),
              "{\"command\":\"status\",\"ok\":true,\"model\":\"ЛМ-10\",\"model_code\":10,\"vendor_id\":\"104D\","
              "\"product_id\":\"2543\",\"path\":\"sim:1\",\"firmware\":\"\\u00011\\\"35\",\"firmware_number\":135,"
              "\"marker\":1,\"image\":\"complete\",\"battery_volts\":1.875,\"battery_low\":false,"
              "\"options\":{\"c1\":false,\"c2\":false,\"c3\":false},"
              "\"identity\":\"A18191A1B1C1D2022232425A0A1A2A4A5\","
              "\"status_text\":\"Текущая версия прошивки \\u00011\\\"35\","
              "\"images\":{\"folder\":null,\"stand_in\":" + std::string(StoredImagesAreStandIn() ? "true" : "false") +
                  "}}\n");
}

// The identity status prints is the meter's own, without the version text, and it is what
// --meter takes.
TEST_F(Cli, TheIdentityStatusPrintsChoosesTheMeter)
{
    PlugMeter(MeterIds::Lm10, "A1.35");
    PlugMeter(MeterIds::Lm11, "B1.20");
    // Two meters are plugged in, so the first status needs a path. The second run below gives only
    // the identity and must end at the same path, sim:2.
    ASSERT_EQ(Run({"--path", "sim:2", "--json", "status"}), kExitOk) << err.str();
    const std::optional<JsonValue> status = ParseJson(out.str());
    // The assertion comes before the member is read: if the output did not parse or had no
    // identity, the next line would dereference nothing.
    ASSERT_TRUE(status && status->Member("identity")) << out.str();
    const std::string identity = status->Member("identity")->text;
    EXPECT_EQ(identity.size(), 33u) << identity;
    out.str("");
    EXPECT_EQ(Run({"--meter", identity, "--json", "status"}), kExitOk) << err.str();
    EXPECT_NE(out.str().find("\"path\":\"sim:2\""), std::string::npos) << out.str();
}

// Bytes 0x80..0x9F of the meter are C1 controls, which a terminal would obey.
TEST_F(Cli, StatusEscapesEveryControlCharacterOfTheMeter)
{
    auto m = PlugMeter(MeterIds::Lm11, "B1.35");
    m->SetSettingsByte(496, 0x9B);  // CSI
    m->SetSettingsByte(498, 0x1B);  // ESC
    EXPECT_EQ(Run({"status"}), kExitOk) << err.str();
    EXPECT_TRUE(Has(out.str(), "firmware:  \\x9B1\\x1B35\n")) << out.str();
    EXPECT_EQ(out.str().find('\x1B'), std::string::npos);
    // The meter's byte 0x9B read as a character is U+009B, and written out in UTF-8 that is C2 9B.
    // The line before looks for a raw escape, this one for the two-byte form of the other control.
    EXPECT_EQ(out.str().find("\xC2\x9B"), std::string::npos);
}

// Standard error too shows escaped what comes from outside: the meter's version text (in the
// status line of -v), the name another program gives itself (any process may), a line of an
// owner's manifest quoted in its refusal.
TEST_F(Cli, StandardErrorEscapesWhatComesFromOutside)
{
    // Checks one run's output in two ways, that the escaped form is present and that no raw
    // control is, then empties the stream. So each use judges the text written since the one
    // before.
    const auto shown_escaped = [&](const std::string& part) {
        EXPECT_TRUE(Has(err.str(), part)) << err.str();
        EXPECT_EQ(RawControl(err.str()), std::nullopt) << err.str();
        err.str("");
    };

    auto m = WorkingMeter(MeterIds::Lm11, "B1.35");
    m->SetSettingsByte(496, 0x9B);  // CSI
    m->SetSettingsByte(498, 0x1B);  // ESC
    SimBackend::Handle handle = Plug(MeterIds::Lm11, m);
    // The version text reaches standard error only through the status line, which -v turns on; a
    // plain status would write it to standard output alone.
    EXPECT_EQ(Run({"-v", "status"}), kExitOk) << err.str();
    shown_escaped("[Текущая версия прошивки \\x9B1\\x1B35]");

    backend.Unplug(handle);
    handle = Plug(MeterIds::Lm11, WorkingMeter(MeterIds::Lm11, "B1.20"));
    backend.HoldFromOutside(handle, "\x1B]0;x\x07\r\x1B[2K (pid 42)");  // retitles, then erases the line
    EXPECT_EQ(Run({"status"}), kExitBusy);
    shown_escaped("in use by another program (\\x1B]0;x\\x07\\x0D\\x1B[2K (pid 42))");
    backend.Unplug(handle);

    ImageSetFolder owner("lm-cli-control-set");
    // The literal is split after \x9B because a hex escape takes every hex digit that follows, and
    // the d and e of "den" are such digits. The line is appended to an otherwise valid manifest,
    // so the unknown entry is what the refusal quotes.
    WriteText(owner.folder / kManifestFileName, FormatManifest(owner.manifest) + "\x1B[8mhid\x9B" "den 1\n");
    EXPECT_EQ(Run({"--images", owner.folder.string(), "status"}), kExitUsage);
    shown_escaped("unknown entry '\\x1B[8mhid\\x9Bden'");
}

// The last of the version's digits, at address 500, is an x, so no number can be made of it. The
// command then fails with nothing on standard output, rather than printing a status with a part
// missing.
TEST_F(Cli, AVersionTextThatIsNoNumberFailsTheStatus)
{
    PlugMeter(MeterIds::Lm11, "B1.3x");
    EXPECT_EQ(Run({"status"}), kExitFailed);
    EXPECT_TRUE(Has(err.str(), "облом2")) << err.str();
    EXPECT_TRUE(out.str().empty());
}

// ---- set-option ----

TEST_F(Cli, SetOptionWritesAsTheWindowDoes)
{
    // One meter serves all the rows, so each starts from the options the row before left. The
    // fourth repeats the third and must find nothing to do; the fifth turns c2 off by swapping the
    // middle bytes from 4, 1 back to 1, 4 and leaves c1 and c3 alone.
    auto m = PlugMeter(MeterIds::Lm11, "B1.20");
    const struct {
        std::vector<std::string> args;
        VirtualMeter::OptionBytes after;
        std::string said;
    } cases[] = {
        {{"set-option", "c1", "on"}, {1, 1, 4, 0}, "c1 on\n"},
        {{"set-option", "c2", "on"}, {1, 4, 1, 0}, "c2 on\n"},
        {{"set-option", "c3", "on"}, {1, 4, 1, 1}, "c3 on\n"},
        {{"set-option", "c3", "on"}, {1, 4, 1, 1}, "c3 on (already)\n"},
        {{"set-option", "c2", "off"}, {1, 1, 4, 1}, "c2 off\n"},
    };
    for (const auto& c : cases) {
        out.str("");
        // The record of transfers is emptied for each row, so that the count of writes below
        // belongs to this command. For the "already" row it has to be zero.
        m->ClearTransfers();
        EXPECT_EQ(Run(c.args), kExitOk) << err.str();
        EXPECT_EQ(m->Options(), c.after) << c.args[1] << " " << c.args[2];
        EXPECT_EQ(out.str(), c.said);
        if (Has(c.said, "already")) {
            EXPECT_EQ(CountCommands(*m, kWriteEE), 0u);
        }
    }
}

TEST_F(Cli, AnOptionTheMeterDoesNotTakeIsAFailure)
{
    auto m = PlugMeter(MeterIds::Lm11, "B1.20");
    // The failure is queued for eight writes, so that repeating the write does not get it through.
    // The option must still be off afterwards, and the command must not report success.
    m->Faults().Aim(kWriteEE, {.fail_send = true}, 8);
    EXPECT_EQ(Run({"--json", "set-option", "c1", "on"}), kExitFailed);
    EXPECT_EQ(m->Options().auto_save, 0);
    EXPECT_TRUE(Has(out.str(), "\"ok\":false,\"exit_code\":1")) << out.str();
}

// ---- backup ----

TEST_F(Cli, BackupGoesWhereTheWindowPutsItOrIntoTheFileGiven)
{
    auto m = PlugMeter(MeterIds::Lm11, "B1.20");
    // The memory is copied before the command runs, so the file is compared with what the meter
    // held beforehand. The copy goes byte by byte because the two sides have different array
    // types.
    SettingsMemory expected;
    std::copy(m->Settings().begin(), m->Settings().end(), expected.begin());

    EXPECT_EQ(Run({"backup"}), kExitOk) << err.str();
    // The name is the meter's identity, its version text, then the time to the minute and the
    // date, all from the fixture's clock. Two backups of one meter in the same minute would
    // therefore get the same name, which is why other tests move the clock on.
    const fs::path saved = documents / "lm12_01" / "A58595A5B5C5D6062636465A0A1A2A4A5B1.20_1035_161226.hex";
    EXPECT_EQ(out.str(), saved.string() + "\n");
    EXPECT_EQ(ReadFile(saved), BackupFileContent(expected));

    out.str("");
    const fs::path chosen = documents / "mine.hex";
    EXPECT_EQ(Run({"--json", "backup", chosen.string()}), kExitOk) << err.str();
    EXPECT_EQ(out.str(), "{\"command\":\"backup\",\"ok\":true,\"file\":\"" + InJson(chosen) + "\"}\n");
    EXPECT_EQ(ReadFile(chosen), BackupFileContent(expected));
}

TEST_F(Cli, ABackupThatCannotBeReadLeavesNoFile)
{
    auto m = PlugMeter(MeterIds::Lm11, "B1.20");
    const fs::path chosen = documents / "mine.hex";
    bool armed = false;
    // The poll's reads go through; the backup's fail.
    m->Faults().Clear();
    // The same meter is now plugged in twice, directly as sim:1 and behind the tripwire as sim:2,
    // so the run names the second. The trip is the read of address 100 (high byte 0, low byte
    // 100), from which point reads are given failing fetches.
    Plug(MeterIds::Lm11, std::make_shared<TripwirePeer>(
                             m, [&](const std::uint8_t* r) { return r[report::kOpcode] == 21 && r[1] == 0 && r[2] == 100; },
                             [&] { armed = true; m->Faults().Aim(21, {.failed_fetches = 3}, 2000); }));
    EXPECT_EQ(Run({"--path", "sim:2", "backup", chosen.string()}), kExitFailed);
    // Shows that the tripwire was reached. Otherwise the run could have failed earlier, for
    // another reason, and the missing file would prove nothing about a backup that breaks off.
    EXPECT_TRUE(armed);
    EXPECT_FALSE(fs::exists(chosen));
    EXPECT_TRUE(Has(err.str(), "Ошибка протокола USB 21")) << err.str();
}

// ---- update ----

TEST_F(Cli, UpdateRunsTheWholeUpdateAndChecksTheMarker)
{
    auto m = PlugMeter(MeterIds::Lm11, "B1.20");
    EXPECT_EQ(Run({"update"}), kExitOk) << err.str();
    // The built-in images are stored packed. RestoreImage with the model's own boundaries gives
    // the bytes the flash must hold, so this checks both the choice of image for the model and its
    // unpacking.
    EXPECT_EQ(m->Flash(), RestoreImage(StoredImage3(), BoundariesForModel11()));
    // One commit for each page: the image of 32768 bytes is 128 pages of 256 bytes, and each page
    // goes out as 16 blocks, 2048 blocks in all.
    EXPECT_EQ(m->Commits().size(), 128u);
    EXPECT_EQ(m->VersionText(), "B1.35");
    EXPECT_EQ(m->Marker(), 1);
    EXPECT_EQ(out.str(), "updated ЛМ-11 from B1.20 to B1.35\n");
    EXPECT_EQ(Backups().size(), 1u);
    // In a pipe: one line per 16 pages, between the backup's lines and the success line.
    const std::string log = err.str();
    // One progress line per 16 pages gives 128 / 16 = 8 lines.
    EXPECT_EQ(Count(log, " pages\n"), 8u) << log;
    EXPECT_TRUE(Has(log, "папку \"Мои документы/lm12_01\"\n")) << log;
    EXPECT_TRUE(Has(log, "lm12_01\n16/128 pages\n32/128 pages\n")) << log;
    EXPECT_TRUE(Has(log, "128/128 pages\nПроцесс завершен успешно !!\n")) << log;
    // The streaming ran at the timers' pace: 2048 ticks of at least 2 ms.
    EXPECT_GE(events.Now(), std::chrono::milliseconds(2048 * 2 + 128 * 10));
}

// An A1.16 meter is updated here because its firmware is old enough for the update to replace the
// calibration by defaults, which the summary has to report. The seconds are left unpinned: the
// text is compared up to that field, and then its ending.
TEST_F(Cli, UpdateSummaryInJson)
{
    PlugMeter(MeterIds::Lm10, "A1.16");
    EXPECT_EQ(Run({"--json", "update"}), kExitOk) << err.str();
    const std::string text = out.str();
    EXPECT_TRUE(text.starts_with("{\"command\":\"update\",\"ok\":true,\"model\":\"ЛМ-10\",\"firmware_before\":\"A1.16\","
                                 "\"firmware_after\":\"A1.35\",\"pages\":128,\"backup\":\"" +
                                 InJson(Backups().at(0)) + "\",\"calibration_replaced\":true,\"seconds\":"))
        << text;
    EXPECT_TRUE(text.ends_with("}\n")) << text;
}

// Three runs on one meter: a refusal that must leave it unwritten, a consent, and --yes. The last
// updates a meter that already has the new firmware, and that is still carried out.
TEST_F(Cli, OnATerminalUpdateAsksFirstAndDrawsABar)
{
    auto m = PlugMeter(MeterIds::Lm11, "B1.20");
    in_terminal = true;
    err_terminal = true;
    in.str("n\n");
    EXPECT_EQ(Run({"update"}), kExitFailed);
    EXPECT_TRUE(Has(err.str(), "Update the firmware of ЛМ-11 (now B1.20)? [y/N] ")) << err.str();
    EXPECT_EQ(CountCommands(*m, kWriteEE), 0u) << "written without consent";

    err.str("");
    // Setting a new string does not reset a stream's state flags. If the first run read to the end
    // of its input, the answer below would not be read without this clear.
    in.clear();
    in.str("y\n");
    EXPECT_EQ(Run({"update"}), kExitOk) << err.str();
    const std::string log = err.str();
    // Half the pages fill 16 of the bar's 32 cells. The other 64 pages take 1024 blocks at 2 ms or
    // more and 10 ms or more per page, at least 2.7 s, which is shown as 0:03.
    EXPECT_TRUE(Has(log, "\r[################----------------] 64/128 pages, 0:03 left\033[K")) << log;
    EXPECT_EQ(Count(log, "\n16/128 pages"), 0u) << "pipe lines on a terminal";

    // --yes does not ask.
    err.str("");
    in.clear();
    in.str("");
    EXPECT_EQ(Run({"update", "--yes"}), kExitOk) << err.str();
    EXPECT_FALSE(Has(err.str(), "[y/N]"));
}

TEST_F(Cli, AMeterUnpluggedInTheMiddleOfAnUpdate)
{
    auto m = WorkingMeter(MeterIds::Lm11, "B1.20");
    // The handle is known only when Plug returns, but the tripwire that needs it must exist before
    // that. So it is declared first, captured by reference and filled in afterwards; a capture by
    // value would unplug handle 0.
    SimBackend::Handle handle = 0;
    auto peer = std::make_shared<TripwirePeer>(
        m, [](const std::uint8_t* r) { return r[report::kOpcode] == 22 && r[1] == 40; },  // the commit of page 41
        [&] { backend.Unplug(handle); });
    // The unplug shows as transfers that fail, then as the device event.
    handle = Plug(MeterIds::Lm11, peer);

    EXPECT_EQ(Run({"--json", "update"}), kExitNoMeter);
    EXPECT_TRUE(Has(err.str(), "Divoda ЛМ-11 отключен\n")) << err.str();
    EXPECT_TRUE(Has(err.str(), "the meter went away during the update")) << err.str();
    EXPECT_TRUE(Has(out.str(), "\"ok\":false,\"exit_code\":3")) << out.str();
    // The virtual meter outlives its unplugging because the test still holds it, so what the
    // update left behind can be looked at. Marker 136 stands for an image not completely written
    // and tells the user to run the update again.
    EXPECT_EQ(m->Marker(), 136) << "the interrupted image must stay marked";
    EXPECT_FALSE(Has(out.str(), "\"ok\":true"));
}

TEST_F(Cli, AFailingTransferEndsTheUpdateUnfinished)
{
    auto m = PlugMeter(MeterIds::Lm11, "B1.20");
    // The meter stays busy on block 300 each of the three times its page is sent.
    m->Faults().Aim(kWriteBlock, {}, 299);
    // Faults queue up per opcode and an empty one lets a command through, so 299 blocks pass and
    // the 300th is answered busy. With 16 blocks a page that is the 12th block of page 19 (18 * 16
    // = 288), so in the loop below 11 blocks pass on each resend before the busy one comes again.
    m->Faults().Aim(kWriteBlock, {.busy_answers = 3});
    for (int again = 0; again < 2; ++again) {
        m->Faults().Aim(kWriteBlock, {}, 11);
        m->Faults().Aim(kWriteBlock, {.busy_answers = 3});
    }
    EXPECT_EQ(Run({"update", "--yes"}), kExitFailed);
    EXPECT_TRUE(Has(err.str(), "команда 23\nОбновление не завершено: перезагрузите прошивку")) << err.str();
    EXPECT_TRUE(Has(err.str(), "the update did not complete")) << err.str();
    EXPECT_TRUE(out.str().empty());
    EXPECT_EQ(m->Marker(), 136);
}

TEST_F(Cli, TheWriteErrorBoxIsALineAndTheAnswerOk)
{
    auto m = PlugMeter(MeterIds::Lm11, "B1.20");
    // A round of the queue is 14 sends: ten good blocks, then four corrupted ones for block 11.
    // Three rounds last through the resends of the page, after which the update has to give up and
    // report the write error.
    for (int send = 0; send < 3; ++send) {  // block 11 never comes back right, page after page
        m->Faults().Aim(kWriteBlock, {}, 10);
        m->Faults().Aim(kWriteBlock, {.corrupt_byte = 5}, 4);
    }
    EXPECT_EQ(Run({"update"}), kExitFailed);
    EXPECT_TRUE(Has(err.str(), "Повтор записи\nОшибка записи\n")) << err.str();
}

// -q leaves only the tool's own complaints on standard error; -v adds the status line.
TEST_F(Cli, QuietAndVerboseChooseWhatStandardErrorShows)
{
    PlugMeter(MeterIds::Lm11, "B1.20");
    EXPECT_EQ(Run({"-q", "update", "--yes"}), kExitOk);
    EXPECT_EQ(err.str(), "");
    EXPECT_TRUE(Has(out.str(), "updated ЛМ-11 from B1.20 to B1.35")) << out.str();
    err.str("");
    EXPECT_EQ(Run({"-q", "--path", "nowhere", "status"}), kExitNoMeter);
    EXPECT_EQ(err.str(), "lm-updater-cli: no meter at nowhere\n");
    err.str("");
    // The update above went through, so the version in the status line is the new one. The --yes
    // has no use for status but is accepted there.
    EXPECT_EQ(Run({"-v", "status", "--yes"}), kExitOk);
    EXPECT_TRUE(Has(err.str(), "[Текущая версия прошивки B1.35]\n")) << err.str();
}

// The refusal names the set: the built-in one, or a stand-in set from a folder.
TEST_F(Cli, TheStandInImagesNeverGoIntoARealMeter)
{
    ImageSetFolder stand_ins("lm-cli-stand-in-set");
    for (std::size_t i = 0; i < 3; ++i)
        stand_ins.stored[i] = PackImage(MakeStandInImage(static_cast<int>(i) + 1), stand_ins.Row(i));
    stand_ins.manifest.stand_in = true;
    stand_ins.Write();
    const struct { bool built_in; std::vector<std::string> args; std::string which; } rows[] = {
        {true, {"update"}, "the images built into this program are stand-ins, not the meters' firmware"},
        {false, {"--images", stand_ins.folder.string(), "update"},
         "the image set in " + stand_ins.folder.string() + " holds stand-ins, not the meters' firmware"},
    };
    auto m = PlugMeter(MeterIds::Lm11, "B1.20");
    backend.PassAsReal(1);
    // Input counts as a terminal and no --yes is given, so an update that got as far as asking
    // would print its question. The check for [y/N] below shows that the refusal comes before it.
    in_terminal = true;  // refused before anything is asked
    for (const auto& row : rows) {
        if (row.built_in && !StoredImagesAreStandIn()) continue;  // built with real images
        err.str("");
        EXPECT_EQ(Run(row.args), kExitFailed) << row.which;
        EXPECT_TRUE(Has(err.str(), row.which)) << err.str();
        EXPECT_TRUE(Has(err.str(), "a real meter is updated only from an owner's image set")) << err.str();
        EXPECT_TRUE(Has(err.str(), "status, set-option, backup and restore work")) << err.str();
        EXPECT_FALSE(Has(err.str(), "[y/N]")) << err.str();
    }
    EXPECT_EQ(CountCommands(*m, kWriteEE), 0u);
    EXPECT_EQ(CountCommands(*m, kWriteBlock), 0u);
}

// Another program holds the meter for the whole run: every command that needs the meter says
// so with its own exit code and sends nothing. One that lets go within a poll tick's time is
// waited for.
TEST_F(Cli, AMeterAnotherProgramHoldsIsBusyAndGetsNothing)
{
    const std::vector<std::vector<std::string>> commands = {
        {"status"}, {"backup"}, {"update", "--yes"}, {"set-option", "c1", "on"}};
    for (const auto& command : commands) {
        SCOPED_TRACE(command.front());
        auto m = WorkingMeter(MeterIds::Lm11, "B1.20");
        const SimBackend::Handle handle = Plug(MeterIds::Lm11, m);
        backend.HoldFromOutside(handle, "lm-updater (pid 42)");
        err.str("");
        EXPECT_EQ(Run(command), kExitBusy) << err.str();
        EXPECT_TRUE(Has(err.str(), "in use by another program (lm-updater (pid 42))")) << err.str();
        // Not even the poll's reads may go out while another program has the meter, so the record
        // must be wholly empty, not just free of writes.
        EXPECT_TRUE(m->Transfers().empty());
        backend.Unplug(handle);
    }

    auto m = WorkingMeter(MeterIds::Lm11, "B1.20");
    const SimBackend::Handle handle = Plug(MeterIds::Lm11, m);
    backend.HoldFromOutside(handle, "lm-updater (pid 42)");
    const LoopTime start = events.Now();
    events.while_waiting = [&](LoopTime now) {
        // The hold ends after 400 ms of virtual time, while the run is still trying. The command
        // must then carry on by itself and finish the update, not give up at the first refusal.
        if (now >= start + std::chrono::milliseconds(400)) backend.ReleaseFromOutside(handle);
    };
    EXPECT_EQ(Run({"update", "--yes"}), kExitOk) << err.str();
    EXPECT_EQ(m->Marker(), 1);
    backend.Unplug(handle);

    // Another program takes the meter between our poll and our click: the click waits, the
    // meter is read again, and the update runs.
    auto late = WorkingMeter(MeterIds::Lm11, "B1.20");
    SimBackend::Handle late_handle = 0;
    // The trip is a read of address 1022 (3 * 256 + 254), which comes while our own program has
    // the meter open. The outside hold therefore takes effect only once the meter is free again,
    // between the poll and the command. The handle is captured by reference because it is assigned
    // by this very statement.
    late_handle = Plug(MeterIds::Lm11, std::make_shared<TripwirePeer>(
                                           late, [](const std::uint8_t* r) { return r[report::kOpcode] == 21 && r[1] == 3 && r[2] == 0xFE; },
                                           [&] { backend.HoldFromOutsideOnceFree(late_handle, "lm-updater (pid 42)"); }));
    const LoopTime taken = events.Now();
    events.while_waiting = [&](LoopTime now) {
        if (now >= taken + std::chrono::milliseconds(300)) backend.ReleaseFromOutside(late_handle);
    };
    err.str("");
    EXPECT_EQ(Run({"update", "--yes"}), kExitOk) << err.str();
    EXPECT_EQ(late->Marker(), 1);
    EXPECT_TRUE(Has(err.str(), "Прибор занят другой программой: lm-updater (pid 42)")) << err.str();
}

TEST_F(Cli, ChecksumIsWhatTheMeterReports)
{
    // The checksum is the plain sum of the image's bytes. With all others zero, 0x12 + 0x34 =
    // 0x46, which is 70 and is printed both in decimal and as six hex digits.
    auto m = PlugMeter(MeterIds::Lm11, "B1.35");
    Image flash{};
    flash.fill(0);
    flash[0] = 0x12;
    flash[1] = 0x34;  // 0x46 in all
    m->SetFlash(flash);
    EXPECT_EQ(Run({"checksum"}), kExitOk) << err.str();
    EXPECT_EQ(out.str(), "70 (0x000046)\n");
    out.str("");
    EXPECT_EQ(Run({"--json", "checksum"}), kExitOk) << err.str();
    EXPECT_EQ(out.str(), "{\"command\":\"checksum\",\"ok\":true,\"checksum\":70,\"hex\":\"0x000046\"}\n");
}

// Ctrl-C ends a command between two commands to the meter, never inside one, and the last
// line says where it left the meter. The completion (one second) is let end as it would.
TEST_F(Cli, AnInterruptedUpdateSaysWhereItLeftTheMeter)
{
    constexpr std::uint8_t kReadEE = 21, kWriteEE = 20, kWriteBlock = 23;
    // The nth command picks the phase. The 100th read falls in the backup, before anything is
    // written. The 500th block is past 31 whole pages (31 * 16 = 496), so 31 are reported and the
    // marker stays 136. The second settings write falls in the completion, which runs to its end,
    // so that row expects success and no message.
    const struct {
        const char* name;
        std::uint8_t opcode;
        int nth;  // the stop comes as the meter gets the nth command of that opcode
        int exit_code;
        const char* said;
        std::uint8_t marker;
    } rows[] = {
        {"in the backup", kReadEE, 100, kExitInterrupted,
         "interrupted before the update wrote anything; the meter is as it was", 1},
        {"in the streaming", kWriteBlock, 500, kExitInterrupted,
         "interrupted after 31 of 128 pages; the meter's image is incomplete (marker 136): run "
         "'lm-updater-cli update' again to finish it", 136},
        {"in the completion", kWriteEE, 2, kExitOk, "", 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The row before ended with a stop requested, so it is withdrawn before a new run starts.
        // The backups are removed as well, since the first row checks that there is none.
        stop.Withdraw();
        fs::remove_all(documents / "lm12_01");
        auto m = WorkingMeter(MeterIds::Lm11, "B1.20");
        int seen = 0;
        const SimBackend::Handle handle = Plug(
            MeterIds::Lm11, std::make_shared<TripwirePeer>(
                                m, [&](const std::uint8_t* r) { return r[report::kOpcode] == row.opcode && ++seen == row.nth; },
                                [&] { stop.Request(); }));
        err.str("");
        EXPECT_EQ(Run({"update", "--yes"}), row.exit_code) << err.str();
        if (*row.said) {
            EXPECT_TRUE(Has(err.str(), row.said)) << err.str();
        }
        EXPECT_EQ(m->Marker(), row.marker);
        if (row.opcode == kReadEE) {
            EXPECT_TRUE(Backups().empty());
            EXPECT_EQ(CountCommands(*m, kWriteEE), 0u);
        }
        if (row.opcode == kWriteBlock) {
            // The stop arrives as the meter gets the 500th block. That command is completed and
            // the 501st is not sent, so the count is exactly 500.
            EXPECT_EQ(CountCommands(*m, kWriteBlock), 500u) << "the block in hand is sent whole";
        }
        backend.Unplug(handle);
    }
}

// A backup or a restore stopped between two of its commands: no file, or the bytes written
// so far and where the memory before them is.
TEST_F(Cli, AnInterruptedBackupOrRestoreSaysWhatItLeft)
{
    auto m = WorkingMeter(MeterIds::Lm11, "B1.35");
    SimBackend::Handle handle = 0;
    // The meter, plugged in anew, with the stop coming as it gets the nth command of `opcode`.
    const auto plug_stopping_at = [&](std::uint8_t opcode, int nth) {
        if (handle != 0) backend.Unplug(handle);
        // The counter is shared and captured by value because the predicate lives on in the
        // plugged-in peer after this lambda has returned; a reference to a local would dangle.
        // Each plugging gets a fresh counter, so earlier runs do not count.
        auto seen = std::make_shared<int>(0);
        handle = Plug(MeterIds::Lm11, std::make_shared<TripwirePeer>(
                                          m, [=](const std::uint8_t* r) { return r[report::kOpcode] == opcode && ++*seen == nth; },
                                          [&] { stop.Request(); }));
        stop.Withdraw();
    };
    plug_stopping_at(21, 300);
    EXPECT_EQ(Run({"backup"}), kExitInterrupted);
    EXPECT_TRUE(Has(err.str(), "interrupted during the backup; no file written")) << err.str();
    EXPECT_TRUE(Backups().empty());

    plug_stopping_at(0, 1);  // never
    ASSERT_EQ(Run({"backup"}), kExitOk) << err.str();
    const fs::path saved = Backups().back();
    std::string text = ReadFile(saved);
    text.replace(0, 6, "ABCDEF");  // addresses 0, 1 and 2 differ from the meter
    WriteText(saved, text);
    // The restore makes a backup of its own first. A minute later it gets another name than the
    // file being restored.
    clock.now.minute += 1;

    plug_stopping_at(20, 2);  // the second write goes whole; the third never
    err.str("");
    EXPECT_EQ(Run({"restore", saved.string()}), kExitInterrupted) << err.str();
    EXPECT_TRUE(Has(err.str(), "interrupted after 2 of 3 bytes were written; the memory before the restore is in "))
        << err.str();
    // The first six hex digits of the file are the bytes 0xAB, 0xCD and 0xEF. The stop came with
    // the second write, so the first two are in the meter and the third address keeps its old
    // value.
    EXPECT_EQ(m->SettingsByte(0), 0xAB);
    EXPECT_EQ(m->SettingsByte(1), 0xCD);
    EXPECT_NE(m->SettingsByte(2), 0xEF);
}

// ---- image sets ----

// The owner's set, named with --images, is what the whole update writes into each model, a real
// meter's too (only stand-ins are kept from one).
TEST_F(Cli, AnImageSetOfTheOwnersIsWhatTheUpdateWrites)
{
    // The last column is the place in the set of the image this model gets: the first for the
    // older model, the third for ЛМ-11. The flash is compared with the unpacked form of that
    // image, as it is sent.
    const struct { MeterIds ids; const char* version; std::size_t image; } rows[] = {
        {MeterIds::Lm10, "A1.16", 0},
        {MeterIds::Lm11, "B1.20", 2},
    };
    for (const auto& row : rows) {
        ImageSetFolder owner("lm-cli-set");
        auto m = WorkingMeter(row.ids, row.version);
        const SimBackend::Handle handle = Plug(row.ids, m);
        backend.PassAsReal(handle);
        err.str("");
        out.str("");
        ASSERT_EQ(Run({"--images", owner.folder.string(), "update", "--yes"}), kExitOk) << err.str();
        EXPECT_EQ(m->Flash(), owner.sending[row.image]) << row.version;
        EXPECT_EQ(m->Marker(), 1);
        EXPECT_TRUE(err.str().starts_with("Образы прошивки: из папки " + owner.folder.string() + "\n")) << err.str();

        out.str("");
        ASSERT_EQ(Run({"--images", owner.folder.string(), "status"}), kExitOk) << err.str();
        EXPECT_TRUE(Has(out.str(), "images:    Образы прошивки: из папки " + owner.folder.string() + "\n")) << out.str();
        out.str("");
        ASSERT_EQ(Run({"--images", owner.folder.string(), "--json", "status"}), kExitOk) << err.str();
        EXPECT_TRUE(Has(out.str(), ",\"images\":{\"folder\":" + JsonString(owner.folder.string()) + ",\"stand_in\":false}}\n"))
            << out.str();
        backend.Unplug(handle);
    }
}

// A set that fails a check is refused whole before the meter is looked for: not a byte goes out.
TEST_F(Cli, ABrokenImageSetIsRefusedAndNothingIsSent)
{
    // Each row takes a valid set, spoils it and names the check that must object. Where the aim is
    // a manifest that does not fit, only the manifest is written again; where the images change,
    // the whole set is written, so that its sums fit and a later check has to find the trouble.
    const struct { const char* what; std::function<void(ImageSetFolder&)> spoil; std::string check; } rows[] = {
        {"wrong size", [](ImageSetFolder& s) { WriteText(s.File(0), std::string(1000, 'x')); },
         "first.bin' holds 1000 bytes; an image holds exactly 32768"},
        {"missing file", [](ImageSetFolder& s) { fs::remove(s.File(1)); }, "cannot open '"},
        {"wrong sum",
         [](ImageSetFolder& s) {
             s.manifest.image_sha256[2] = std::string(64, '0');
             s.WriteManifest();
         },
         "third.bin: SHA-256 is "},
        {"boundaries out of range",
         [](ImageSetFolder& s) {
             s.manifest.boundaries_10_and_9 = {0, 8192, 16384};
             s.WriteManifest();
         },
         "boundaries 0 8192 16384 are invalid"},
        {"stand-ins relabelled",
         [](ImageSetFolder& s) {
             // The built-in images are put in with their own boundaries, so sizes, sums and
             // boundaries all agree. What remains to give the set away is the content of the
             // images.
             s.stored = {StoredImage1(), StoredImage2(), StoredImage3()};
             s.manifest.boundaries_10_and_9 = BoundariesForModels10And9();
             s.manifest.boundaries_11 = BoundariesForModel11();
             s.Write();
         },
         "a generated stand-in, but the manifest has no 'stand-in' line"},
        {"stand-ins relabelled, rows shifted",
         [](ImageSetFolder& s) {
             for (std::size_t i = 0; i < 3; ++i)
                 s.stored[i] = PackImage(MakeStandInImage(static_cast<int>(i) + 1), s.Row(i));
             for (std::size_t& b : s.manifest.boundaries_10_and_9) ++b;
             for (std::size_t& b : s.manifest.boundaries_11) ++b;
             s.Write();
         },
         "a generated stand-in, but the manifest has no 'stand-in' line"},
    };
    auto m = PlugMeter(MeterIds::Lm11, "B1.20", 136);
    const Image flash = m->Flash();
    for (const auto& row : rows) {
        ImageSetFolder owner("lm-cli-broken-set");
        row.spoil(owner);
        err.str("");
        EXPECT_EQ(Run({"--images", owner.folder.string(), "update", "--yes"}), kExitUsage) << row.what;
        EXPECT_TRUE(Has(err.str(), "Образы прошивки из папки " + owner.folder.string() + " не приняты: ")) << err.str();
        EXPECT_TRUE(Has(err.str(), row.check)) << row.what << ": " << err.str();
        // The meter is plugged in the whole time and the record is not emptied between rows, so a
        // single poll read in any row so far would show here.
        EXPECT_TRUE(m->Transfers().empty()) << row.what;
    }
    EXPECT_EQ(m->Flash(), flash);
    EXPECT_EQ(m->Marker(), 136);
}

TEST_F(Cli, WithoutAnImageSetTheBuiltInOneIsUsed)
{
    auto m = PlugMeter(MeterIds::Lm11, "B1.20");
    ASSERT_EQ(Run({"status"}), kExitOk) << err.str();
    EXPECT_TRUE(Has(out.str(), "images:    Образы прошивки: встроенные в программу")) << out.str();
}

// ---- restore ----

struct CliRestore : Cli {
    // The base class is complete before its derived members are initialised, so the meter can be
    // plugged in right here. It is the first device and so has handle 1 at sim:1 in each of these
    // tests.
    std::shared_ptr<VirtualMeter> m = PlugMeter(MeterIds::Lm10, "A1.16");
    fs::path saved;

    // A backup as the window would make it, then the clock moves on.
    void SaveBackup()
    {
        ASSERT_EQ(Run({"backup"}), kExitOk) << err.str();
        saved = Backups().back();
        clock.now.minute += 1;
        out.str("");
        err.str("");
    }
};

// Old firmware makes the update overwrite the calibration, so the backup made beforehand is the
// way back. The test saves, updates, changes the options and restores, then expects the old memory
// in full, except for the version text, which belongs to the new firmware.
TEST_F(CliRestore, PutsBackCalibrationAndOptionsAfterAnUpdateBelow117)
{
    m->SetOptions({1, 4, 1, 1});
    // Seven four-byte floats from address 768 to 792, each with a value of its own: the first is
    // 0.5 + 0.768 = 1.268. Distinct values make a float restored to the wrong place show up.
    for (std::uint16_t a = 768; a < 796; a += 4) m->SetSettingsFloat(a, 0.5f + a / 1000.0f);
    const VirtualMeter::SettingsMemory before = m->Settings();
    SaveBackup();

    ASSERT_EQ(Run({"update"}), kExitOk) << err.str();
    // The update's own backup holds the calibration it replaced, and the tool says so.
    EXPECT_TRUE(Has(out.str(), "the meter's calibration was replaced by the defaults; its old values are in " +
                                   Backups().back().string() + " ('lm-updater-cli restore' puts them back)\n"))
        << out.str();
    clock.now.minute += 1;
    // A precondition of the test: if the update had left the settings as they were, the restore
    // would have nothing to put back and would pass without proving anything.
    ASSERT_NE(m->Settings(), before) << "the update wrote no defaults";
    m->SetOptions({0, 1, 4, 0});  // and the new firmware starts with its own options
    std::size_t differing = 0;
    // Counts what the restore should report, leaving out addresses 496 to 500, the version text,
    // which a restore does not write.
    for (std::size_t a = 0; a < before.size(); ++a) differing += (a < 496 || a > 500) && m->Settings()[a] != before[a];
    ASSERT_GT(differing, 10u);

    out.str("");
    err.str("");
    EXPECT_EQ(Run({"restore", saved.string()}), kExitOk) << err.str();
    VirtualMeter::SettingsMemory expected = before;
    for (std::uint16_t a = 496; a <= 500; ++a) expected[a] = m->SettingsByte(a);  // the new firmware's
    EXPECT_EQ(m->Settings(), expected);
    EXPECT_EQ(m->VersionText(), "A1.35");
    EXPECT_EQ(m->Options(), (VirtualMeter::OptionBytes{1, 4, 1, 1}));
    EXPECT_TRUE(Has(out.str(), "restored " + std::to_string(differing) + " bytes;")) << out.str();
    // The memory as it was before the restore is kept, as an update keeps it.
    ASSERT_EQ(Backups().size(), 3u);
}

TEST_F(CliRestore, WritesOnlyTheBytesThatDifferAndNeverVersionOrMarker)
{
    // A line of the file is 16 bytes as 32 hex digits and a two-character line end, 34 characters
    // in all. The byte at address a therefore starts at a / 16 * 34 + a % 16 * 2; for address 5
    // that is character 10.
    SaveBackup();
    std::string text = ReadFile(saved);
    // Address 5 (line 0), the version text, the marker: only 5 may be written.
    text.replace(10, 2, "AB");
    text.replace(31 * 34 + 0, 10, "5A312E3939");
    text.replace(63 * 34 + 30, 2, "88");
    WriteText(saved, text);

    m->ClearTransfers();
    EXPECT_EQ(Run({"--json", "restore", saved.string()}), kExitOk) << err.str();
    EXPECT_EQ(CountCommands(*m, kWriteEE), 1u);
    EXPECT_EQ(m->SettingsByte(5), 0xAB);
    EXPECT_EQ(m->VersionText(), "A1.16");
    EXPECT_EQ(m->Marker(), 1);
    // JSON gives the values in decimal: the meter's 66 is 0x42 and the file's 171 is 0xAB. The
    // changed version text and marker are not even listed as differences, so the one write is the
    // whole restore.
    EXPECT_EQ(out.str(), "{\"command\":\"restore\",\"ok\":true,\"file\":\"" + InJson(saved) +
                             "\",\"dry_run\":false,\"differences\":[{\"address\":5,\"meter\":66,\"file\":171}],"
                             "\"restored\":1,\"mismatches\":[],\"backup\":\"" + InJson(Backups().back()) + "\"}\n");
}

TEST_F(CliRestore, ADryRunListsTheDifferencesAndWritesNothing)
{
    SaveBackup();
    // The meter is changed after the backup was made, so here the file has the older values. The
    // text output shows addresses in decimal and bytes in hex.
    m->SetSettingsByte(768, 0x11);
    m->SetSettingsByte(947, 1);
    m->ClearTransfers();
    EXPECT_EQ(Run({"restore", "--dry-run", saved.string()}), kExitOk) << err.str();
    EXPECT_EQ(out.str(), "address 768: meter 11, file FF\naddress 947: meter 01, file 00\n"
                         "2 bytes differ; nothing written (dry run)\n");
    EXPECT_EQ(CountCommands(*m, kWriteEE), 0u);
    EXPECT_EQ(Backups().size(), 1u) << "a dry run makes no backup";
}

// Two outcomes are allowed: the restore works, or it refuses and writes nothing. In both the file
// being restored must keep its content, although the backup made before the restore would take the
// same name.
TEST_F(CliRestore, ABackupWithinTheSameMinuteNeverCostsTheFileBeingRestored)
{
    SaveBackup();
    clock.now.minute -= 1;  // the backup before the restore gets the file's own name
    const std::string content = ReadFile(saved);
    m->SetSettingsByte(5, 0);
    const int code = Run({"restore", saved.string()});
    EXPECT_EQ(ReadFile(saved), content);
    if (code == kExitOk) {
        // The fixture's memory holds 5 * 13 + 1 = 66 at address 5, so this value means the saved
        // byte is back in place of the 0 set above.
        EXPECT_EQ(m->SettingsByte(5), 5 * 13 + 1);
    } else {
        EXPECT_EQ(code, kExitFailed);
        EXPECT_EQ(m->SettingsByte(5), 0);
        EXPECT_TRUE(Has(err.str(), "nothing written")) << err.str();
    }
}

TEST_F(CliRestore, RefusesAFileOfAnotherMeterUnlessForced)
{
    SaveBackup();
    // The content is this meter's own backup and only the name is another's, so the refusal can
    // rest on the file name alone. The byte changed below gives the restore something to write.
    const fs::path other = documents / "B0000000000000000000000000000000000B1.20_1035_161226.hex";
    fs::copy_file(saved, other);
    m->SetSettingsByte(5, 0);
    EXPECT_EQ(Run({"restore", other.string()}), kExitUsage);
    EXPECT_TRUE(Has(err.str(), "backup of another meter")) << err.str();
    EXPECT_TRUE(Has(err.str(), "as it does a backup saved under a name of your own")) << err.str();
    EXPECT_EQ(m->SettingsByte(5), 0);

    // A dry run writes nothing, so it needs no --force; it says what a restore would need.
    err.str("");
    out.str("");
    EXPECT_EQ(Run({"restore", "--dry-run", other.string()}), kExitOk) << err.str();
    EXPECT_TRUE(Has(out.str(), "address 5: meter 00, file 42")) << out.str();
    EXPECT_TRUE(Has(err.str(), "is named after another meter; restoring it would need --force")) << err.str();
    EXPECT_EQ(m->SettingsByte(5), 0);

    EXPECT_EQ(Run({"restore", "--force", other.string()}), kExitOk) << err.str();
    EXPECT_EQ(m->SettingsByte(5), 5 * 13 + 1);
}

// With marker 136 the firmware has to be reloaded first, so the restore fails before any write.
// The file itself is good, hence the general failure code and not the one for bad usage.
TEST_F(CliRestore, RefusesWhileTheImageIsInterrupted)
{
    SaveBackup();
    m->SetMarker(136);
    m->SetSettingsByte(5, 0);
    EXPECT_EQ(Run({"restore", saved.string()}), kExitFailed);
    EXPECT_TRUE(Has(err.str(), "marker 136")) << err.str();
    EXPECT_EQ(CountCommands(*m, kWriteEE), 0u);
}

TEST_F(CliRestore, AMalformedFileIsRefusedWithItsLineAndNothingIsAsked)
{
    SaveBackup();
    const std::string good = ReadFile(saved);
    const struct {
        const char* fault;
        std::string content;
        std::string said;
    } cases[] = {
        {"a short line", good.substr(0, 3 * 34) + good.substr(3 * 34 + 1), "line 4: 31 characters"},
        {"a stray character", good.substr(0, 34 * 10 + 7) + "G" + good.substr(34 * 10 + 8), "line 11: 'G' at column 8"},
        {"63 lines", good.substr(0, 63 * 34), "line 64: missing"},
        {"65 lines", good + good.substr(0, 34), "line 65: more than 64 lines"},
        {"a blank line at the end", good + "\r\n", "line 65: more than 64 lines"},
        {"a lone carriage return", good.substr(0, 32) + "\r" + good.substr(34), "line 1: a carriage return"},
        {"separators", "00 11" + good.substr(5), "line 1: byte 0x20 at column 3"},
        {"an empty file", "", "line 1: missing"},
    };
    // Making the backup has already read the meter, so the record is emptied here. The spoiled
    // content goes into the file under its own name, so the name gives no other ground for a
    // refusal.
    m->ClearTransfers();
    for (const auto& c : cases) {
        err.str("");
        WriteText(saved, c.content);
        EXPECT_EQ(Run({"restore", saved.string()}), kExitUsage) << c.fault;
        EXPECT_TRUE(Has(err.str(), c.said)) << c.fault << ": " << err.str();
        EXPECT_TRUE(Has(err.str(), "nothing written")) << c.fault;
    }
    EXPECT_TRUE(m->Transfers().empty()) << "the meter was asked before the file was read";
    EXPECT_EQ(Run({"restore", (documents / "missing.hex").string()}), kExitUsage);
}

// The third write arrives, but its reply is lost: two are known written, and the third may be.
TEST_F(CliRestore, AWriteWhoseReplyWasLostIsCountedAsMayHaveArrived)
{
    SaveBackup();
    std::string text = ReadFile(saved);
    text.replace(0, 14, "02030405060708");  // addresses 0 to 6, all differing
    WriteText(saved, text);
    // The first two writes pass and the third loses its reply in all three fetches. The tool
    // cannot tell whether that byte arrived, so it counts two as written and mentions a third, and
    // the meter does hold 0x04 at address 2.
    m->Faults().Aim(kWriteEE, CommandFault{}, 2);
    m->Faults().Aim(kWriteEE, CommandFault{.failed_fetches = 3});
    EXPECT_EQ(Run({"restore", saved.string()}), kExitFailed);
    EXPECT_TRUE(Has(err.str(), "a write failed; 2 of 7 bytes written, and one more may have reached the meter"))
        << err.str();
    EXPECT_EQ(m->SettingsByte(2), 0x04) << "the meter took the third";
}

TEST_F(CliRestore, AMeterUnpluggedInTheMiddleOfARestore)
{
    SaveBackup();
    std::string text = ReadFile(saved);
    // Eight lines of 16 bytes, all set to 0x77, give the 128 differences the message counts. The
    // meter goes away as it gets the 20th write, so 19 are confirmed and one is in doubt.
    for (int line = 0; line < 8; ++line) text.replace(line * 34, 32, std::string(32, '7'));
    WriteText(saved, text);
    // Pulled at the 20th byte written.
    int writes = 0;
    SimBackend::Handle handle = 0;
    auto peer = std::make_shared<TripwirePeer>(
        m, [&](const std::uint8_t* r) { return r[report::kOpcode] == kWriteEE && ++writes == 20; }, [&] { backend.Unplug(handle); });
    handle = Plug(MeterIds::Lm10, peer);
    // The fixture's direct connection is taken out after the same meter has been plugged in behind
    // the tripwire, so one meter is left and the run needs no path.
    backend.Unplug(1);
    events.pending = false;
    err.str("");

    EXPECT_EQ(Run({"restore", saved.string()}), kExitNoMeter);
    EXPECT_TRUE(Has(err.str(), "Divoda ЛМ-10 отключен")) << err.str();
    EXPECT_TRUE(Has(err.str(), "the meter went away during the restore; 19 of 128 bytes written, and one more may "
                               "have reached the meter"))
        << err.str();
}

}  // namespace
