#include "hid/hidapi_backend.h"

#include <hidapi.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include "hid/report_descriptor.h"

namespace {

// Right after a plug the node is root-only until udev has applied the rules (on the kernel
// event source the program hears of the node before that), so a refused open is retried.
constexpr int kOpenAttempts = 5;
constexpr int kOpenRetryWaitMs = 75;

bool IsPermissionError(int error) { return error == EACCES || error == EPERM; }

class HidapiDevice final : public HidDevice {
public:
    HidapiDevice(const HidDeviceInfo& info, Clock& clock) : info_(info), clock_(clock) {}
    ~HidapiDevice() override { Close(); }

    std::uint16_t VendorId() const override { return info_.vendor_id; }
    std::uint16_t ProductId() const override { return info_.product_id; }

    std::size_t FeatureReportLength() override
    {
        // The descriptor cannot change while the device stays plugged; only a length that
        // was found is kept, so a read that failed is tried again next time.
        if (feature_length_ == 0) feature_length_ = FeatureReportLengthFromSysfs(info_.path);
        return feature_length_;
    }

    bool SetFeature(const std::uint8_t* buffer, std::size_t length) override
    {
        if (length == 0 || length > INT_MAX || Open() != OpenResult::Ok) return false;
        return Checked(hid_send_feature_report(handle_, buffer, length) == static_cast<int>(length));
    }

    bool GetFeature(std::uint8_t* buffer, std::size_t length) override
    {
        // hidapi counts the report ID byte in what it returns, so a whole report is `length`.
        if (length == 0 || length > INT_MAX || Open() != OpenResult::Ok) return false;
        return Checked(hid_get_feature_report(handle_, buffer, length) == static_cast<int>(length));
    }

    OpenResult Open() override
    {
        if (handle_ != nullptr) return OpenResult::Ok;
        for (int attempt = 1;; ++attempt) {
            errno = 0;
            handle_ = hid_open_path(info_.path.c_str());
            if (handle_ != nullptr) return OpenResult::Ok;
            if (!OpenWasRefused(errno)) return OpenResult::Failed;
            if (attempt == kOpenAttempts) return OpenResult::NoAccess;
            clock_.Sleep(kOpenRetryWaitMs);
        }
    }

    void Close() override
    {
        if (handle_ == nullptr) return;
        hid_close(handle_);
        handle_ = nullptr;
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
    // A failed transfer drops the handle: after an unplug and a re-plug folded into one burst
    // the node keeps its name, and only a fresh open reaches the new device.
    bool Checked(bool transferred)
    {
        if (!transferred) {
            Close();
            feature_length_ = 0;
        }
        return transferred;
    }

    // hidapi does not promise to keep open()'s errno (it formats its error text after the
    // call), so the node itself is asked as well.
    bool OpenWasRefused(int open_errno) const
    {
        if (IsPermissionError(open_errno)) return true;
        const char* path = info_.path.c_str();
        return access(path, F_OK) == 0 && access(path, R_OK | W_OK) != 0 && IsPermissionError(errno);
    }

    HidDeviceInfo info_;
    Clock& clock_;
    hid_device* handle_ = nullptr;
    std::size_t feature_length_ = 0;
};

Clock& DefaultClock()
{
    static SystemClock clock;  // outlives every device object, whoever holds it last
    return clock;
}

}  // namespace

HidapiBackend::HidapiBackend() : HidapiBackend(DefaultClock()) {}

HidapiBackend::HidapiBackend(Clock& clock) : clock_(clock) { hid_init(); }

HidapiBackend::~HidapiBackend() { hid_exit(); }

std::vector<HidDeviceInfo> HidapiBackend::ListPresent()
{
    std::vector<HidDeviceInfo> present;
    hid_device_info* const list = hid_enumerate(0, 0);
    for (const hid_device_info* entry = list; entry != nullptr; entry = entry->next) {
        if (entry->path == nullptr) continue;
        // hidapi lists a node once per usage it finds in it; the controller wants it once.
        const std::string path = entry->path;
        const bool listed = std::any_of(present.begin(), present.end(),
                                        [&](const HidDeviceInfo& p) { return p.path == path; });
        if (!listed) present.push_back({path, entry->vendor_id, entry->product_id});
    }
    hid_free_enumeration(list);
    return present;
}

std::shared_ptr<HidDevice> HidapiBackend::CreateDevice(const HidDeviceInfo& info)
{
    if (info.path.empty()) return nullptr;
    return std::make_shared<HidapiDevice>(info, clock_);
}

std::size_t FeatureReportLengthFromSysfs(const std::string& device_path, const std::string& sysfs_root)
{
    const std::string node = device_path.substr(device_path.find_last_of('/') + 1);
    constexpr std::string_view kPrefix = "hidraw";
    const bool is_hidraw = node.size() > kPrefix.size() && node.starts_with(kPrefix) &&
                           std::all_of(node.begin() + kPrefix.size(), node.end(),
                                       [](char c) { return c >= '0' && c <= '9'; });
    if (!is_hidraw) return 0;

    std::ifstream file(sysfs_root + "/class/hidraw/" + node + "/device/report_descriptor",
                       std::ios::binary);
    if (!file) return 0;
    const std::vector<std::uint8_t> descriptor{std::istreambuf_iterator<char>(file),
                                               std::istreambuf_iterator<char>()};
    return ParseReportLengths(descriptor).feature;
}
