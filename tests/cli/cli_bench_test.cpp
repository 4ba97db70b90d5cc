// The repair bench: the meter chosen by its own identity (--meter), checked again before
// anything is written to it, and 'update --yes --each', meter after meter.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "device/command.h"
#include "settings/backup_file.h"
#include "tests/cli/cli_fixture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::uint8_t kReadEE = 21;
constexpr std::uint8_t kWriteEE = 20;
constexpr std::uint8_t kCommitPage = 22;
constexpr std::uint8_t kWriteBlock = 23;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The commands that change a meter: settings writes, flash blocks, page commits.
std::size_t Writes(const VirtualMeter& m)
{
    return Cli::CountCommands(m, kWriteEE) + Cli::CountCommands(m, kWriteBlock) + Cli::CountCommands(m, kCommitPage);
}

bool IsReadEE(const std::uint8_t* r, std::uint16_t address)
{
    return r[report::kOpcode] == kReadEE && r[1] == (address >> 8) && r[2] == (address & 0xFF);
}
// Every command after the nth poll (its last read is the version text's fifth byte).
std::function<bool(const std::uint8_t*)> AfterPoll(int nth)
{
    auto polls = std::make_shared<int>(0);
    return [=](const std::uint8_t* r) { return *polls == nth || (IsReadEE(r, 500) && ++*polls, false); };
}

// Three meters of the bench and their identities ("A", 11 bytes of the first set, 5 of the
// second): two LM-11 that share the first set, and an LM-10.
struct BenchMeter {
    MeterIds ids;
    std::uint8_t first_base;
    std::uint8_t second_base;
    const char* identity;
};
constexpr BenchMeter kEleven1{MeterIds::Lm11, 0x50, 0xA0, "A58595A5B5C5D6062636465A0A1A2A4A5"};
constexpr BenchMeter kEleven2{MeterIds::Lm11, 0x50, 0xB0, "A58595A5B5C5D6062636465B0B1B2B4B5"};
constexpr BenchMeter kTen{MeterIds::Lm10, 0x10, 0xA0, "A18191A1B1C1D2022232425A0A1A2A4A5"};

std::shared_ptr<VirtualMeter> MakeBenchMeter(const BenchMeter& b, const std::string& version)
{
    WorkingMeterSetup setup;
    setup.version_text = version;
    setup.options = {0, 1, 4, 0};
    setup.identity_first_base = b.first_base;
    setup.identity_second_base = b.second_base;
    setup.low_settings = [](std::uint16_t address) { return static_cast<std::uint8_t>(address * 13 + 1); };
    return MakeWorkingMeter(setup);
}

// One USB socket whose meter is exchanged for another between two commands, the node kept: what
// the system shows when an unplug and a plug fold into one burst and the node keeps its name.
class SwappedSocket final : public VirtualHidPeer {
public:
    SwappedSocket(std::shared_ptr<VirtualMeter> first, std::shared_ptr<VirtualMeter> second,
                  std::function<bool(const std::uint8_t*)> swaps_before)
        : first_(std::move(first)), second_(std::move(second)), swaps_before_(std::move(swaps_before))
    {
    }
    bool swapped = false;
    std::size_t FeatureReportLength() const override { return Now().FeatureReportLength(); }
    bool HandleSetFeature(const std::uint8_t* buffer, std::size_t length) override
    {
        if (!swapped && swaps_before_(buffer)) swapped = true;
        return Now().HandleSetFeature(buffer, length);
    }
    bool HandleGetFeature(std::uint8_t* buffer, std::size_t length) override { return Now().HandleGetFeature(buffer, length); }

private:
    VirtualMeter& Now() const { return swapped ? *second_ : *first_; }
    std::shared_ptr<VirtualMeter> first_;
    std::shared_ptr<VirtualMeter> second_;
    std::function<bool(const std::uint8_t*)> swaps_before_;
};

struct CliBench : Cli {
    std::shared_ptr<VirtualMeter> PlugBench(const BenchMeter& b, const std::string& version = "B1.20")
    {
        auto m = MakeBenchMeter(b, version);
        Plug(b.ids, m);
        return m;
    }
};

// ---- the choice ----

TEST(CliOptions, MeterEachAndCountAreCheckedAsTheyAreGiven)
{
    const auto parse = [](std::vector<const char*> args) {
        args.insert(args.begin(), "lm-updater-cli");
        return ParseCliOptions(static_cast<int>(args.size()), args.data());
    };
    const auto ok = parse({"update", "--yes", "--each", "--count=3", "--meter", "a5859"});
    ASSERT_TRUE(ok.options) << ok.error;
    EXPECT_TRUE(ok.options->each);
    EXPECT_EQ(ok.options->count, 3);
    EXPECT_EQ(ok.options->meter, "a5859");
    EXPECT_EQ(parse({"status", "--meter=A58595A5B5C5D6062636465A0A1A2A4A5"}).options->meter,
              "A58595A5B5C5D6062636465A0A1A2A4A5");

    const struct {
        std::vector<const char*> args;
        const char* reason;
    } refused[] = {
        {{"status", "--meter"}, "--meter needs"},
        {{"status", "--meter="}, "hexadecimal digits that begin the meter's identity"},
        {{"status", "--meter", "5A"}, "hexadecimal digits that begin"},       // no letter first
        {{"status", "--meter", "AXY"}, "hexadecimal digits that begin"},      // not hexadecimal
        {{"status", "--meter", "A58595A5B5C5D6062636465A0A1A2A4A5B1"}, "up to 32"},  // the version too
        {{"status", "--meter", "A5", "--path", "sim:1"}, "--path and --meter both choose"},
        {{"list", "--meter", "A5"}, "list shows them all"},
        {{"update", "--each"}, "--each belongs to 'update --yes'"},
        {{"status", "--yes", "--each"}, "--each belongs to 'update --yes'"},
        {{"update", "--yes", "--count", "2"}, "--count belongs to"},
        {{"update", "--yes", "--each", "--count", "0"}, "from 1 to"},
        {{"update", "--yes", "--each", "--count=two"}, "from 1 to"},
        {{"update", "--yes", "--each", "--count"}, "--count needs"},
    };
    for (const auto& c : refused) {
        const ParsedOptions parsed = parse(c.args);
        EXPECT_FALSE(parsed.options) << c.reason;
        EXPECT_TRUE(Has(parsed.error, c.reason)) << parsed.error;
    }
}

// The whole identity or a beginning of it in either case names one meter; one that names
// several, or none, is refused with what every meter plugged in said, and nothing is written.
TEST_F(CliBench, TheMeterIsChosenByItsIdentityOrABeginningOfIt)
{
    auto eleven1 = PlugBench(kEleven1);
    auto eleven2 = PlugBench(kEleven2);
    auto ten = PlugBench(kTen, "A1.20");
    const struct {
        const char* id;
        int exit_code;
        VirtualMeter* written;
        const char* said;
    } rows[] = {
        {kEleven1.identity, kExitOk, eleven1.get(), ""},
        {"a58595a5b5c5d6062636465b", kExitOk, eleven2.get(), ""},
        {"A1", kExitOk, ten.get(), ""},
        {"A5859", kExitManyMeters, nullptr, "2 meters plugged in have identities that begin with A5859"},
        {"B", kExitNoMeter, nullptr, "no meter plugged in has an identity that begins with B"},
        {"A58595A5B5C5D6062636465A0A1A2A4A6", kExitNoMeter, nullptr, "begins with A58595A5B5C5D6062636465A0A1A2A4A6"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        for (auto* m : {eleven1.get(), eleven2.get(), ten.get()}) m->SetOptions({0, 1, 4, 0});
        err.str("");
        EXPECT_EQ(Run({"--meter", row.id, "set-option", "c1", "on"}), row.exit_code) << err.str();
        for (auto* m : {eleven1.get(), eleven2.get(), ten.get()})
            EXPECT_EQ(m->Options().auto_save, m == row.written ? 1 : 0) << m->VersionText();
        if (row.written == nullptr) {
            EXPECT_TRUE(Has(err.str(), row.said)) << err.str();
            // Every meter plugged in, by identity, model and path.
            EXPECT_TRUE(Has(err.str(), std::string("  ") + kEleven1.identity + "  ЛМ-11  sim:1\n")) << err.str();
            EXPECT_TRUE(Has(err.str(), std::string("  ") + kEleven2.identity + "  ЛМ-11  sim:2\n")) << err.str();
            EXPECT_TRUE(Has(err.str(), std::string("  ") + kTen.identity + "  ЛМ-10  sim:3\n")) << err.str();
        }
    }

    out.str("");
    EXPECT_EQ(Run({"--json", "--meter", "A5859", "status"}), kExitManyMeters);
    EXPECT_EQ(out.str(), std::string("{\"command\":\"status\",\"ok\":false,\"exit_code\":4,\"reason\":\"many_meters\",\"error\":\"2 "
                                     "meters plugged "
                                     "in have identities that begin with A5859: give more of the identity\","
                                     "\"meters\":[{\"identity\":\"") +
                             kEleven1.identity + "\",\"state\":\"read\",\"model\":\"ЛМ-11\",\"path\":\"sim:1\"},"
                             "{\"identity\":\"" + kEleven2.identity + "\",\"state\":\"read\",\"model\":\"ЛМ-11\","
                             "\"path\":\"sim:2\"},{\"identity\":\"" + kTen.identity +
                             "\",\"state\":\"read\",\"model\":\"ЛМ-10\",\"path\":\"sim:3\"}]}\n");
}

// A meter another program holds is not read: it is listed as busy and never chosen, as is one
// the tool has no access to; the one asked for is used all the same, with every command.
TEST_F(CliBench, MetersThatCannotBeReadAreListedWithTheReason)
{
    auto eleven1 = PlugBench(kEleven1);
    auto ten = PlugBench(kTen, "A1.20");
    PlugBench(kEleven2);
    backend.HoldFromOutside(1, "lm-updater-cli (pid 42)");
    backend.DenyAccess(3, true);

    EXPECT_EQ(Run({"--meter", "A5", "status"}), kExitNoMeter);
    EXPECT_TRUE(Has(err.str(), "  (busy: in use by another program, lm-updater-cli (pid 42))  ЛМ-11  sim:1\n")) << err.str();
    EXPECT_TRUE(Has(err.str(), "  (no access to it: see the udev rule 60-lm-updater.rules)  ЛМ-11  sim:3\n")) << err.str();
    EXPECT_TRUE(eleven1->Transfers().empty());

    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"status"}, {"checksum"}, {"backup"}, {"update", "--yes"}}) {
        SCOPED_TRACE(args[0]);
        err.str("");
        out.str("");
        std::vector<std::string> full{"--meter", "a18191"};
        full.insert(full.end(), args.begin(), args.end());
        EXPECT_EQ(Run(full), kExitOk) << err.str();
    }
    EXPECT_EQ(ten->VersionText(), "A1.35");
    EXPECT_TRUE(eleven1->Transfers().empty());
}

// --wait with --meter: the other meters plugged in meanwhile are read once and passed over, until
// the one asked for comes.
TEST_F(CliBench, WaitWaitsForTheMeterNamed)
{
    PlugBench(kEleven1);
    std::shared_ptr<VirtualMeter> ten;
    const LoopTime start = events.Now();
    events.while_waiting = [&](LoopTime now) {
        if (!ten && now >= start + std::chrono::seconds(5)) {
            ten = MakeBenchMeter(kTen, "A1.20");
            const UsbIds usb = UsbIdsOf(kTen.ids);
            backend.Plug(usb.vendor_id, usb.product_id, ten);
        }
    };
    EXPECT_EQ(Run({"--meter", "A1", "--wait", "status"}), kExitOk) << err.str();
    EXPECT_TRUE(Has(err.str(), "waiting for meter A1 to be plugged in")) << err.str();
    EXPECT_TRUE(Has(out.str(), std::string("identity:  ") + kTen.identity + "\n")) << out.str();
}

// A meter swapped on the bench after it was chosen, at the same node, gets nothing: its identity
// is read again by the command's poll after the choice, and just before the first write.
TEST_F(CliBench, AMeterSwappedAfterTheChoiceIsNeverWritten)
{
    constexpr const char* kSwapSaid =
        " now (A18191A1B1C1D2022232425A0A1A2A4A5, not A58595A5B5C5D6062636465A0A1A2A4A5); nothing written\n";
    constexpr const char* kChangeSaid = " is not the one read before";
    const struct {
        const char* when;
        std::vector<std::string> args;
        std::function<bool(const std::uint8_t*)> swaps_before;  // the swap comes before the nth such command
        int nth;
        bool memory_read;  // the other meter's memory was read (and its backup removed)
    } rows[] = {
        // The choice polls first, the command itself second.
        {"between the choice and the command's poll", {"--meter", "A5", "update", "--yes"}, AfterPoll(1), 1, false},
        {"between the poll and the click", {"--meter", "A5", "update", "--yes"}, AfterPoll(2), 1, true},
        {"during the update's backup", {"--meter", "A5", "update", "--yes"}, [](const std::uint8_t* r) { return IsReadEE(r, 512); }, 1, true},
        {"during the backup, without --meter", {"update", "--yes"}, [](const std::uint8_t* r) { return IsReadEE(r, 512); }, 1, true},
        {"during a restore's read", {"--meter", "A5", "restore", "FILE"}, [](const std::uint8_t* r) { return IsReadEE(r, 512); }, 1, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.when);
        fs::remove_all(documents / "lm12_01");
        auto chosen = MakeBenchMeter(kEleven1, "B1.20");
        auto other = MakeBenchMeter(kTen, "A1.20");
        // A backup of the chosen meter with three bytes that differ, to restore.
        SettingsMemory memory = chosen->Settings();
        memory[0] ^= 0xFF, memory[1] ^= 0xFF, memory[2] ^= 0xFF;
        const fs::path file = documents / (std::string(kEleven1.identity) + "B1.20_1200_010126.hex");
        std::ofstream(file, std::ios::binary) << BackupFileContent(memory);

        int seen = 0;
        auto socket = std::make_shared<SwappedSocket>(chosen, other, [&](const std::uint8_t* r) {
            return row.swaps_before(r) && ++seen == row.nth;
        });
        const SimBackend::Handle handle = Plug(kEleven1.ids, socket);
        std::vector<std::string> args = row.args;
        std::replace(args.begin(), args.end(), std::string("FILE"), file.string());
        err.str("");
        EXPECT_EQ(Run(args), kExitFailed) << err.str();
        EXPECT_TRUE(socket->swapped);
        if (row.memory_read)
            EXPECT_TRUE(Has(err.str(), "the meter at sim:" + std::to_string(handle) + kChangeSaid)) << err.str();
        else
            EXPECT_TRUE(Has(err.str(), "another meter is at sim:" + std::to_string(handle) + kSwapSaid)) << err.str();
        EXPECT_EQ(Writes(*chosen), 0u);
        EXPECT_EQ(Writes(*other), 0u);
        EXPECT_EQ(other->Marker(), 1);
        // No backup names one meter and holds the other's memory.
        EXPECT_TRUE(Backups().empty()) << Backups().front();
        EXPECT_EQ(CountCommands(*other, kReadEE) > 20, row.memory_read);
        if (row.memory_read && args.back() == "--yes") {
            EXPECT_TRUE(Has(err.str(), "Обновление не начато: не удалось убедиться, что прибор тот же\n")) << err.str();
        }
        backend.Unplug(handle);
        fs::remove(file);
    }
}

// ---- meter after meter ----

// The bench's operator: plugs in the next meter while the tool waits for one, and unplugs the
// meter in the socket once its result line is out.
struct Operator {
    Cli& cli;
    std::vector<std::pair<MeterIds, std::shared_ptr<VirtualHidPeer>>> queue;
    std::size_t next = 0;
    SimBackend::Handle handle = 0;
    std::size_t results = 0;
    std::function<void()> when_idle{};  // nothing left to plug in

    void operator()(LoopTime)
    {
        const std::size_t lines = Count(cli.out.str(), "\n");
        if (handle != 0 && lines > results) {
            results = lines;
            cli.backend.Unplug(handle);
            handle = 0;
        } else if (handle == 0 && next < queue.size()) {
            const UsbIds usb = UsbIdsOf(queue[next].first);
            handle = cli.backend.Plug(usb.vendor_id, usb.product_id, queue[next].second);
            ++next;
        } else if (handle == 0 && when_idle) {
            when_idle();
        }
    }
};

TEST_F(CliBench, EachUpdatesMeterAfterMeterAndFailedOnesDoNotStopIt)
{
    auto first = MakeBenchMeter(kEleven1, "B1.20");
    auto failing = MakeBenchMeter(kEleven2, "B1.20");
    // Busy on block 300 each of the three times its page is sent: the update ends unfinished.
    failing->Faults().Aim(kWriteBlock, {}, 299);
    failing->Faults().Aim(kWriteBlock, {.busy_answers = 3});
    for (int again = 0; again < 2; ++again) {
        failing->Faults().Aim(kWriteBlock, {}, 11);
        failing->Faults().Aim(kWriteBlock, {.busy_answers = 3});
    }
    auto unplugged = MakeBenchMeter(kTen, "A1.16");
    SimBackend::Handle* socket = nullptr;
    auto pulled = std::make_shared<TripwirePeer>(
        unplugged, [](const std::uint8_t* r) { return r[report::kOpcode] == kCommitPage && r[1] == 40; },
        [&] { backend.Unplug(*socket); });
    auto last = MakeBenchMeter(kTen, "A1.20");

    Operator bench{*this, {{kEleven1.ids, first}, {kEleven2.ids, failing}, {kTen.ids, pulled}, {kTen.ids, last}}};
    socket = &bench.handle;
    events.while_waiting = std::ref(bench);
    EXPECT_EQ(Run({"update", "--yes", "--each", "--count", "4"}), kExitFailed) << err.str();

    const std::string ten = kTen.identity;
    EXPECT_EQ(out.str(), std::string(kEleven1.identity) + ": updated ЛМ-11 from B1.20 to B1.35\n" + kEleven2.identity +
                             ": not updated: the update did not complete; run update again\n" + ten +
                             ": not updated: the meter went away during the update; its image is incomplete: plug it "
                             "in and run update again\n" +
                             ten + ": updated ЛМ-10 from A1.20 to A1.35\n");
    EXPECT_EQ(first->Marker(), 1);
    EXPECT_EQ(failing->Marker(), 136);
    EXPECT_EQ(unplugged->Marker(), 136);
    EXPECT_EQ(last->VersionText(), "A1.35");
    EXPECT_TRUE(Has(err.str(), "lm-updater-cli: unplug the meter to go on with the next one\n")) << err.str();
    EXPECT_TRUE(err.str().ends_with("lm-updater-cli: 2 meters updated, 2 not\n")) << err.str();
}

TEST_F(CliBench, EachInJsonIsOneObjectPerMeterNamingIt)
{
    Operator bench{*this, {{kEleven1.ids, MakeBenchMeter(kEleven1, "B1.20")}, {kEleven2.ids, MakeBenchMeter(kEleven2, "B1.20")}}};
    bench.queue[1].second = std::make_shared<TripwirePeer>(
        std::static_pointer_cast<VirtualMeter>(bench.queue[1].second),
        [](const std::uint8_t* r) { return r[report::kOpcode] == kCommitPage && r[1] == 40; }, [&] { backend.Unplug(bench.handle); });
    events.while_waiting = std::ref(bench);
    EXPECT_EQ(Run({"--json", "update", "--yes", "--each", "--count=2"}), kExitFailed) << err.str();
    const std::string text = out.str();
    ASSERT_EQ(Count(text, "\n"), 2u) << text;
    const std::string first = text.substr(0, text.find('\n'));
    const std::string second = text.substr(first.size() + 1);
    EXPECT_TRUE(first.starts_with("{\"command\":\"update\",\"ok\":true,\"model\":\"ЛМ-11\",\"firmware_before\":\"B1.20\"")) << first;
    EXPECT_TRUE(first.ends_with(std::string(",\"meter\":\"") + kEleven1.identity + "\",\"path\":\"sim:1\"}")) << first;
    EXPECT_EQ(second, std::string("{\"command\":\"update\",\"ok\":false,\"exit_code\":3,\"reason\":\"meter_gone\",\"error\":"
                                  "\"the meter went away "
                                  "during the update; its image is incomplete: plug it in and run update again\","
                                  "\"meter\":\"") + kEleven2.identity + "\",\"path\":\"sim:2\"}\n");
}

// Ctrl-C (or SIGTERM, SIGHUP) while the loop waits ends it at once; during an update it lets
// that update end first. Neither is a failure: the exit code says every meter taken was updated.
TEST_F(CliBench, AStopEndsTheLoopBetweenMetersNeverInsideAnUpdate)
{
    auto first = MakeBenchMeter(kEleven1, "B1.20");
    Operator bench{*this, {{kEleven1.ids, first}}};
    bench.when_idle = [&] { stop.Request(); };  // as the operator waits for the next meter
    events.while_waiting = std::ref(bench);
    EXPECT_EQ(Run({"update", "--yes", "--each"}), kExitOk) << err.str();
    EXPECT_EQ(out.str(), std::string(kEleven1.identity) + ": updated ЛМ-11 from B1.20 to B1.35\n");
    EXPECT_TRUE(err.str().ends_with("lm-updater-cli: 1 meter updated, 0 not\n")) << err.str();

    // The stop comes in the middle of the second meter's streaming: it is finished, then the loop
    // ends without waiting for its unplug, and the third is never taken.
    stop.Withdraw();
    out.str("");
    auto second = MakeBenchMeter(kEleven2, "B1.20");
    int blocks = 0;
    auto stopping = std::make_shared<TripwirePeer>(
        second, [&](const std::uint8_t* r) { return r[report::kOpcode] == kWriteBlock && ++blocks == 500; }, [&] { stop.Request(); });
    auto third = MakeBenchMeter(kTen, "A1.20");
    Operator next{*this, {{kEleven2.ids, stopping}, {kTen.ids, third}}};
    events.while_waiting = std::ref(next);
    EXPECT_EQ(Run({"update", "--yes", "--each"}), kExitOk) << err.str();
    EXPECT_EQ(second->Marker(), 1);
    EXPECT_EQ(second->Commits().size(), 128u);
    EXPECT_TRUE(third->Transfers().empty());
    EXPECT_EQ(out.str(), std::string(kEleven2.identity) + ": updated ЛМ-11 from B1.20 to B1.35\n");
    EXPECT_FALSE(Has(err.str(), "interrupted")) << err.str();

    // Stopped while waiting for the first meter: nothing taken, nothing failed.
    backend.Unplug(next.handle);
    stop.Withdraw();
    out.str("");
    events.while_waiting = [&](LoopTime) { stop.Request(); };
    EXPECT_EQ(Run({"update", "--yes", "--each"}), kExitOk) << err.str();
    EXPECT_TRUE(out.str().empty());
}

// One socket whose meter is exchanged for another, the node kept, the new one answering
// nothing while `silent` says so: a meter slow to wake after its plug.
class SlowToWakeSocket final : public VirtualHidPeer {
public:
    SlowToWakeSocket(std::shared_ptr<VirtualMeter> first, std::shared_ptr<VirtualMeter> second)
        : first_(std::move(first)), second_(std::move(second))
    {
    }
    bool swapped = false;
    std::function<bool()> silent;
    std::size_t FeatureReportLength() const override { return Now().FeatureReportLength(); }
    bool HandleSetFeature(const std::uint8_t* buffer, std::size_t length) override
    {
        return !Asleep() && Now().HandleSetFeature(buffer, length);
    }
    bool HandleGetFeature(std::uint8_t* buffer, std::size_t length) override
    {
        return !Asleep() && Now().HandleGetFeature(buffer, length);
    }

private:
    bool Asleep() const { return swapped && silent && silent(); }
    VirtualMeter& Now() const { return swapped ? *second_ : *first_; }
    std::shared_ptr<VirtualMeter> first_;
    std::shared_ptr<VirtualMeter> second_;
};

// The next meter comes in at the node of the one just updated, in one burst with its unplug,
// and does not answer the poll that would tell it apart: it is read again at the next
// listings until it answers, not left for the one before until some other device event.
TEST_F(CliBench, TheNextMeterAtTheSameNodeIsReadAgainUntilItAnswers)
{
    auto first = MakeBenchMeter(kEleven1, "B1.20");
    auto next = MakeBenchMeter(kEleven2, "B1.20");
    auto socket = std::make_shared<SlowToWakeSocket>(first, next);
    const UsbIds usb = UsbIdsOf(kEleven1.ids);
    backend.Plug(usb.vendor_id, usb.product_id, socket);
    LoopTime swapped_at{};
    socket->silent = [&] { return events.Now() < swapped_at + 5s; };  // longer than a poll's patience
    events.while_waiting = [&](LoopTime now) {
        if (!socket->swapped && Count(out.str(), "\n") == 1) {
            socket->swapped = true;
            swapped_at = now;
            events.pending = true;
        } else if (socket->swapped && now > swapped_at + 60s) {
            stop.Request();  // the loop never took the next meter
        }
    };
    EXPECT_EQ(Run({"update", "--yes", "--each", "--count", "2"}), kExitOk) << err.str();
    EXPECT_EQ(out.str(), std::string(kEleven1.identity) + ": updated ЛМ-11 from B1.20 to B1.35\n" +
                             kEleven2.identity + ": updated ЛМ-11 from B1.20 to B1.35\n")
        << err.str();
    EXPECT_EQ(next->VersionText(), "B1.35");
}

// --count ends the loop after so many meters; --meter takes only the one named and leaves the
// others plugged in meanwhile alone; several meters and no choice are waited out.
TEST_F(CliBench, CountAndTheChoiceInTheLoop)
{
    auto bystander = PlugBench(kTen, "A1.20");  // never unplugged
    auto named = MakeBenchMeter(kEleven1, "B1.20");
    Operator bench{*this, {{kEleven1.ids, named}}};
    events.while_waiting = std::ref(bench);
    EXPECT_EQ(Run({"update", "--yes", "--each", "--count", "1", "--meter", "A5"}), kExitOk) << err.str();
    EXPECT_EQ(named->VersionText(), "B1.35");
    EXPECT_EQ(Writes(*bystander), 0u);
    EXPECT_EQ(out.str(), std::string(kEleven1.identity) + ": updated ЛМ-11 from B1.20 to B1.35\n");

    // Without a choice, two meters are one too many: the loop says so and waits until the
    // bystander is unplugged, then updates the other one, and ends with the count.
    out.str("");
    err.str("");
    bool once = false;
    events.while_waiting = [&](LoopTime) {
        if (!once) backend.Unplug(1);
        once = true;
    };
    EXPECT_EQ(Run({"update", "--yes", "--each", "--count=1"}), kExitOk) << err.str();
    EXPECT_TRUE(Has(err.str(), "2 meters plugged in: plug in one at a time, or run one program per meter with --path "
                               "or --meter")) << err.str();
    EXPECT_EQ(Writes(*bystander), 0u);
    EXPECT_EQ(Count(out.str(), ": updated ЛМ-11 from B1.35 to B1.35\n"), 1u) << out.str();

    // --wait=SECONDS: the loop ends when no next meter comes within that time.
    out.str("");
    events.while_waiting = nullptr;
    backend.Unplug(2);
    EXPECT_EQ(Run({"update", "--yes", "--each", "--wait=2"}), kExitOk) << err.str();
    EXPECT_TRUE(Has(err.str(), "no meter was plugged in within the time given to --wait")) << err.str();
}

}  // namespace
