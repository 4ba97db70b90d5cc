// Runs under Wine in the throw-away guest, against the virtual meter served as a USB HID
// device by meter_gadget: the Windows backend over Wine's HID stack (winebus on hidraw, with
// udevd), the controller and the program's handlers, with real time. The tests share one
// session and run in order: the meter found at start, transfers, a poll, an update cut by an
// unplug after some pages, the meter's memory, the removal, then the same meter plugged in
// again, attached and polled, its update done anew, and its memory afterwards.
//
// Hot-plug is a short re-enumeration poll here, folded into one change notice per burst; the
// window's own notices are its business.
//
// The meter is plugged in before Wine starts. Environment (Unix paths, reached through Wine's
// Z: drive): LM_PLUG_DIR (where guest_wine.sh takes plug requests: Wine cannot write the
// gadget's sysfs files itself), LM_METER_STATE (the meter's state, left by the gadget on
// every disconnect); LM_DEADLINE (Unix time of the guest's limit, less its end).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "connection/attach.h"
#include "connection/diagnostic_button.h"
#include "connection/status_poll.h"
#include "core/clock.h"
#include "device/command.h"
#include "device/settings_memory.h"
#include "device/wire_operations.h"
#include "hid/hid_controller.h"
#include "hid/win32_backend.h"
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

constexpr int kEventWaitMs = 30000;   // generous: Wine's plug-and-play in an emulated guest
constexpr int kListPollMs = 100;      // the re-enumeration poll
constexpr int kBurstQuietMs = 400;    // a burst ends when the list stays the same this long
constexpr int kPagesBeforeUnplug = 8;
constexpr int kPageCode = 0x0C;  // model 11's page commit

using Clock_ = std::chrono::steady_clock;

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// A Unix path from the guest's environment, as the Windows program reaches it.
std::string HostPath(const std::string& unix_path) { return "Z:" + unix_path; }

// Seconds until the guest's limit; without one, plenty.
double SecondsLeft()
{
    const std::string deadline = Env("LM_DEADLINE");
    if (deadline.empty()) return 1e9;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::stod(deadline) - std::chrono::duration<double>(now).count();
}

// Asks the guest to "disconnect" the gadget from the bus or "connect" it again (a fresh
// enumeration); the gadget program and its meter stay the same throughout. True once done.
bool Plug(const std::string& request)
{
    const fs::path folder = HostPath(Env("LM_PLUG_DIR"));
    const fs::path part = folder / (request + ".part");
    const fs::path ready = folder / request;
    const fs::path failed = folder / (request + ".failed");
    fs::remove(failed);
    if (!std::ofstream(part).put('\n').flush()) return false;
    std::error_code error;
    fs::rename(part, ready, error);
    if (error) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (fs::exists(ready) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return !fs::exists(ready) && !fs::exists(failed);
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

std::vector<std::uint8_t> ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The meter's state as the gadget left it at the last disconnect, waiting for it to appear.
std::vector<std::uint8_t> AwaitMeterState()
{
    const fs::path state_file = HostPath(Env("LM_METER_STATE"));
    const auto deadline = Clock_::now() + std::chrono::milliseconds(kEventWaitMs);
    while (!fs::exists(state_file) && Clock_::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return ReadBytes(state_file);
}

// The page commits a state file lists, as (index, code) pairs.
std::vector<std::pair<int, int>> Commits(const std::vector<std::uint8_t>& bytes)
{
    std::vector<std::pair<int, int>> commits;
    for (std::size_t at = kernel_meter::kStateHeaderSize; at + 1 < bytes.size(); at += 2)
        commits.emplace_back(bytes[at], bytes[at + 1]);
    return commits;
}

// The commits of pages 0 to count-1 in order, each with model 11's page code.
std::vector<std::pair<int, int>> PageCommits(int count)
{
    std::vector<std::pair<int, int>> commits;
    for (int page = 0; page < count; ++page) commits.emplace_back(page, kPageCode);
    return commits;
}

// The settings as the meter came.
SettingsMemory OriginalSettings()
{
    SettingsMemory settings;
    const auto made = kernel_meter::MakeMeter();  // held: Settings() refers into it
    std::copy(made->Settings().begin(), made->Settings().end(), settings.begin());
    return settings;
}

// The first settings address at which a state file differs from `expected`, or -1.
int FirstDifference(const std::vector<std::uint8_t>& bytes, const SettingsMemory& expected)
{
    const auto at = std::mismatch(expected.begin(), expected.end(), bytes.begin()).first;
    return at == expected.end() ? -1 : static_cast<int>(at - expected.begin());
}

// The program as the window wires it, over the Windows backend.
struct Session {
    RecordingWindow window;
    SystemClock clock;
    UpdaterState state;
    Context ctx{state, window, clock};
    Win32HidBackend backend{clock};
    HidController controller{backend};
    std::set<std::string> known;  // the interfaces at the last change notice
    double seconds_per_page = 0;  // as the first update streamed
    bool redone = false;          // the update of the re-plugged meter ran

    Session()
    {
        ConnectControllerEvents(ctx, controller);
        known = PresentPaths();
        controller.DeviceChangeNotice();  // the start-up pass
    }

    std::set<std::string> PresentPaths()
    {
        std::set<std::string> paths;
        for (const HidDeviceInfo& info : backend.ListPresent()) paths.insert(info.path);
        return paths;
    }

    // Polls the interface list until it changes and then stays the same for a while, and
    // passes the burst on as one change notice. False when nothing changed in time.
    bool AwaitNotice()
    {
        const std::set<std::string> before = known;
        const auto deadline = Clock_::now() + std::chrono::milliseconds(kEventWaitMs);
        std::set<std::string> now = before;
        while (now == before) {
            if (Clock_::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(kListPollMs));
            now = PresentPaths();
        }
        auto quiet_since = Clock_::now();
        while (Clock_::now() - quiet_since < std::chrono::milliseconds(kBurstQuietMs) && Clock_::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kListPollMs));
            std::set<std::string> later = PresentPaths();
            if (later != now) {
                now = std::move(later);
                quiet_since = Clock_::now();
            }
        }
        known = now;
        controller.DeviceChangeNotice();
        return true;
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

class WineHid : public ::testing::Test {
protected:
    Session& s = *session;
    RecordingWindow& window = s.window;
    UpdaterState& state = s.state;
    Context& ctx = s.ctx;
};

TEST_F(WineHid, MeterPresentAtStartIsAttached)
{
    ASSERT_NE(state.CurrentDevice, nullptr) << "log:\n" << Joined(window.log);
    EXPECT_EQ(state.ModelCode, kModel11);
    EXPECT_TRUE(Contains(window.log, "Divoda ЛМ-11 подключен")) << Joined(window.log);
    EXPECT_EQ(window.caption, "Прошивка версии B1.35 для пинцет ЛМ-11");
}

TEST_F(WineHid, ListingAndCapabilitiesShowTheMeter)
{
    const std::vector<HidDeviceInfo> meters = s.Meters();
    ASSERT_EQ(meters.size(), 1u);
    std::string lower = meters[0].path;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_TRUE(lower.starts_with(R"(\\?\hid#vid_ff4d&pid_f543)")) << meters[0].path;

    ASSERT_NE(state.CurrentDevice, nullptr);
    // FeatureReportByteLength: 18 data bytes and the report ID.
    EXPECT_EQ(state.CurrentDevice->FeatureReportLength(), 19u);
}

TEST_F(WineHid, RawReportsKeepTheirBytesInPlace)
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

    // A buffer longer than the device's report is refused before anything is sent: the class
    // driver would hand back stale bytes after the report.
    std::array<std::uint8_t, 20> longer{};
    longer.fill(0xEE);
    longer[0] = 0;
    EXPECT_FALSE(state.CurrentDevice->GetFeature(longer.data(), longer.size()));
    EXPECT_EQ(int{longer[1]}, 0xEE);
}

TEST_F(WineHid, SettingsRegisterQueriesAndThePoll)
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

// An update cut by an unplug after some pages: a removal in the middle of the streaming, as
// a user may cause.
TEST_F(WineHid, UpdateCutByAnUnplugAfterSomePages)
{
    ASSERT_NE(state.CurrentDevice, nullptr);
    ASSERT_TRUE(window.update_enabled);
    const fs::path documents = fs::temp_directory_path() / "lm-wine-documents";
    fs::remove_all(documents);
    window.documents_folder = documents.string();

    B1Click(ctx);  // the backup moves the progress bar too, one step per line
    ASSERT_TRUE(window.TimerOn(TimerId::Timer2)) << Joined(window.log);
    window.progress_history.clear();
    const auto streaming = Clock_::now();
    while (window.TimerOn(TimerId::Timer2) &&
           (window.progress_history.empty() || window.progress_history.back() < kPagesBeforeUnplug))
        Timer2Timer(ctx);
    s.seconds_per_page = std::chrono::duration<double>(Clock_::now() - streaming).count() / kPagesBeforeUnplug;
    ASSERT_FALSE(window.progress_history.empty()) << Joined(window.log);
    ASSERT_EQ(window.progress_history.back(), kPagesBeforeUnplug) << Joined(window.log);
    EXPECT_TRUE(window.messages.empty()) << "a write failed on the way:\n" << Joined(window.log);

    // The backup holds the settings as they were before the update.
    std::vector<fs::path> backups;
    for (const auto& entry : fs::directory_iterator(documents / kBackupFolderName)) backups.push_back(entry.path());
    ASSERT_EQ(backups.size(), 1u);
    const std::vector<std::uint8_t> backup = ReadBytes(backups[0]);
    EXPECT_EQ(std::string(backup.begin(), backup.end()), BackupFileContent(OriginalSettings()));

    window.log.clear();
    ASSERT_TRUE(Plug("disconnect")) << "cannot disconnect the gadget";
}

TEST_F(WineHid, MeterHoldsTheCommittedPagesAndTheInterruptedMarker)
{
    const std::vector<std::uint8_t> bytes = AwaitMeterState();
    ASSERT_GE(bytes.size(), kernel_meter::kStateHeaderSize) << "no state file " << Env("LM_METER_STATE");
    EXPECT_EQ(Commits(bytes), PageCommits(kPagesBeforeUnplug));

    // The committed pages hold the image, the rest is still erased.
    const Image expected = ExpectedFlash();
    const auto flash = bytes.begin() + VirtualMeter::kSettingsSize;
    const std::size_t written = kPagesBeforeUnplug * flash::kPageSize;
    EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + written, flash))
        << "the committed pages differ from the image";
    EXPECT_TRUE(std::all_of(flash + written, flash + kImageSize, [](std::uint8_t b) { return b == 0xFF; }));

    // Only the marker changed: the version text stays the old one until the completion.
    SettingsMemory settings = OriginalSettings();
    settings[ee::kImageMarker] = ee::kMarkerUpdating;
    EXPECT_EQ(FirstDifference(bytes, settings), -1) << "the settings differ at this address";
}

TEST_F(WineHid, UnplugIsSeenAndTheRemovalReported)
{
    ASSERT_TRUE(s.AwaitNotice()) << "Wine listed no change after the unplug";
    EXPECT_EQ(state.CurrentDevice, nullptr);
    EXPECT_EQ(window.log, (std::vector<std::string>{"Divoda ЛМ-11 отключен", "Обновление прервано: прибор отключен"}));
    EXPECT_FALSE(window.TimerOn(TimerId::Timer2));
    EXPECT_TRUE(window.TimerOn(TimerId::Timer1));
    EXPECT_EQ(window.progress_position, 0);
    EXPECT_TRUE(s.Meters().empty());
}

// The same meter plugged in again enumerates anew: Wine lists it, the change notice attaches
// it as at start, and the poll finds the image the unplug left half-written.
TEST_F(WineHid, ReplugIsSeenAndTheMeterAttachedAndPolled)
{
    window.log.clear();
    ASSERT_TRUE(Plug("connect")) << "cannot plug the gadget in again";
    ASSERT_TRUE(s.AwaitNotice()) << "Wine listed no change after the re-plug";

    ASSERT_NE(state.CurrentDevice, nullptr) << "log:\n" << Joined(window.log);
    EXPECT_EQ(state.ModelCode, kModel11);
    EXPECT_EQ(window.log, std::vector<std::string>{"Divoda ЛМ-11 подключен"});
    EXPECT_EQ(s.Meters().size(), 1u);
    EXPECT_EQ(state.CurrentDevice->FeatureReportLength(), 19u);

    Timer1Timer(ctx);
    EXPECT_EQ(window.status, std::string("Перезагрузите прошивку ") + kernel_meter::kVersionBefore);
    EXPECT_TRUE(window.update_enabled);
    EXPECT_EQ(window.log.size(), 1u) << "no retry or failure expected:\n" << Joined(window.log);
}

// The interrupted image is written anew, to the end: every page, the completion, and the
// meter's own checksum over the whole flash. With no documents folder the backup fails, and
// the update goes on all the same because the re-plugged meter's poll found marker 136; the
// redo is spared the backup's 1024 reads too.
TEST_F(WineHid, UpdateOfTheRepluggedMeterDoneAnew)
{
    ASSERT_NE(state.CurrentDevice, nullptr);
    ASSERT_TRUE(window.update_enabled);
    // Doubled, for a load that grows meanwhile. Left out rather than cut by the guest's limit,
    // which would lose every result of the run.
    const int needed = static_cast<int>(2 * 128 * s.seconds_per_page);
    const int left = static_cast<int>(SecondsLeft());
    if (needed > left)
        GTEST_SKIP() << "the whole update needs about " << needed << " s at this machine's speed, " << left
                     << " s are left before the guest's limit";
    s.redone = true;
    window.documents_folder.clear();

    B1Click(ctx);
    ASSERT_TRUE(window.TimerOn(TimerId::Timer2)) << Joined(window.log);
    while (window.TimerOn(TimerId::Timer2) || window.TimerOn(TimerId::Timer3)) {
        if (window.TimerOn(TimerId::Timer2)) Timer2Timer(ctx);
        else Timer3Timer(ctx);
    }
    EXPECT_EQ(window.log, (std::vector<std::string>{"Divoda ЛМ-11 подключен", "Не удалось сохранить настройки прибора",
                                                    "нет папки документов", "Процесс завершен успешно !!"}));
    EXPECT_TRUE(window.messages.empty()) << Joined(window.messages);
    EXPECT_EQ(window.progress_position, 128);
    EXPECT_TRUE(window.TimerOn(TimerId::Timer1));

    Timer1Timer(ctx);
    EXPECT_EQ(window.status, "Текущая версия прошивки B1.35");
    std::uint32_t sum = 0;
    for (const std::uint8_t b : ExpectedFlash()) sum += b;
    Button1Click(ctx);
    EXPECT_EQ(window.diagnostic, std::to_string(sum & 0xFFFFFF));
}

TEST_F(WineHid, MeterHoldsTheWholeImageAfterTheNextUnplug)
{
    if (!s.redone) GTEST_SKIP() << "the update was not done anew";
    // The file left by the first unplug and the re-plug goes, so the one read is this unplug's.
    fs::remove(HostPath(Env("LM_METER_STATE")));
    ASSERT_TRUE(Plug("disconnect")) << "cannot disconnect the gadget";
    const std::vector<std::uint8_t> bytes = AwaitMeterState();
    ASSERT_GE(bytes.size(), kernel_meter::kStateHeaderSize) << "no state file " << Env("LM_METER_STATE");

    const Image expected = ExpectedFlash();
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes.begin() + VirtualMeter::kSettingsSize))
        << "the flash differs from the stored image";
    // The first update's pages, then every page of the second.
    std::vector<std::pair<int, int>> commits = PageCommits(kPagesBeforeUnplug);
    const std::vector<std::pair<int, int>> all_pages = PageCommits(128);
    commits.insert(commits.end(), all_pages.begin(), all_pages.end());
    EXPECT_EQ(Commits(bytes), commits);

    SettingsMemory settings = OriginalSettings();
    const std::string version = "B1.35";
    std::copy(version.begin(), version.end(), settings.begin() + ee::kVersionText);
    settings[ee::kImageMarker] = ee::kMarkerComplete;
    EXPECT_EQ(FirstDifference(bytes, settings), -1) << "the settings differ at this address";
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    Session shared;
    session = &shared;
    return RUN_ALL_TESTS();
}
