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

#include "hid/native_device.h"
#include "hid/node_hold.h"
#include "hid/report_descriptor.h"

namespace {

bool IsPermissionError(int error) { return error == EACCES || error == EPERM; }

class HidapiHandle final : public NativeHandle {
public:
    explicit HidapiHandle(hid_device* handle) : handle_(handle) {}
    ~HidapiHandle() override { hid_close(handle_); }
    HidapiHandle(const HidapiHandle&) = delete;
    HidapiHandle& operator=(const HidapiHandle&) = delete;

    bool SetFeature(const std::uint8_t* buffer, std::size_t length) override
    {
        if (length > INT_MAX) return false;
        return hid_send_feature_report(handle_, buffer, length) == static_cast<int>(length);
    }

    bool GetFeature(std::uint8_t* buffer, std::size_t length) override
    {
        // hidapi counts the report ID byte in what it returns, so a whole report is `length`.
        if (length > INT_MAX) return false;
        return hid_get_feature_report(handle_, buffer, length) == static_cast<int>(length);
    }

private:
    hid_device* handle_;
};

class HidapiDevice final : public NativeHidDevice {
public:
    HidapiDevice(const HidDeviceInfo& info, Clock& clock) : NativeHidDevice(info, clock) {}

private:
    // Right after a plug the node is root-only until udev has applied the rules (on the kernel
    // event source the program hears of the node before that): such an open counts as refused.
    Opening OpenNode() override
    {
        errno = 0;
        hid_device* const handle = hid_open_path(Info().path.c_str());
        if (handle != nullptr) return {std::make_shared<HidapiHandle>(handle)};
        return {nullptr, OpenWasRefused(errno)};
    }

    std::size_t QueryFeatureLength() override { return FeatureReportLengthFromSysfs(Info().path); }
    NodeHolding HoldNode() override { return ::HoldNode(Info().path); }

    // hidapi does not promise to keep open()'s errno (it formats its error text after the
    // call), so the node itself is asked as well.
    bool OpenWasRefused(int open_errno) const
    {
        if (IsPermissionError(open_errno)) return true;
        const char* path = Info().path.c_str();
        return access(path, F_OK) == 0 && access(path, R_OK | W_OK) != 0 && IsPermissionError(errno);
    }
};

}  // namespace

HidapiBackend::HidapiBackend() : HidapiBackend(SharedSystemClock()) {}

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
