// The Windows backend where no HID device exists (the tests run under Wine on a machine with
// no USB): listing, and every use of a device that cannot be a meter. Its transfers against
// a real meter are tested in the kernel test guest (tests/kernel/).
#include "hid/win32_backend.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "doubles/virtual_clock.h"
#include "tests/hid/backend_contract.h"

namespace {

namespace fs = std::filesystem;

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
    ExpectEachListedOnceWithAPath(backend);
}

TEST(Win32HidBackend, NoObjectWithoutAPath)
{
    Win32HidBackend backend;
    ExpectNoObjectWithoutAPath(backend);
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
        ExpectEveryUseFailsWithoutRetrying(backend, clock, c.path, c.open);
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
    EXPECT_EQ(CheckRefusedOpen(*device, clock), RefusedOpenBreach::None);
    // Windows needs no rule for a HID device: what refuses it is a program holding it.
    EXPECT_EQ(device->WhyNoAccess(), HidDevice::NoAccessReason::HeldExclusively);

    _close(held);
    EXPECT_EQ(device->Open(), HidDevice::OpenResult::Ok);
}

}  // namespace
