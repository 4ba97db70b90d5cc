#include "hid/hidapi_backend.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "doubles/virtual_clock.h"
#include "tests/hid/backend_contract.h"

namespace {

namespace fs = std::filesystem;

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
    HidapiBackend backend;  // none on a machine without hidraw
    ExpectEachListedOnceWithAPath(backend);
}

TEST(HidapiBackend, NoObjectWithoutAPath)
{
    HidapiBackend backend;
    ExpectNoObjectWithoutAPath(backend);
}

// A device that cannot be opened (gone, or not a hidraw node): creating its object opens
// nothing, every use fails cleanly, and since rights are not the cause nothing is retried.
TEST(HidapiBackend, UnopenableDeviceFailsEveryUseWithoutRetrying)
{
    for (const char* path : {"/dev/hidraw-lm-none", "/dev/null"}) {
        SCOPED_TRACE(path);
        VirtualClock clock;
        HidapiBackend backend(clock);
        ExpectEveryUseFailsWithoutRetrying(backend, clock, path, HidDevice::OpenResult::Failed);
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

    constexpr int kNoUser = 100;  // beside the breaches the child hands back
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(kNoUser);
        VirtualClock clock;
        HidapiBackend backend(clock);
        const auto device = backend.CreateDevice({node.string(), 0x104D, 0x2543});
        _exit(static_cast<int>(CheckRefusedOpen(*device, clock)));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoUser) GTEST_SKIP() << "cannot become an ordinary user here";
    EXPECT_EQ(static_cast<RefusedOpenBreach>(WEXITSTATUS(status)), RefusedOpenBreach::None);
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
