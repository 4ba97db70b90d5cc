#include "hid/win32_backend.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <setupapi.h>
// MinGW's HID headers declare the hid.dll functions without C linkage of their own.
extern "C" {
#include <hidsdi.h>
}

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Same pacing as on Linux: an open refused right after a plug (the class driver is still
// starting the device, or a program that held it is closing) often works a moment later.
constexpr int kOpenAttempts = 5;
constexpr int kOpenRetryWaitMs = 75;

std::wstring Widened(const std::string& utf8)
{
    if (utf8.empty() || utf8.size() > INT_MAX) return {};
    const int size = static_cast<int>(utf8.size());
    const int wide_size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    if (wide_size <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), wide_size);
    return wide;
}

std::string Narrowed(const wchar_t* wide)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), size, nullptr, nullptr);
    utf8.resize(static_cast<std::size_t>(size) - 1);  // the terminating NUL
    return utf8;
}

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

class Win32HidDevice final : public HidDevice {
public:
    Win32HidDevice(const HidDeviceInfo& info, Clock& clock)
        : info_(info), wide_path_(Widened(info.path)), clock_(clock)
    {
    }
    ~Win32HidDevice() override { Close(); }

    std::uint16_t VendorId() const override { return info_.vendor_id; }
    std::uint16_t ProductId() const override { return info_.product_id; }

    std::size_t FeatureReportLength() override
    {
        // Capabilities need no rights to the device, so a handle without access does; only
        // a length that was found is kept, so a query that failed is tried again next time.
        if (feature_length_ == 0) {
            if (handle_ != INVALID_HANDLE_VALUE) {
                feature_length_ = FeatureLengthOf(handle_);
            } else {
                const ScopedHandle query(OpenInterface(wide_path_, 0));
                if (query.valid()) feature_length_ = FeatureLengthOf(query.get());
            }
        }
        return feature_length_;
    }

    bool SetFeature(const std::uint8_t* buffer, std::size_t length) override
    {
        std::vector<std::uint8_t>* report = Prepare(length);
        if (report == nullptr) return false;
        // A shorter report goes out padded: the class driver refuses any buffer whose length
        // is not the device's (error 87), and sends nothing.
        std::fill(report->begin(), report->end(), 0);
        std::memcpy(report->data(), buffer, length);
        return Checked(HidD_SetFeature(handle_, report->data(), static_cast<ULONG>(report->size())));
    }

    bool GetFeature(std::uint8_t* buffer, std::size_t length) override
    {
        std::vector<std::uint8_t>* report = Prepare(length);
        if (report == nullptr) return false;
        std::fill(report->begin(), report->end(), 0);
        (*report)[0] = buffer[0];  // the report ID asked for
        if (!Checked(HidD_GetFeature(handle_, report->data(), static_cast<ULONG>(report->size())))) return false;
        std::memcpy(buffer, report->data(), length);
        return true;
    }

    OpenResult Open() override
    {
        if (handle_ != INVALID_HANDLE_VALUE) return OpenResult::Ok;
        for (int attempt = 1;; ++attempt) {
            handle_ = OpenInterface(wide_path_, GENERIC_READ | GENERIC_WRITE);
            if (handle_ != INVALID_HANDLE_VALUE) return OpenResult::Ok;
            if (!IsRefusal(GetLastError())) return OpenResult::Failed;
            if (attempt == kOpenAttempts) return OpenResult::NoAccess;
            clock_.Sleep(kOpenRetryWaitMs);
        }
    }

    void Close() override
    {
        if (handle_ == INVALID_HANDLE_VALUE) return;
        CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

    bool AcceptsStandInFirmware() const override
    {
#ifdef LM_ALLOW_STANDIN_FIRMWARE
        return true;
#else
        return false;
#endif
    }

private:
    // The transfer buffer, exactly as long as the device's feature report (a longer one comes
    // back with stale bytes after the report, a shorter one is refused); null, with nothing
    // sent, when the device is not open or `length` does not fit its report.
    std::vector<std::uint8_t>* Prepare(std::size_t length)
    {
        if (length == 0 || Open() != OpenResult::Ok) return nullptr;
        const std::size_t report_length = FeatureReportLength();
        if (report_length == 0) {
            Checked(false);  // no capabilities: the device went, or the handle is stale
            return nullptr;
        }
        if (length > report_length) return nullptr;
        report_.resize(report_length);
        return &report_;
    }

    // A failed transfer drops the handle: after an unplug and a re-plug folded into one burst
    // the interface may keep its path, and only a fresh open reaches the new device.
    bool Checked(bool transferred)
    {
        if (!transferred) {
            Close();
            feature_length_ = 0;
        }
        return transferred;
    }

    HidDeviceInfo info_;
    std::wstring wide_path_;
    Clock& clock_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    std::size_t feature_length_ = 0;
    std::vector<std::uint8_t> report_;
};

Clock& DefaultClock()
{
    static SystemClock clock;  // outlives every device object, whoever holds it last
    return clock;
}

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

Win32HidBackend::Win32HidBackend() : Win32HidBackend(DefaultClock()) {}

Win32HidBackend::Win32HidBackend(Clock& clock) : clock_(clock) {}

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
        info.path = Narrowed(detail->DevicePath);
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
    return std::make_shared<Win32HidDevice>(info, clock_);
}
