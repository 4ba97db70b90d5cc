#include "hid/win32_backend.h"

#include <windows.h>
#include <setupapi.h>
// MinGW's HID headers declare the hid.dll functions without C linkage of their own.
extern "C" {
#include <hidsdi.h>
}

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/wide_text.h"
#include "hid/native_device.h"
#include "hid/node_hold.h"

namespace {

// Shared reading and writing: another program (or a second window of this one) may hold the
// meter too; an exclusive open would lock it out, or be refused.
HANDLE OpenInterface(const std::wstring& path, DWORD access)
{
    if (path.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       0, nullptr);
}

class ScopedHandle {
public:
    explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
    ~ScopedHandle()
    {
        if (valid()) CloseHandle(handle_);
    }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// FeatureReportByteLength counts the report ID byte, as the HidDevice contract does; 0 when
// the class driver gives no capabilities.
std::size_t FeatureLengthOf(HANDLE handle)
{
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (!HidD_GetPreparsedData(handle, &preparsed)) return 0;
    HIDP_CAPS caps{};
    const bool ok = HidP_GetCaps(preparsed, &caps) == HIDP_STATUS_SUCCESS;
    HidD_FreePreparsedData(preparsed);
    return ok ? caps.FeatureReportByteLength : 0;
}

bool IsRefusal(DWORD error) { return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION; }

// Transfers of exactly the device's feature report length: the class driver refuses any
// other (error 87) and sends nothing, and a longer get buffer comes back with stale bytes
// after the report.
class Win32Handle final : public NativeHandle {
public:
    Win32Handle(HANDLE handle, std::size_t report_length) : handle_(handle), report_(report_length) {}
    ~Win32Handle() override { CloseHandle(handle_); }
    Win32Handle(const Win32Handle&) = delete;
    Win32Handle& operator=(const Win32Handle&) = delete;

    bool SetFeature(const std::uint8_t* buffer, std::size_t length) override
    {
        if (!Fits(length)) return false;
        // A shorter report goes out padded.
        std::fill(report_.begin(), report_.end(), 0);
        std::memcpy(report_.data(), buffer, length);
        return HidD_SetFeature(handle_, report_.data(), static_cast<ULONG>(report_.size()));
    }

    bool GetFeature(std::uint8_t* buffer, std::size_t length) override
    {
        if (!Fits(length)) return false;
        std::fill(report_.begin(), report_.end(), 0);
        report_[0] = buffer[0];  // the report ID asked for
        if (!HidD_GetFeature(handle_, report_.data(), static_cast<ULONG>(report_.size()))) return false;
        std::memcpy(buffer, report_.data(), length);
        return true;
    }

private:
    // No capabilities (the device went, or the handle is stale) fails every transfer.
    bool Fits(std::size_t length) const { return length != 0 && length <= report_.size(); }

    HANDLE handle_;
    std::vector<std::uint8_t> report_;
};

class Win32HidDevice final : public NativeHidDevice {
public:
    Win32HidDevice(const HidDeviceInfo& info, Clock& clock, std::chrono::milliseconds deadline)
        : NativeHidDevice(info, clock, deadline), wide_path_(Wide(info.path))
    {
    }

    // Windows gives every user a HID device; a refusal means a program that opened it without
    // sharing has it still.
    NoAccessReason WhyNoAccess() const override { return NoAccessReason::HeldExclusively; }

private:
    // An open refused right after a plug (the class driver is still starting the device, or a
    // program that held it is closing) often works a moment later.
    Opening OpenNode() override
    {
        const HANDLE handle = OpenInterface(wide_path_, GENERIC_READ | GENERIC_WRITE);
        if (handle == INVALID_HANDLE_VALUE) return {nullptr, IsRefusal(GetLastError())};
        return {std::make_shared<Win32Handle>(handle, FeatureLengthOf(handle))};
    }

    // Capabilities need no rights to the device, so a handle without access does.
    std::size_t QueryFeatureLength() override
    {
        const ScopedHandle query(OpenInterface(wide_path_, 0));
        return query.valid() ? FeatureLengthOf(query.get()) : 0;
    }

    NodeHolding HoldNode() override { return ::HoldNode(Info().path); }

    std::wstring wide_path_;
};

// The IDs from the device itself; false when it cannot be asked (gone since it was listed).
bool ReadIds(const std::wstring& path, HidDeviceInfo& info)
{
    const ScopedHandle handle(OpenInterface(path, 0));
    if (!handle.valid()) return false;
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    if (!HidD_GetAttributes(handle.get(), &attributes)) return false;
    info.vendor_id = attributes.VendorID;
    info.product_id = attributes.ProductID;
    return true;
}

}  // namespace

Win32HidBackend::Win32HidBackend() : Win32HidBackend(SharedSystemClock()) {}

Win32HidBackend::Win32HidBackend(Clock& clock, std::chrono::milliseconds deadline) : clock_(clock), deadline_(deadline) {}

std::vector<HidDeviceInfo> Win32HidBackend::ListPresent()
{
    std::vector<HidDeviceInfo> present;
    GUID hid_guid;
    HidD_GetHidGuid(&hid_guid);
    const HDEVINFO set = SetupDiGetClassDevsW(&hid_guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return present;

    std::vector<std::uint8_t> detail_bytes;
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA interface{};
        interface.cbSize = sizeof interface;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &hid_guid, index, &interface)) break;

        DWORD required = 0;
        SetupDiGetDeviceInterfaceDetailW(set, &interface, nullptr, 0, &required, nullptr);
        if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
        detail_bytes.assign(required, 0);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(detail_bytes.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (!SetupDiGetDeviceInterfaceDetailW(set, &interface, detail, required, nullptr, nullptr)) continue;

        HidDeviceInfo info;
        info.path = Utf8(detail->DevicePath);
        if (info.path.empty() || !ReadIds(detail->DevicePath, info)) continue;
        const bool listed = std::any_of(present.begin(), present.end(),
                                        [&](const HidDeviceInfo& p) { return p.path == info.path; });
        if (!listed) present.push_back(std::move(info));
    }
    SetupDiDestroyDeviceInfoList(set);
    return present;
}

std::shared_ptr<HidDevice> Win32HidBackend::CreateDevice(const HidDeviceInfo& info)
{
    if (info.path.empty()) return nullptr;
    return std::make_shared<Win32HidDevice>(info, clock_, deadline_);
}
