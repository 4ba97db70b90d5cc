// Runs in the throw-away guest, against the virtual meter served as a USB HID device by
// meter_gadget: the real hidapi backend, controller and udev monitor (kernel events, no udevd)
// and the program's handlers, with real time. The tests share one session and run in order:
// plug, transfers, an update, unplug; then, each on a new meter, command-line programs that
// ask for the meter while another one updates it.
//
// Environment: LM_UDC_FILE (the gadget's UDC file), LM_UDC_NAME (what plugs it in),
// LM_METER_STATE and LM_METER_TRANSFERS (where the gadget leaves the meter's state and its
// transfers when unplugged), LM_GADGET_PID, LM_CLI (the command-line tool), LM_RESULTS.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/hotplug_watcher.h"
#include "connection/attach.h"
#include "connection/diagnostic_button.h"
#include "connection/status_poll.h"
#include "core/clock.h"
#include "device/command.h"
#include "doubles/recording_window.h"
#include "hid/hid_controller.h"
#include "hid/hidapi_backend.h"
#include "device/settings_memory.h"
#include "device/wire_operations.h"
#include "hid/udev_monitor.h"
#include "images/image_segments.h"
#include "images/stored_images.h"
#include "settings/backup_file.h"
#include "settings/history_log.h"
#include "tests/kernel/kernel_meter.h"
#include "tests/kernel/meter_checks.h"
#include "tests/kernel/program_checks.h"
#include "update/update_completion.h"
#include "update/update_start.h"
#include "update/update_streaming.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace meter_checks;
using namespace program_checks;

namespace {

constexpr int kEventWaitMs = 10000;  // generous: the guest is emulated

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

bool WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path);
    out << text << '\n';
    return static_cast<bool>(out.flush());
}

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text of a string field of the tool's JSON line; empty when it is missing or null.
std::string JsonText(const std::string& json, const std::string& field)
{
    const std::string key = "\"" + field + "\":\"";
    const std::size_t start = json.find(key);
    if (start == std::string::npos) return {};
    const std::size_t from = start + key.size();
    return json.substr(from, json.find('"', from) - from);
}

// The files of the backup folder under `documents`, but for the meters' history kept beside them.
std::vector<fs::path> BackupsIn(const fs::path& documents)
{
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(documents / kBackupFolderName, error))
        if (entry.path().filename() != kHistoryFileName) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// One run of the command-line tool (LM_CLI) in a process of its own, with `home` as its home
// and so its documents folder there; its output goes to NAME.out and NAME.log in the results
// folder, which a failed run leaves behind.
class CliRun {
public:
    static constexpr auto kLimit = std::chrono::seconds(180);

    CliRun(const std::string& name, const fs::path& home, const std::vector<std::string>& arguments)
        : out_(fs::path(Env("LM_RESULTS")) / (name + ".out")), log_(fs::path(Env("LM_RESULTS")) / (name + ".log"))
    {
        const std::string cli = Env("LM_CLI");
        std::vector<std::string> words{cli};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);

        std::vector<std::string> variables{"HOME=" + home.string()};
        for (char** variable = environ; *variable != nullptr; ++variable)
            if (!std::string(*variable).starts_with("HOME=")) variables.emplace_back(*variable);
        std::vector<char*> envp;
        for (std::string& variable : variables) envp.push_back(variable.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&files, 2, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn(&pid_, cli.c_str(), &files, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&files);
    }
    ~CliRun()
    {
        if (pid_ > 0 && !code_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    CliRun(const CliRun&) = delete;
    CliRun& operator=(const CliRun&) = delete;

    pid_t Pid() const { return pid_; }

    // The exit code, as a shell gives it (128 + the signal that ended it); -1 when it did not
    // start. A run still going after kLimit is ended: a stuck tool must not hold the guest.
    int Wait()
    {
        if (code_) return *code_;
        if (pid_ <= 0) return *(code_ = -1);
        const auto deadline = std::chrono::steady_clock::now() + kLimit;
        int status = 0;
        for (;;) {
            const pid_t ended = waitpid(pid_, &status, WNOHANG);
            if (ended == pid_) break;
            if (ended < 0 && errno != EINTR) return *(code_ = -1);
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return *code_;
    }

    // Whether it has ended (its code then kept for Wait), without waiting.
    bool Ended()
    {
        if (code_) return true;
        int status = 0;
        if (pid_ <= 0) {
            code_ = -1;
            return true;
        }
        if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }

    std::string Out() const { return ReadText(out_); }
    std::string Log() const { return ReadText(log_); }

private:
    fs::path out_;
    fs::path log_;
    pid_t pid_ = -1;
    std::optional<int> code_;
};

// The program as the window wires it, over the real transport.
struct Session {
    RecordingWindow window;
    SystemClock clock;
    UpdaterState state;
    Context ctx{state, window, clock};
    HidapiBackend backend{clock};
    HidController controller{backend};
    std::unique_ptr<HotplugWatcher> watcher;
    int notices = 0;

    Session()
    {
        ConnectControllerEvents(ctx, controller);
        controller.DeviceChangeNotice();  // the start-up pass
        if (auto monitor = UdevMonitor::Create("hidraw")) {
            watcher = std::make_unique<HotplugWatcher>(std::move(monitor), [this] {
                ++notices;
                controller.DeviceChangeNotice();
            });
        }
    }

    // Runs the event loop until the watcher has passed on one more device-change notice.
    bool AwaitNotice()
    {
        const int before = notices;
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (notices != before) loop.quit();
        });
        poll.start(5);
        QTimer::singleShot(kEventWaitMs, &loop, &QEventLoop::quit);
        loop.exec();
        return notices != before;
    }

    std::vector<HidDeviceInfo> Meters()
    {
        std::vector<HidDeviceInfo> found;
        for (const HidDeviceInfo& info : backend.ListPresent()) {
            if (info.vendor_id == kernel_meter::kVendorId && info.product_id == kernel_meter::kProductId)
                found.push_back(info);
        }
        return found;
    }
};

Session* session = nullptr;

class KernelHid : public ::testing::Test {
protected:
    Session& s = *session;
    RecordingWindow& window = s.window;
    UpdaterState& state = s.state;
    Context& ctx = s.ctx;
};

TEST_F(KernelHid, PlugIsHeardAndTheMeterAttached)
{
    ASSERT_NE(s.watcher, nullptr) << "libudev gave no monitor";
    EXPECT_EQ(state.CurrentDevice, nullptr) << "a meter was there before the plug";

    ASSERT_TRUE(WriteText(Env("LM_UDC_FILE"), Env("LM_UDC_NAME"))) << "cannot bind the gadget";
    ASSERT_TRUE(s.AwaitNotice()) << "the monitor heard no hidraw event of the plug";

    ASSERT_NE(state.CurrentDevice, nullptr) << "log:\n" << Joined(window.log);
    EXPECT_EQ(state.ModelCode, kModel11);
    EXPECT_TRUE(Contains(window.log, "Divoda ЛМ-11 подключен")) << Joined(window.log);
    EXPECT_EQ(window.caption, "Прошивка версии B1.35 для пинцет ЛМ-11");
}

TEST_F(KernelHid, ListingAndDescriptorShowTheMeter)
{
    const std::vector<HidDeviceInfo> meters = s.Meters();
    ASSERT_EQ(meters.size(), 1u);
    EXPECT_TRUE(meters[0].path.starts_with("/dev/hidraw")) << meters[0].path;

    ASSERT_NE(state.CurrentDevice, nullptr);
    // From the descriptor the kernel publishes in sysfs: 18 data bytes and the report ID.
    EXPECT_EQ(state.CurrentDevice->FeatureReportLength(), 19u);
    EXPECT_EQ(FeatureReportLengthFromSysfs(meters[0].path), 19u);
}

TEST_F(KernelHid, RawReportsKeepTheirBytesInPlace)
{
    ASSERT_NE(state.CurrentDevice, nullptr);
    ExpectRawReportsKeepTheirBytesInPlace(*state.CurrentDevice);
}

TEST_F(KernelHid, SettingsAndRegisterQueries)
{
    ASSERT_NE(state.CurrentDevice, nullptr);
    ExpectSettingsRegisterQueriesAndThePoll(ctx, window);
}

TEST_F(KernelHid, WholeUpdateOfTheStandInImage)
{
    ASSERT_NE(state.CurrentDevice, nullptr);
    ASSERT_TRUE(window.update_enabled);
    const fs::path home = fs::temp_directory_path() / "lm-kernel-home";
    const fs::path documents = home / "Documents";
    fs::remove_all(home);
    window.documents_folder = documents.string();

    if (!Env("LM_CLI").empty()) {
        // lm-updater-cli runs the same handlers from its own loop, in a process of its own.
        fs::create_directories(home);
        CliRun status("cli", home, {"--json", "status"});
        ASSERT_EQ(status.Wait(), 0) << status.Log();
        EXPECT_NE(status.Out().find(std::string("\"firmware\":\"") + kernel_meter::kVersionBefore +
                                    "\",\"firmware_number\":120,\"marker\":1,\"image\":\"complete\""),
                  std::string::npos)
            << status.Out();
        CliRun update("cli", home, {"update", "--yes"});
        ASSERT_EQ(update.Wait(), 0) << update.Log();
        EXPECT_EQ(update.Out(), std::string("updated ЛМ-11 from ") + kernel_meter::kVersionBefore + " to B1.35\n");
        const std::string lines = update.Log();
        EXPECT_NE(lines.find("\n128/128 pages\nПроцесс завершен успешно !!\n"), std::string::npos) << lines;
    } else {
        B1Click(ctx);
        ASSERT_TRUE(window.TimerOn(TimerId::Timer2)) << Joined(window.log);
        while (window.TimerOn(TimerId::Timer2) || window.TimerOn(TimerId::Timer3)) {
            if (window.TimerOn(TimerId::Timer2)) Timer2Timer(ctx);
            else Timer3Timer(ctx);
        }

        ASSERT_FALSE(window.log.empty());
        EXPECT_EQ(window.log.back(), "Процесс завершен успешно !!") << Joined(window.log);
        EXPECT_TRUE(window.messages.empty());
        EXPECT_EQ(window.progress_position, 128);
        EXPECT_TRUE(window.TimerOn(TimerId::Timer1));
    }

    std::uint8_t marker = 0;
    ASSERT_TRUE(ReadEE(ctx, ee::kImageMarker, marker));
    EXPECT_EQ(marker, ee::kMarkerComplete);
    Timer1Timer(ctx);
    EXPECT_EQ(window.status, "Текущая версия прошивки B1.35");

    // The meter's checksum, read through the diagnostic button, covers the whole flash.
    const Image flash = ExpectedFlash();
    std::uint32_t sum = 0;
    for (const std::uint8_t b : flash) sum += b;
    Button1Click(ctx);
    EXPECT_EQ(window.diagnostic, std::to_string(sum & 0xFFFFFF));

    // The backup holds the settings as they were before the update.
    const std::vector<fs::path> backups = BackupsIn(documents);
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_TRUE(BackupHolds(backups[0], OriginalSettings()));
}

// The meter stops answering its control requests: the kernel would hold each transfer for
// 5 s, the window's poll tick gives up on it at the watchdog's deadline, while the kernel
// still holds it, tells it once, and keeps to one probe a tick; once the meter answers again
// the poll reads it in full.
TEST_F(KernelHid, AMeterThatHangsCostsATickLessThanTheKernelsHoldAndIsReadAgainLater)
{
    ASSERT_NE(state.CurrentDevice, nullptr);
    const pid_t gadget = static_cast<pid_t>(std::atoi(Env("LM_GADGET_PID").c_str()));
    ASSERT_GT(gadget, 0) << "no LM_GADGET_PID";
    window.log.clear();

    using Clock = std::chrono::steady_clock;
    auto longest = Clock::duration::zero();
    // Ticks as Timer1 would, once a second, until `done` or the limit.
    const auto tick_until = [&](const std::function<bool()>& done, int limit) {
        for (int tick = 0; tick < limit && !done(); ++tick) {
            const auto start = Clock::now();
            Timer1Timer(ctx);
            longest = std::max(longest, Clock::now() - start);
            std::this_thread::sleep_until(start + std::chrono::seconds(1));
        }
    };

    ASSERT_EQ(kill(gadget, SIGUSR1), 0);
    // A tick comes back with its transfer unanswered, not failed: the kernel had not let go of
    // it yet, so the tick did not wait for the kernel.
    const auto unanswered = [&] { return state.CurrentDevice != nullptr && state.CurrentDevice->StoppedAnswering(); };
    tick_until(unanswered, 3);
    EXPECT_TRUE(unanswered()) << Joined(window.log);
    tick_until([] { return false; }, 6);  // longer than the kernel holds a transfer
    EXPECT_EQ(std::count(window.log.begin(), window.log.end(), "Прибор не отвечает"), 1) << Joined(window.log);
    EXPECT_EQ(window.status, "Прибор не отвечает");
    EXPECT_FALSE(window.update_enabled);
    EXPECT_FALSE(window.options_enabled);
    const auto hanging_ms = std::chrono::duration_cast<std::chrono::milliseconds>(longest).count();
    std::printf("longest tick while the meter hung: %lld ms\n", static_cast<long long>(hanging_ms));

    ASSERT_EQ(kill(gadget, SIGUSR2), 0);
    tick_until([&] { return window.update_enabled; }, 12);
    EXPECT_TRUE(window.update_enabled) << Joined(window.log);
    EXPECT_EQ(window.status, "Текущая версия прошивки B1.35");
    EXPECT_EQ(std::count(window.log.begin(), window.log.end(), "Прибор снова отвечает"), 1) << Joined(window.log);
    EXPECT_EQ(std::count(window.log.begin(), window.log.end(), "Прибор не отвечает"), 1) << Joined(window.log);
}

// The meter answers every control request, but 100 or 300 ms late: far slower than a healthy
// one, and still inside the watchdog's deadline with room for a busy host's stalls (400 ms is
// tried through NativeHidDevice with a node of its own). A meter that answers is never taken
// for silent: the poll reads it over several ticks, each stopping at about its budget, tells
// its pace once and leaves the reading before standing meanwhile. At 100 ms the reading ends
// at that pace; at 300 ms a tick reads one step (the whole reading would take half a minute),
// and the rest is read once the meter answers at once again.
TEST_F(KernelHid, ASlowMeterIsReadOverSeveralTicksAndNeverTakenForSilent)
{
    ASSERT_NE(state.CurrentDevice, nullptr);
    const pid_t gadget = static_cast<pid_t>(std::atoi(Env("LM_GADGET_PID").c_str()));
    ASSERT_GT(gadget, 0) << "no LM_GADGET_PID";
    // The gadget takes the delay from the signal's value before it reads its next request.
    const auto set_delay = [gadget](int ms) { return sigqueue(gadget, SIGRTMIN, sigval{.sival_int = ms}) == 0; };
    const auto count = [&](const char* line) { return std::count(window.log.begin(), window.log.end(), line); };
    const auto pace_lines = [&] {
        std::vector<std::string> lines;
        std::copy_if(window.log.begin(), window.log.end(), std::back_inserter(lines), IsPaceLine);
        return lines;
    };
    const auto expect_shown = [&] {
        EXPECT_EQ(window.status, "Текущая версия прошивки B1.35");
        EXPECT_TRUE(window.update_enabled);
        EXPECT_TRUE(window.options_enabled);
    };
    ASSERT_TRUE(window.update_enabled);
    const std::string identity = state.MeterIdentity;
    window.log.clear();

    ASSERT_TRUE(set_delay(100));
    int ticks = 0;
    auto longest = std::chrono::steady_clock::duration::zero();
    do {
        const auto start = std::chrono::steady_clock::now();
        Timer1Timer(ctx);
        longest = std::max(longest, std::chrono::steady_clock::now() - start);
        ++ticks;
        expect_shown();  // the reading before stands while this one goes on
    } while (state.LastPoll == PollOutcome::Partial && ticks < 40);
    std::printf("at 100 ms a request: read in %d ticks, the longest %lld ms\n", ticks,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()));
    EXPECT_EQ(state.LastPoll, PollOutcome::Complete) << Joined(window.log);
    EXPECT_GT(ticks, 1) << "read in one tick";
    EXPECT_EQ(state.MeterIdentity, identity);
    const std::vector<std::string> told = pace_lines();
    ASSERT_EQ(told.size(), 1u) << Joined(window.log);
    // "Прибор отвечает медленно: <ms> мс на обмен", no faster than the gadget's delay.
    EXPECT_GE(std::atoi(told[0].c_str() + std::string("Прибор отвечает медленно: ").size()), 100) << told[0];

    ASSERT_TRUE(set_delay(300));
    Timer1Timer(ctx);
    EXPECT_EQ(state.LastPoll, PollOutcome::Partial) << Joined(window.log);
    expect_shown();
    EXPECT_EQ(pace_lines().size(), 1u) << "the same meter, told again:\n" << Joined(window.log);

    ASSERT_TRUE(set_delay(0));
    EXPECT_EQ(PollThrough(ctx, window), PollOutcome::Complete) << Joined(window.log);
    expect_shown();
    EXPECT_EQ(state.MeterIdentity, identity);
    EXPECT_EQ(count("Прибор не отвечает"), 0) << "a transfer ran past the watchdog:\n" << Joined(window.log);
    EXPECT_EQ(count("Прибор снова отвечает"), 0) << "taken for silent:\n" << Joined(window.log);
}

TEST_F(KernelHid, UnplugIsHeardAndTheRemovalReported)
{
    ASSERT_NE(state.CurrentDevice, nullptr);
    window.log.clear();

    ASSERT_TRUE(WriteText(Env("LM_UDC_FILE"), "")) << "cannot unbind the gadget";
    ASSERT_TRUE(s.AwaitNotice()) << "the monitor heard no hidraw event of the unplug";

    EXPECT_EQ(state.CurrentDevice, nullptr);
    EXPECT_EQ(window.log, std::vector<std::string>{"Divoda ЛМ-11 отключен"});
    EXPECT_TRUE(s.Meters().empty());
}

TEST_F(KernelHid, MeterKeptTheImageAndTheSettings)
{
    // The gadget leaves the meter's state behind when it is unplugged.
    const std::optional<MeterState> meter =
        ParseMeterState(AwaitFile(Env("LM_METER_STATE"), std::chrono::milliseconds(kEventWaitMs)));
    ASSERT_TRUE(meter) << "no state file " << Env("LM_METER_STATE");

    // The whole image, one commit per page in order with model 11's page code, and the
    // settings as they came but for the new version text and marker 1.
    EXPECT_TRUE(UpdatedOnce(*meter, OriginalSettings()));
    const std::optional<std::vector<MeterTransfer>> transfers = ParseTransfers(ReadBytes(Env("LM_METER_TRANSFERS")));
    ASSERT_TRUE(transfers) << "no transfer file " << Env("LM_METER_TRANSFERS");
    // The command-line tool reads the meter's identity again before it marks it.
    EXPECT_TRUE(OneUpdateRanAlone(*transfers));
}


// The programs below ask for one meter at once, each plugged in new: as it came, no image.
class TwoPrograms : public KernelHid {
protected:
    SettingsMemory before{};  // the meter's settings as the gadget left them when it made the meter

    void SetUp() override
    {
        if (Env("LM_CLI").empty()) GTEST_SKIP() << "no command-line tool given (LM_CLI)";
        ASSERT_EQ(state.CurrentDevice, nullptr) << "the meter is still plugged in";
        const pid_t gadget = static_cast<pid_t>(std::atoi(Env("LM_GADGET_PID").c_str()));
        ASSERT_GT(gadget, 0) << "no LM_GADGET_PID";
        // The gadget writes the new meter's state at once: that is the meter before anything.
        fs::remove(Env("LM_METER_STATE"));
        ASSERT_EQ(kill(gadget, SIGHUP), 0);
        const std::optional<MeterState> fresh =
            ParseMeterState(AwaitFile(Env("LM_METER_STATE"), std::chrono::milliseconds(kEventWaitMs)));
        ASSERT_TRUE(fresh) << "the gadget made no new meter";
        ASSERT_TRUE(fresh->commits.empty());
        ASSERT_TRUE(FlashHolds(fresh->flash, 0));
        before = fresh->settings;
        ASSERT_TRUE(SettingsAre(before, OriginalSettings()));

        ASSERT_TRUE(WriteText(Env("LM_UDC_FILE"), Env("LM_UDC_NAME"))) << "cannot bind the gadget";
        ASSERT_TRUE(s.AwaitNotice()) << "the monitor heard no hidraw event of the plug";
        ASSERT_NE(state.CurrentDevice, nullptr) << Joined(window.log);
    }

    static fs::path Home(const std::string& program) { return fs::temp_directory_path() / ("lm-kernel-" + program); }

    // A program of its own home, so a backup it makes is the only file in its folder.
    static std::unique_ptr<CliRun> Start(const std::string& program, const std::vector<std::string>& arguments)
    {
        fs::remove_all(Home(program));
        fs::create_directories(Home(program));
        return std::make_unique<CliRun>(program, Home(program), arguments);
    }

    static std::vector<fs::path> BackupsOf(const std::string& program) { return BackupsIn(Home(program) / "Documents"); }

    // A program turned away: exit 5, the holder named by its process id, nothing written.
    static void ExpectTurnedAway(const std::string& program, CliRun& run, pid_t holder)
    {
        EXPECT_EQ(run.Wait(), 5) << program << ":\n" << run.Log();
        EXPECT_NE(run.Log().find("the meter is in use by another program (lm_kernel_cli (pid " + std::to_string(holder) +
                                 "))"),
                  std::string::npos)
            << program << ":\n" << run.Log();
        EXPECT_TRUE(BackupsOf(program).empty()) << program << " wrote a backup";
    }

    // Unplugs the meter and checks it from its side: one whole update by one program with
    // nothing of another between its transfers, no command split by another's, and exactly
    // as many whole-memory reads as the programs claimed backups, each holding `before`.
    void ExpectTheMeterUpdatedOnceAlone(const std::vector<fs::path>& claimed_backups)
    {
        fs::remove(Env("LM_METER_STATE"));
        ASSERT_TRUE(WriteText(Env("LM_UDC_FILE"), "")) << "cannot unbind the gadget";
        ASSERT_TRUE(s.AwaitNotice()) << "the monitor heard no hidraw event of the unplug";
        const std::optional<MeterState> meter =
            ParseMeterState(AwaitFile(Env("LM_METER_STATE"), std::chrono::milliseconds(kEventWaitMs)));
        ASSERT_TRUE(meter) << "no state file " << Env("LM_METER_STATE");
        const std::optional<std::vector<MeterTransfer>> transfers =
            ParseTransfers(ReadBytes(Env("LM_METER_TRANSFERS")));
        ASSERT_TRUE(transfers) << "no transfer file " << Env("LM_METER_TRANSFERS");

        ExpectUpdatedOnceAlone(*meter, *transfers, before, claimed_backups);
    }
};

// While one program updates the meter, a status and a backup started a second apart each
// wait for it and are turned away; either may only have gone through before the update took
// the meter, and then found it as it was.
TEST_F(TwoPrograms, AnUpdateWhileAStatusAndABackupAskForTheMeter)
{
    const auto update = Start("update", {"--json", "update", "--yes"});
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto status = Start("status", {"--json", "status"});
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto backup = Start("backup", {"--json", "backup"});

    ASSERT_EQ(update->Wait(), 0) << update->Log();
    const std::string updated = update->Out();
    EXPECT_NE(updated.find("\"firmware_after\":\"B1.35\",\"pages\":128"), std::string::npos) << updated;
    std::vector<fs::path> claimed{JsonText(updated, "backup")};
    EXPECT_EQ(BackupsOf("update"), claimed);

    const int status_code = status->Wait();
    std::printf("status: exit %d\n", status_code);
    if (status_code == 0) {
        EXPECT_NE(status->Out().find(std::string("\"firmware\":\"") + kernel_meter::kVersionBefore +
                                     "\",\"firmware_number\":120,\"marker\":1,\"image\":\"complete\""),
                  std::string::npos)
            << "the status went through, but not before the update:\n" << status->Out();
    } else {
        ExpectTurnedAway("status", *status, update->Pid());
    }

    const int backup_code = backup->Wait();
    std::printf("backup: exit %d\n", backup_code);
    if (backup_code == 0) {
        const std::string file = JsonText(backup->Out(), "file");
        EXPECT_EQ(BackupsOf("backup"), std::vector<fs::path>{file}) << backup->Out();
        claimed.push_back(file);  // holds the memory before the update only if made before it
    } else {
        ExpectTurnedAway("backup", *backup, update->Pid());
    }

    ExpectTheMeterUpdatedOnceAlone(claimed);
}

// Two updates started a second apart: one updates the meter, the other is turned away.
TEST_F(TwoPrograms, OfTwoUpdatesStartedASecondApartOneRuns)
{
    const auto first = Start("first", {"--json", "update", "--yes"});
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto second = Start("second", {"--json", "update", "--yes"});
    const int first_code = first->Wait();
    const int second_code = second->Wait();
    std::printf("first update: exit %d, second update: exit %d\n", first_code, second_code);

    ASSERT_TRUE((first_code == 0) != (second_code == 0))
        << "not exactly one update succeeded:\n" << first->Log() << "\n" << second->Log();
    const bool first_ran = first_code == 0;
    CliRun& winner = first_ran ? *first : *second;
    CliRun& loser = first_ran ? *second : *first;
    ExpectTurnedAway(first_ran ? "second" : "first", loser, winner.Pid());

    const std::vector<fs::path> claimed{JsonText(winner.Out(), "backup")};
    EXPECT_EQ(BackupsOf(first_ran ? "first" : "second"), claimed);
    ExpectTheMeterUpdatedOnceAlone(claimed);
}

// The repair bench: the second gadget's meter (LM_UDC_FILE_2 and the rest) beside the first,
// each as it came (kernel_meter::kGuestMeters, other identities, other settings) at the start
// of every test.
class Bench : public TwoPrograms {
protected:
    static constexpr int kMeters = kernel_meter::kGuestMeterCount;

    // A guest meter's variable: the first meter's name, the second's with "_2".
    static std::string Var(int meter, const std::string& name) { return Env((name + (meter ? "_2" : "")).c_str()); }
    static std::string Identity(int meter) { return kernel_meter::kGuestMeters[meter].identity; }

    SettingsMemory made[kMeters]{};  // each meter as its gadget made it

    void SetUp() override
    {
        if (Env("LM_CLI").empty()) GTEST_SKIP() << "no command-line tool given (LM_CLI)";
        if (Env("LM_UDC_FILE_2").empty()) GTEST_SKIP() << "no second meter in the guest (LM_GUEST_METERS=2)";
        ASSERT_TRUE(s.Meters().empty()) << "a meter is still plugged in";
        for (int meter = 0; meter < kMeters; ++meter) {
            SCOPED_TRACE("meter " + std::to_string(meter));
            const pid_t gadget = static_cast<pid_t>(std::atoi(Var(meter, "LM_GADGET_PID").c_str()));
            ASSERT_GT(gadget, 0) << "no LM_GADGET_PID";
            fs::remove(Var(meter, "LM_METER_STATE"));
            ASSERT_EQ(kill(gadget, SIGHUP), 0);
            const std::optional<MeterState> fresh =
                ParseMeterState(AwaitFile(Var(meter, "LM_METER_STATE"), std::chrono::milliseconds(kEventWaitMs)));
            ASSERT_TRUE(fresh) << "the gadget made no new meter";
            ASSERT_TRUE(fresh->commits.empty());
            ASSERT_TRUE(FlashHolds(fresh->flash, 0));
            made[meter] = fresh->settings;
            ASSERT_TRUE(SettingsAre(made[meter], OriginalSettings(meter)));
        }
        ASSERT_FALSE(SettingsAre(made[0], made[1])) << "the two meters' settings must differ";
    }

    // Plugs a meter in; its node, once the system lists it (empty when it did not).
    std::string Plug(int meter)
    {
        std::vector<std::string> before;
        for (const HidDeviceInfo& info : s.Meters()) before.push_back(info.path);
        if (!WriteText(Var(meter, "LM_UDC_FILE"), Var(meter, "LM_UDC_NAME"))) return {};
        for (int notice = 0; notice < 5; ++notice) {
            for (const HidDeviceInfo& info : s.Meters())
                if (!Contains(before, info.path)) return info.path;
            s.AwaitNotice();
        }
        return {};
    }

    // Unplugs a meter and checks it from its side: updated once by one program alone, each
    // backup claimed of it holding its settings as it came.
    void ExpectUnpluggedUpdatedOnceAlone(int meter, const std::vector<fs::path>& claimed_backups)
    {
        SCOPED_TRACE("meter " + std::to_string(meter) + ", " + Identity(meter));
        fs::remove(Var(meter, "LM_METER_STATE"));
        ASSERT_TRUE(WriteText(Var(meter, "LM_UDC_FILE"), "")) << "cannot unbind the gadget";
        const std::optional<MeterState> state =
            ParseMeterState(AwaitFile(Var(meter, "LM_METER_STATE"), std::chrono::milliseconds(kEventWaitMs)));
        ASSERT_TRUE(state) << "no state file " << Var(meter, "LM_METER_STATE");
        const std::optional<std::vector<MeterTransfer>> transfers =
            ParseTransfers(ReadBytes(Var(meter, "LM_METER_TRANSFERS")));
        ASSERT_TRUE(transfers) << "no transfer file " << Var(meter, "LM_METER_TRANSFERS");
        ExpectUpdatedOnceAlone(*state, *transfers, made[meter], claimed_backups);
        for (const fs::path& file : claimed_backups)
            EXPECT_TRUE(file.filename().string().starts_with(Identity(meter))) << file;
        // The session hears the removal, so the next test starts with no meter listed.
        while (!s.Meters().empty() && s.AwaitNotice()) {
        }
    }

    static std::vector<std::string> Lines(const std::string& text)
    {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // Until the run has printed `count` lines or ended.
    static bool AwaitLines(CliRun& run, std::size_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + CliRun::kLimit;
        while (Lines(run.Out()).size() < count) {
            if (run.Ended() || std::chrono::steady_clock::now() > deadline) return Lines(run.Out()).size() >= count;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }
};

// The bench's loop: a meter plugged in is updated, unplugged, and the next one plugged in at
// once, while the loop still waits for the first to go, is updated in its turn.
TEST_F(Bench, TheLoopUpdatesOneMeterAfterAnother)
{
    const auto loop = Start("bench", {"update", "--yes", "--each", "--count", "2", "--json"});
    ASSERT_FALSE(Plug(0).empty()) << "the first meter was not listed";
    ASSERT_TRUE(AwaitLines(*loop, 1)) << "no result of the first meter:\n" << loop->Log();
    fs::remove(Var(0, "LM_METER_STATE"));
    ASSERT_TRUE(WriteText(Var(0, "LM_UDC_FILE"), "")) << "cannot unbind the first meter";
    ASSERT_FALSE(Plug(1).empty()) << "the second meter was not listed";

    ASSERT_EQ(loop->Wait(), 0) << loop->Log();
    const std::vector<std::string> lines = Lines(loop->Out());
    ASSERT_EQ(lines.size(), 2u) << loop->Out();
    std::vector<fs::path> backups;
    for (int meter = 0; meter < kMeters; ++meter) {
        const std::string& line = lines[meter];
        EXPECT_NE(line.find("\"command\":\"update\",\"ok\":true,"), std::string::npos) << line;
        EXPECT_NE(line.find(std::string("\"firmware_before\":\"") + kernel_meter::kVersionBefore +
                            "\",\"firmware_after\":\"B1.35\",\"pages\":128"),
                  std::string::npos)
            << line;
        EXPECT_EQ(JsonText(line, "meter"), Identity(meter)) << line;
        backups.emplace_back(JsonText(line, "backup"));
    }
    std::vector<fs::path> claimed = backups;
    std::sort(claimed.begin(), claimed.end());
    EXPECT_EQ(BackupsOf("bench"), claimed);

    // The first meter's state was left behind at its unplug above.
    const std::optional<MeterState> first =
        ParseMeterState(AwaitFile(Var(0, "LM_METER_STATE"), std::chrono::milliseconds(kEventWaitMs)));
    ASSERT_TRUE(first) << "no state file of the first meter";
    const std::optional<std::vector<MeterTransfer>> transfers = ParseTransfers(ReadBytes(Var(0, "LM_METER_TRANSFERS")));
    ASSERT_TRUE(transfers);
    {
        SCOPED_TRACE("meter 0, " + Identity(0));
        ExpectUpdatedOnceAlone(*first, *transfers, made[0], {backups[0]});
    }
    ExpectUnpluggedUpdatedOnceAlone(1, {backups[1]});
}

// Two meters side by side, each updated by a program of its own started at the same time, one
// choosing its meter by a beginning of its identity, the other by its node.
TEST_F(Bench, TwoMetersSideBySideEachUpdatedByItsOwnProgram)
{
    const std::string first = Plug(0);
    const std::string second = Plug(1);
    ASSERT_FALSE(first.empty()) << "the first meter was not listed";
    ASSERT_FALSE(second.empty()) << "the second meter was not listed";
    ASSERT_EQ(s.Meters().size(), 2u);

    const auto by_identity = Start("by-identity", {"update", "--yes", "--json", "--meter", Identity(0).substr(0, 5)});
    const auto by_path = Start("by-path", {"update", "--yes", "--json", "--path", second});
    ASSERT_EQ(by_identity->Wait(), 0) << by_identity->Log();
    ASSERT_EQ(by_path->Wait(), 0) << by_path->Log();

    std::vector<fs::path> backups;
    for (const auto& [program, run] : {std::pair{"by-identity", by_identity.get()}, std::pair{"by-path", by_path.get()}}) {
        const std::string out = run->Out();
        EXPECT_NE(out.find("\"firmware_after\":\"B1.35\",\"pages\":128"), std::string::npos) << out;
        backups.emplace_back(JsonText(out, "backup"));
        EXPECT_EQ(BackupsOf(program), std::vector<fs::path>{backups.back()});
    }
    ExpectUnpluggedUpdatedOnceAlone(0, {backups[0]});
    ExpectUnpluggedUpdatedOnceAlone(1, {backups[1]});
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    Session shared;
    session = &shared;
    return RUN_ALL_TESTS();
}
