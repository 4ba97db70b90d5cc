#include "connection/attach.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "core/meter_names.h"
#include "images/image_set.h"
#include "images/images_in_use.h"
#include "images/stored_images.h"
#include "update/update_record.h"

namespace {

constexpr std::array<SupportedMeter, 3> kSupportedMeters{{
    {0x104D, 0x2543, kModel10, "10", kFirmwareTextA},
    {0xFF4D, 0xF544, kModel10, "10", kFirmwareTextA},
    {0xFF4D, 0xF543, kModel11, "11", kFirmwareTextB},
}};

const SupportedMeter* FindSupported(const HidDevice& device)
{
    return FindSupportedMeter(device.VendorId(), device.ProductId());
}

// What keeps the meter from opening and what to do, as the log says it after its name.
const char* NoAccessAdvice(HidDevice::NoAccessReason reason)
{
    switch (reason) {
    case HidDevice::NoAccessReason::HeldExclusively:
        return "нет доступа, прибор занят другой программой; закройте её и переподключите прибор";
    case HidDevice::NoAccessReason::NoRights:
        break;
    }
    return "нет доступа, установите правило udev 60-lm-updater.rules и переподключите прибор";
}

}  // namespace

std::span<const SupportedMeter> SupportedMeters() { return kSupportedMeters; }

const SupportedMeter* FindSupportedMeter(std::uint16_t vendor_id, std::uint16_t product_id)
{
    const auto it = std::find_if(kSupportedMeters.begin(), kSupportedMeters.end(), [&](const auto& m) {
        return m.vendor_id == vendor_id && m.product_id == product_id;
    });
    return it == kSupportedMeters.end() ? nullptr : &*it;
}

void HIDDeviceChange(Context& ctx, HidController& controller)
{
    ctx.state.CurrentDevice = nullptr;
    controller.Enumerate();
}

bool HIDEnumerate(Context& ctx, const std::shared_ptr<HidDevice>& device, int /*index*/)
{
    const SupportedMeter* meter = FindSupported(*device);
    if (meter == nullptr) return true;

    // Without rights every command would fail and flood the log; say once what to do.
    if (device->Open() == HidDevice::OpenResult::NoAccess) {
        if (ctx.state.AccessWarned.lock() != device) {
            ctx.window.LogAppend(MeterName(meter->model_text) + ": " + NoAccessAdvice(device->WhyNoAccess()));
            ctx.state.AccessWarned = device;
        }
        return true;
    }

    UpdaterState& s = ctx.state;
    // Until its first complete poll tick, what the window shows and the state holds belong to
    // the meter read before: B1 and the options stay off, and the options write nothing.
    if (s.PolledDevice.lock() != device) {
        s.PolledDevice.reset();
        s.MeterIdentity.clear();
        s.OptionsLive = false;
        ctx.window.SetUpdateButtonEnabled(false);
        ctx.window.SetOptionsEnabled(false);
    }
    s.ModelText = meter->model_text;
    ctx.window.SetCaption(FirmwareCaption(std::string(meter->firmware), s.ModelText));
    ctx.window.LogAppend(MeterName(s.ModelText) + " подключен");
    s.CurrentDevice = device;
    device->CheckOut();  // a meter claimed before is used all the same
    // The attach picks the model's working images from the set in use: the update streams these.
    const ImageSet& images = ImagesInUse(s);
    if (meter->model_code == kModel10) {
        s.WorkImageA = images.stored[0];
        s.WorkImageB = images.stored[1];
        s.WorkBoundariesA = s.WorkBoundariesB = images.boundaries_10_and_9;
        s.WorkChecksumA = images.checksums[0];
        s.WorkChecksumB = images.checksums[1];
    } else {
        s.WorkImageA = images.stored[2];
        s.WorkBoundariesA = images.boundaries_11;
        s.WorkChecksumA = images.checksums[2];
    }
    s.ModelCode = meter->model_code;
    return true;
}

void HIDRemoval(Context& ctx, const std::shared_ptr<HidDevice>& device)
{
    UpdaterState& s = ctx.state;
    // Only the current meter's removal stops device activity: an unplugged mouse, or a meter
    // object that went earlier, must not abandon an update in progress.
    if (s.CurrentDevice == nullptr || s.CurrentDevice != device) return;
    ctx.window.LogAppend(MeterName(s.ModelText) + " отключен");
    // Between two ticks of the streaming or the completion, or inside one (while a message box
    // waits, all timers off): told here once, and not again by the tick that then fails.
    if (ctx.window.TimerEnabled(TimerId::Timer2) || ctx.window.TimerEnabled(TimerId::Timer3) ||
        s.LastUpdate == UpdateOutcome::Running) {
        ctx.window.LogAppend("Обновление прервано: прибор отключен");
        EndUpdate(ctx, UpdateOutcome::MeterGone);
    }
    ctx.window.SetTimerEnabled(TimerId::Timer1, true);
    ctx.window.SetTimerEnabled(TimerId::Timer3, false);
    ctx.window.SetTimerEnabled(TimerId::Timer2, false);
    ctx.window.SetProgressPosition(0);
    s.CurrentDevice = nullptr;
}

// A device whose object cannot be made is skipped without a message and not retried.
void HIDDeviceCreateError(const HidDeviceInfo& /*info*/, bool& /*retry_create*/) {}

void ConnectControllerEvents(Context& ctx, HidController& controller)
{
    controller.OnDeviceChange = [&ctx, &controller] { HIDDeviceChange(ctx, controller); };
    controller.OnEnumerate = [&ctx](const std::shared_ptr<HidDevice>& device, int index) {
        return HIDEnumerate(ctx, device, index);
    };
    controller.OnRemoval = [&ctx](const std::shared_ptr<HidDevice>& device) { HIDRemoval(ctx, device); };
    controller.OnDeviceCreateError = HIDDeviceCreateError;
}
