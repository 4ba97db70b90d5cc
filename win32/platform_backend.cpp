#include "win32/platform_backend.h"

#if LM_HAVE_WIN32_HID
#include "hid/win32_backend.h"
#else
namespace {
// Stands in where the SetupAPI + hid.dll backend is not part of the build: the window runs,
// sees no meter and updates none.
class NoDevicesBackend final : public HidBackend {
public:
    std::vector<HidDeviceInfo> ListPresent() override { return {}; }
    std::shared_ptr<HidDevice> CreateDevice(const HidDeviceInfo&) override { return nullptr; }
};
}  // namespace
#endif

std::unique_ptr<HidBackend> MakePlatformBackend()
{
#if LM_HAVE_WIN32_HID
    return std::make_unique<Win32HidBackend>();
#else
    return std::make_unique<NoDevicesBackend>();
#endif
}
