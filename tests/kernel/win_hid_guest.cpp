// Runs under Wine in the throw-away guest, against the virtual meter served as a USB HID
// device by meter_gadget: the Windows backend over Wine's HID stack (winebus on hidraw, with
// udevd), the controller and the program's handlers, with real time. The tests share one
// session and run in order: the meter found at start, transfers, a poll, an update cut by an
// unplug after some pages, the meter's memory, the removal.
//
// Hot-plug is a short re-enumeration poll here, folded into one change notice per burst; the
// window's own notices are its business.
//
// The meter is plugged in before Wine starts. Environment (Unix paths, reached through Wine's
// Z: drive): LM_PLUG_DIR (where guest_wine.sh takes plug requests: Wine cannot write the
// gadget's sysfs files itself), LM_METER_STATE (the meter's state, left by the gadget on
// every disconnect).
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
#include <vector>

#include "connection/attach.h"
#include "connection/status_poll.h"
#include "core/clock.h"
#include "device/command.h"
#include "device/settings_memory.h"
#include "device/wire_operations.h"
#include "hid/hid_controller.h"
#include "hid/win32_backend.h"
#include "settings/backup_file.h"
#include "tests/kernel/kernel_meter.h"
#include "tests/support/recording_window.h"
#include "update/image_segments.h"
#include "update/stored_images.h"
#include "update/update_start.h"
#include "update/update_streaming.h"

namespace fs = std::filesystem;

namespace {

constexpr int kEventWaitMs = 30000;   // generous: Wine's plug-and-play in an emulated guest
constexpr int kListPollMs = 100;      // the re-enumeration poll
constexpr int kBurstQuietMs = 400;    // a burst ends when the list stays the same this long
constexpr int kPagesBeforeUnplug = 8;

using Clock_ = std::chrono::steady_clock;

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// A Unix path from the guest's environment, as the Windows program reaches it.
std::string HostPath(const std::string& unix_path) { return "Z:" + unix_path; }

// Asks the guest to "disconnect" or "connect" the gadget on the bus (a USB disconnect that
// keeps the gadget program and its meter); true once it was done.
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

// The program as the window wires it, over the Windows backend.
struct Session {
    RecordingWindow window;
    SystemClock clock;
    UpdaterState state;
    Context ctx{state, window, clock};
    Win32HidBackend backend{clock};
    HidController controller{backend};
    std::set<std::string> known;  // the interfaces at the last change notice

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

// Wine's round trips in the guest are slow, so the update runs some pages and is then cut
// by an unplug: a removal in the middle of the streaming, as a user may cause.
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
    while (window.TimerOn(TimerId::Timer2) &&
           (window.progress_history.empty() || window.progress_history.back() < kPagesBeforeUnplug))
        Timer2Timer(ctx);
    ASSERT_FALSE(window.progress_history.empty()) << Joined(window.log);
    ASSERT_EQ(window.progress_history.back(), kPagesBeforeUnplug) << Joined(window.log);
    EXPECT_TRUE(window.messages.empty()) << "a write failed on the way:\n" << Joined(window.log);

    // The backup holds the settings as they were before the update.
    std::vector<fs::path> backups;
    for (const auto& entry : fs::directory_iterator(documents / kBackupFolderName)) backups.push_back(entry.path());
    ASSERT_EQ(backups.size(), 1u);
    SettingsMemory before;
    const auto& original = kernel_meter::MakeMeter()->Settings();
    std::copy(original.begin(), original.end(), before.begin());
    const std::vector<std::uint8_t> backup = ReadBytes(backups[0]);
    EXPECT_EQ(std::string(backup.begin(), backup.end()), BackupFileContent(before));

    window.log.clear();
    ASSERT_TRUE(Plug("disconnect")) << "cannot disconnect the gadget";
}

TEST_F(WineHid, MeterHoldsTheCommittedPagesAndTheInterruptedMarker)
{
    // The gadget leaves the meter's state behind when it is disconnected.
    const fs::path state_file = HostPath(Env("LM_METER_STATE"));
    const auto deadline = Clock_::now() + std::chrono::milliseconds(kEventWaitMs);
    while (!fs::exists(state_file) && Clock_::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::vector<std::uint8_t> bytes = ReadBytes(state_file);
    ASSERT_GE(bytes.size(), kernel_meter::kStateHeaderSize) << "no state file " << state_file;

    // One commit per page, in order, with model 11's page code.
    const std::size_t commits = (bytes.size() - kernel_meter::kStateHeaderSize) / 2;
    ASSERT_EQ(commits, static_cast<std::size_t>(kPagesBeforeUnplug));
    for (std::size_t page = 0; page < commits; ++page) {
        const std::size_t at = kernel_meter::kStateHeaderSize + 2 * page;
        EXPECT_EQ(bytes[at], page);
        EXPECT_EQ(bytes[at + 1], 0x0C);
    }

    // The committed pages hold the image, the rest is still erased.
    const Image expected = ExpectedFlash();
    const auto flash = bytes.begin() + VirtualMeter::kSettingsSize;
    const std::size_t written = kPagesBeforeUnplug * flash::kPageSize;
    EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + written, flash))
        << "the committed pages differ from the image";
    EXPECT_TRUE(std::all_of(flash + written, flash + kImageSize, [](std::uint8_t b) { return b == 0xFF; }));

    for (std::size_t address = 0; address < 496; ++address)
        ASSERT_EQ(bytes[address], kernel_meter::PatternByte(address)) << "settings address " << address;
    EXPECT_EQ(std::string(bytes.begin() + ee::kVersionText, bytes.begin() + ee::kVersionText + 5),
              kernel_meter::kVersionBefore);
    EXPECT_EQ(bytes[ee::kImageMarker], ee::kMarkerUpdating);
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

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    Session shared;
    session = &shared;
    return RUN_ALL_TESTS();
}
