// Runs in the throw-away guest, against the virtual meter served as a USB HID device by
// meter_gadget: the real hidapi backend, controller and udev monitor (kernel events, no udevd)
// and the program's handlers, with real time. The tests share one session and run in order:
// plug, transfers, an update, unplug.
//
// Environment: LM_UDC_FILE (the gadget's UDC file), LM_UDC_NAME (what plugs it in),
// LM_METER_STATE (where the gadget leaves the meter's state when unplugged).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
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
#include "hid/hid_controller.h"
#include "hid/hidapi_backend.h"
#include "device/settings_memory.h"
#include "device/wire_operations.h"
#include "hid/udev_monitor.h"
#include "settings/backup_file.h"
#include "sim/recording_window.h"
#include "tests/kernel/kernel_meter.h"
#include "update/image_segments.h"
#include "update/stored_images.h"
#include "update/update_completion.h"
#include "update/update_start.h"
#include "update/update_streaming.h"

namespace fs = std::filesystem;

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

bool Contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) text += "  " + line + "\n";
    return text;
}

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

// What the stored image of model 11 becomes in the meter's flash.
Image ExpectedFlash() { return RestoreImage(StoredImage3(), BoundariesForModel11()); }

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
    // A settings read of address 0x0105 by hand: the reply echoes the command, result in byte 1.
    Report out{};
    out[1] = 0x01;
    out[2] = 0x05;
    out[3] = 0x77;
    out[18] = opcode::kReadEE;
    ASSERT_TRUE(state.CurrentDevice->SetFeature(out.data(), out.size()));
    Report in;
    in.fill(0xEE);
    in[0] = 0;
    ASSERT_TRUE(state.CurrentDevice->GetFeature(in.data(), in.size()));
    EXPECT_EQ(int{in[0]}, 0);
    EXPECT_EQ(int{in[1]}, int{kernel_meter::PatternByte(0x0105)});
    EXPECT_EQ(int{in[2]}, 0x05);
    EXPECT_EQ(int{in[3]}, 0x77);
    EXPECT_EQ(int{in[18]}, 0) << "the meter still says busy";
}

TEST_F(KernelHid, SettingsAndRegisterQueries)
{
    ASSERT_NE(state.CurrentDevice, nullptr);
    window.log.clear();

    std::uint8_t value = 0;
    ASSERT_TRUE(ReadEE(ctx, 300, value));
    EXPECT_EQ(value, kernel_meter::PatternByte(300));

    ASSERT_TRUE(WriteEE(ctx, 600, 0x5A));
    ASSERT_TRUE(ReadEE(ctx, 600, value));
    EXPECT_EQ(value, 0x5A);
    ASSERT_TRUE(WriteEE(ctx, 600, 0xFF));
    ASSERT_TRUE(ReadEE(ctx, 600, value));
    EXPECT_EQ(value, 0xFF);

    ASSERT_TRUE(ReadRegister(ctx, reg::kHardwareLetter, value));
    EXPECT_EQ(value, kernel_meter::kHardwareLetter - 'A');

    Timer1Timer(ctx);
    EXPECT_EQ(window.status, std::string("Текущая версия прошивки ") + kernel_meter::kVersionBefore);
    EXPECT_TRUE(window.update_enabled);
    EXPECT_TRUE(window.log.empty()) << "no retry or failure expected:\n" << Joined(window.log);
}

TEST_F(KernelHid, WholeUpdateOfTheStandInImage)
{
    ASSERT_NE(state.CurrentDevice, nullptr);
    ASSERT_TRUE(window.update_enabled);
    const fs::path home = fs::temp_directory_path() / "lm-kernel-home";
    const fs::path documents = home / "Documents";
    fs::remove_all(home);
    window.documents_folder = documents.string();

    const std::string cli = Env("LM_CLI");
    if (!cli.empty()) {
        // lm-updater-cli runs the same handlers from its own loop, in a process of its own.
        fs::create_directories(home);
        const std::string run = "HOME=" + home.string() + " timeout -k 5 180 " + cli;
        // Kept in the results folder, which a failed run leaves behind.
        const fs::path out = fs::path(Env("LM_RESULTS")) / "cli.out";
        const fs::path log = fs::path(Env("LM_RESULTS")) / "cli.log";
        ASSERT_EQ(std::system((run + " --json status </dev/null >" + out.string() + " 2>" + log.string()).c_str()), 0)
            << ReadText(log);
        EXPECT_NE(ReadText(out).find(std::string("\"firmware\":\"") + kernel_meter::kVersionBefore +
                                     "\",\"firmware_number\":120,\"marker\":1,\"image\":\"complete\""),
                  std::string::npos)
            << ReadText(out);
        ASSERT_EQ(std::system((run + " update --yes </dev/null >" + out.string() + " 2>" + log.string()).c_str()), 0) << ReadText(log);
        EXPECT_EQ(ReadText(out), std::string("updated ЛМ-11 from ") + kernel_meter::kVersionBefore + " to B1.35\n");
        const std::string lines = ReadText(log);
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
    std::vector<fs::path> backups;
    for (const auto& entry : fs::directory_iterator(documents / kBackupFolderName)) backups.push_back(entry.path());
    ASSERT_EQ(backups.size(), 1u);
    std::ifstream in(backups[0], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    SettingsMemory before;
    const auto made = kernel_meter::MakeMeter();  // held: Settings() refers into it
    const auto& original = made->Settings();
    std::copy(original.begin(), original.end(), before.begin());
    EXPECT_EQ(text.str(), BackupFileContent(before));
}

// The meter stops answering its control requests: the kernel would hold each transfer for
// 5 s, the window's poll tick gives up on it at the watchdog's deadline, tells it once, and
// keeps to one probe a tick; once the meter answers again the poll reads it in full.
TEST_F(KernelHid, AMeterThatHangsCostsATickUnderASecondAndIsReadAgainLater)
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
    tick_until([] { return false; }, 8);  // longer than the kernel holds a transfer
    EXPECT_EQ(std::count(window.log.begin(), window.log.end(), "Прибор не отвечает"), 1) << Joined(window.log);
    EXPECT_EQ(window.status, "Прибор не отвечает");
    EXPECT_FALSE(window.update_enabled);
    EXPECT_FALSE(window.options_enabled);
    const auto hanging_ms = std::chrono::duration_cast<std::chrono::milliseconds>(longest).count();
    std::printf("longest tick while the meter hung: %lld ms\n", static_cast<long long>(hanging_ms));
    EXPECT_LT(hanging_ms, 1000) << "the window did not answer within a second";

    ASSERT_EQ(kill(gadget, SIGUSR2), 0);
    tick_until([&] { return window.update_enabled; }, 12);
    EXPECT_TRUE(window.update_enabled) << Joined(window.log);
    EXPECT_EQ(window.status, "Текущая версия прошивки B1.35");
    EXPECT_EQ(std::count(window.log.begin(), window.log.end(), "Прибор снова отвечает"), 1) << Joined(window.log);
    EXPECT_EQ(std::count(window.log.begin(), window.log.end(), "Прибор не отвечает"), 1) << Joined(window.log);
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
    const fs::path state_file = Env("LM_METER_STATE");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEventWaitMs);
    while (!fs::exists(state_file) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(state_file, std::ios::binary);
    ASSERT_TRUE(in) << "no state file " << state_file;
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_GE(bytes.size(), kernel_meter::kStateHeaderSize);

    const Image expected = ExpectedFlash();
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes.begin() + VirtualMeter::kSettingsSize))
        << "the flash differs from the stored image";

    // One commit per page, in order, with model 11's page code.
    const std::size_t commits = (bytes.size() - kernel_meter::kStateHeaderSize) / 2;
    ASSERT_EQ(commits, 128u);
    for (std::size_t page = 0; page < commits; ++page) {
        const std::size_t at = kernel_meter::kStateHeaderSize + 2 * page;
        EXPECT_EQ(bytes[at], page);
        EXPECT_EQ(bytes[at + 1], 0x0C);
    }

    for (std::size_t address = 0; address < 496; ++address)
        ASSERT_EQ(bytes[address], kernel_meter::PatternByte(address)) << "settings address " << address;
    EXPECT_EQ(std::string(bytes.begin() + ee::kVersionText, bytes.begin() + ee::kVersionText + 5), "B1.35");
    EXPECT_EQ(bytes[ee::kImageMarker], ee::kMarkerComplete);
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
