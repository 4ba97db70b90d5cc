// The Windows backend where no HID device exists (the tests run under Wine on a machine with
// no USB): listing, and every use of a device that cannot be a meter. Its transfers against
// a real meter are tested in the kernel test guest (tests/kernel/).
#include "hid/win32_backend.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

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

// A file of its own in the temporary folder, with a Cyrillic name: device paths cross the
// UTF-8 to UTF-16 boundary in the backend.
class TempFile {
public:
    TempFile()
        : path_(fs::temp_directory_path() / (fs::path(u8"lm-hid-прибор-") += std::to_string(_getpid())))
    {
        std::ofstream(path_).put('\0');
    }
    ~TempFile()
    {
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
    std::string Utf8() const
    {
        const std::u8string text = path_.u8string();
        return std::string(text.begin(), text.end());
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

TEST(Win32HidBackend, ListsEachInterfaceOnceWithItsPath)
{
    Win32HidBackend backend;
    std::set<std::string> paths;
    for (const HidDeviceInfo& info : backend.ListPresent()) {
        EXPECT_FALSE(info.path.empty());
        EXPECT_TRUE(paths.insert(info.path).second) << "listed twice: " << info.path;
    }
}

TEST(Win32HidBackend, NoObjectWithoutAPath)
{
    Win32HidBackend backend;
    EXPECT_EQ(backend.CreateDevice({"", 0x104D, 0x2543}), nullptr);
}

// Something that is no HID device: missing, or a plain file that opens but has no HID
// capabilities. Every use fails cleanly and nothing is retried, since rights are not the cause.
TEST(Win32HidBackend, NonHidPathFailsEveryTransferWithoutRetrying)
{
    TempFile file;
    struct Case {
        std::string path;
        HidDevice::OpenResult open;
    };
    const std::vector<Case> cases = {
        {R"(\\?\hid#vid_ff4d&pid_f543#lm-none#{4d1e55b2-f16f-11cf-88cb-001111000030})",
         HidDevice::OpenResult::Failed},
        {file.Utf8(), HidDevice::OpenResult::Ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        VirtualClock clock;
        Win32HidBackend backend(clock);
        const std::shared_ptr<HidDevice> device = backend.CreateDevice({c.path, 0xFF4D, 0xF543});
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->VendorId(), 0xFF4D);
        EXPECT_EQ(device->ProductId(), 0xF543);
        EXPECT_EQ(device->FeatureReportLength(), 0u);

        std::array<std::uint8_t, kMeterReportLength> report{};
        report[18] = 7;
        EXPECT_FALSE(device->SetFeature(report.data(), report.size()));
        report.fill(0xEE);
        EXPECT_FALSE(device->GetFeature(report.data(), report.size()));
        EXPECT_EQ(report[1], 0xEE) << "a failed get wrote into the caller's buffer";
        EXPECT_EQ(device->Open(), c.open);
        device->Close();
        device->Close();
        EXPECT_TRUE(clock.sleeps.empty());
        EXPECT_TRUE(device->IsReal());
    }
}

// A device another program holds without sharing it: NoAccess after a few short retries, and
// a transfer fails without sending. Once it is let go, the same object opens it.
TEST(Win32HidBackend, RefusedOpenIsNoAccessAfterBriefRetries)
{
    TempFile file;
    int held = -1;
    ASSERT_EQ(_wsopen_s(&held, file.path().c_str(), _O_RDWR | _O_BINARY, _SH_DENYRW, _S_IREAD | _S_IWRITE), 0);

    VirtualClock clock;
    Win32HidBackend backend(clock);
    const auto device = backend.CreateDevice({file.Utf8(), 0x104D, 0x2543});
    EXPECT_EQ(device->Open(), HidDevice::OpenResult::NoAccess);
    EXPECT_GE(clock.sleeps.size(), 2u) << "not retried";
    EXPECT_LE(clock.TotalSleptMs(), 1000) << "retried for more than a second";
    std::array<std::uint8_t, kMeterReportLength> report{};
    EXPECT_FALSE(device->SetFeature(report.data(), report.size()));

    _close(held);
    EXPECT_EQ(device->Open(), HidDevice::OpenResult::Ok);
}

}  // namespace
