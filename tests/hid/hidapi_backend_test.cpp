#include "hid/hidapi_backend.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "sim/virtual_clock.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMeterReportLength = 19;

// A folder of its own under the system's temporary folder, removed with the object.
class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "lm-hid-test-XXXXXX").string();
        path_ = mkdtemp(pattern.data()) != nullptr ? fs::path(pattern) : fs::path();
    }
    ~TempFolder()
    {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

TEST(HidapiBackend, ListsEachNodeOnceWithItsPath)
{
    HidapiBackend backend;
    const std::vector<HidDeviceInfo> present = backend.ListPresent();  // none on a machine without hidraw
    std::set<std::string> paths;
    for (const HidDeviceInfo& info : present) {
        EXPECT_FALSE(info.path.empty());
        EXPECT_TRUE(paths.insert(info.path).second) << "listed twice: " << info.path;
    }
}

TEST(HidapiBackend, NoObjectWithoutAPath)
{
    HidapiBackend backend;
    EXPECT_EQ(backend.CreateDevice({"", 0x104D, 0x2543}), nullptr);
}

// A device that cannot be opened (gone, or not a hidraw node): creating its object opens
// nothing, every use fails cleanly, and since rights are not the cause nothing is retried.
TEST(HidapiBackend, UnopenableDeviceFailsEveryUseWithoutRetrying)
{
    for (const char* path : {"/dev/hidraw-lm-none", "/dev/null"}) {
        SCOPED_TRACE(path);
        VirtualClock clock;
        HidapiBackend backend(clock);
        const std::shared_ptr<HidDevice> device = backend.CreateDevice({path, 0xFF4D, 0xF543});
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->VendorId(), 0xFF4D);
        EXPECT_EQ(device->ProductId(), 0xF543);
        EXPECT_EQ(device->FeatureReportLength(), 0u);

        std::array<std::uint8_t, kMeterReportLength> report{};
        report[18] = 7;
        EXPECT_FALSE(device->SetFeature(report.data(), report.size()));
        EXPECT_FALSE(device->GetFeature(report.data(), report.size()));
        EXPECT_EQ(device->Open(), HidDevice::OpenResult::Failed);
        device->Close();
        device->Close();
        EXPECT_TRUE(clock.sleeps.empty());
        EXPECT_TRUE(device->IsReal());
    }
}

// A node the user may not open, as right after a plug before the rules ran: NoAccess, after
// a few short retries. Root opens anything, so the check runs in a child as an ordinary user.
TEST(HidapiBackend, RefusedOpenIsNoAccessAfterBriefRetries)
{
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
    const fs::path node = folder.path() / "hidraw0";
    std::ofstream(node).put('\0');
    ASSERT_EQ(chmod(node.c_str(), 0), 0);

    enum ChildResult { kAsExpected = 0, kNotNoAccess = 1, kNoRetries = 2, kTooLong = 3, kNoUser = 4 };
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(kNoUser);
        VirtualClock clock;
        HidapiBackend backend(clock);
        const auto device = backend.CreateDevice({node.string(), 0x104D, 0x2543});
        std::array<std::uint8_t, kMeterReportLength> report{};
        if (device->Open() != HidDevice::OpenResult::NoAccess) _exit(kNotNoAccess);
        if (clock.sleeps.size() < 2) _exit(kNoRetries);
        if (clock.TotalSleptMs() > 1000) _exit(kTooLong);
        if (device->SetFeature(report.data(), report.size())) _exit(kNotNoAccess);
        _exit(kAsExpected);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoUser) GTEST_SKIP() << "cannot become an ordinary user here";
    EXPECT_EQ(WEXITSTATUS(status), kAsExpected)
        << "1: not NoAccess, 2: not retried, 3: retried for more than a second";
}

// The length comes from the descriptor the kernel publishes for the node, found by its
// hidraw number; anything that is not a hidraw node, or has no descriptor, gives 0.
TEST(FeatureReportLengthFromSysfs, ReadsTheDescriptorOfTheNode)
{
    TempFolder sysfs;
    ASSERT_FALSE(sysfs.path().empty());
    const fs::path device_folder = sysfs.path() / "class/hidraw/hidraw12/device";
    fs::create_directories(device_folder);
    const std::vector<std::uint8_t> meter = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08,
                                             0x95, 0x12, 0x09, 0x01, 0xB1, 0x02, 0xC0};
    std::ofstream(device_folder / "report_descriptor", std::ios::binary)
        .write(reinterpret_cast<const char*>(meter.data()), static_cast<std::streamsize>(meter.size()));
    fs::create_directories(sysfs.path() / "class/hidraw/hidraw13/device");  // no descriptor

    const std::string root = sysfs.path().string();
    struct Case {
        const char* device_path;
        std::size_t expected;
    };
    for (const Case& c : {Case{"/dev/hidraw12", 19}, Case{"/dev/hidraw1", 0}, Case{"/dev/hidraw13", 0},
                          Case{"/dev/hidraw", 0}, Case{"/dev/hidraw12x", 0}, Case{"/dev/usb/hiddev12", 0},
                          Case{"", 0}}) {
        EXPECT_EQ(FeatureReportLengthFromSysfs(c.device_path, root), c.expected) << c.device_path;
    }
}

}  // namespace
