#include "win32/platform_backend.h"

namespace {

// Stands in until the SetupAPI + hid.dll backend is linked in: the window runs, sees no
// meter and updates none.
class NoDevicesBackend final : public HidBackend {
public:
    std::vector<HidDeviceInfo> ListPresent() override { return {}; }
    std::shared_ptr<HidDevice> CreateDevice(const HidDeviceInfo&) override { return nullptr; }
};

}  // namespace

std::unique_ptr<HidBackend> MakePlatformBackend()
{
    return std::make_unique<NoDevicesBackend>();
}
