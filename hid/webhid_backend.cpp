/*
 * Bridges the HidDevice interface to the page's JavaScript object Module.lmWebHid. ListPresent
 * turns the page's device numbers into "webhid:" paths, and CreateDevice turns such a path back
 * into the number that a WebHidDevice passes with each call. Results come back as small integers,
 * which the device maps to booleans, OpenResult values and its stopped-answering flag.
 */
#include "hid/webhid_backend.h"

#include <emscripten.h>

#include <sstream>

#include "hid/transfer_watchdog.h"

namespace {

// What a transfer of the page's half ends with, besides 1: failed.
constexpr int kTransferDone = 0;
constexpr int kTransferUnanswered = 2;

// clang-format off
EM_JS(char*, lm_webhid_list, (), {
    return allocateUTF8(Module.lmWebHid.list());
});
EM_JS(int, lm_webhid_report_length, (int id), {
    return Module.lmWebHid.reportLength(id);
});
EM_ASYNC_JS(int, lm_webhid_open, (int id), {
    return await Module.lmWebHid.open(id);
});
EM_JS(void, lm_webhid_close, (int id), {
    Module.lmWebHid.close(id);
});
// The first byte of the buffer is the report ID and travels apart from the data: a length of 65
// sends the ID and 64 bytes. slice copies them, so the page does not depend on the heap during the
// wait.
EM_ASYNC_JS(int, lm_webhid_send, (int id, const std::uint8_t* buffer, int length, int deadline_ms), {
    return await Module.lmWebHid.send(id, HEAPU8[buffer], HEAPU8.slice(buffer + 1, buffer + length), deadline_ms);
});
// A number from the page is a failure code; otherwise it is the data, stored after the ID byte,
// which stays as the caller set it.
EM_ASYNC_JS(int, lm_webhid_receive, (int id, std::uint8_t* buffer, int length, int deadline_ms), {
    const got = await Module.lmWebHid.receive(id, HEAPU8[buffer], length - 1, deadline_ms);
    if (typeof got === 'number') return got;
    HEAPU8.set(got, buffer + 1);  // after the wait: the heap may have grown meanwhile
    return 0;
});
// clang-format on

}  // namespace

std::vector<HidDeviceInfo> WebHidBackend::ListPresent()
{
    // One device a line: its number, vendor and product ID.
    char* text = lm_webhid_list();
    std::istringstream lines(text);
    // allocateUTF8 took the text from the C heap; the stream has its own copy by now.
    free(text);
    std::vector<HidDeviceInfo> present;
    int id = 0;
    unsigned vendor_id = 0, product_id = 0;
    // Stops at the first line that does not parse, so empty text gives an empty list. "3 4660
    // 22136" becomes path "webhid:3" with IDs 0x1234 and 0x5678.
    while (lines >> id >> vendor_id >> product_id)
        present.push_back({"webhid:" + std::to_string(id), static_cast<std::uint16_t>(vendor_id),
                           static_cast<std::uint16_t>(product_id)});
    return present;
}

std::shared_ptr<HidDevice> WebHidBackend::CreateDevice(const HidDeviceInfo& info)
{
    constexpr std::string_view kPrefix = "webhid:";
    if (info.path.compare(0, kPrefix.size(), kPrefix) != 0) return nullptr;
    // std::stoi throws when no number follows the prefix, so the path must have the form
    // ListPresent builds.
    return std::make_shared<WebHidDevice>(std::stoi(info.path.substr(kPrefix.size())), info.vendor_id, info.product_id);
}

WebHidDevice::~WebHidDevice() { Close(); }

std::size_t WebHidDevice::FeatureReportLength()
{
    return static_cast<std::size_t>(lm_webhid_report_length(id_));
}

// Each transfer that reaches the page sets the flag anew, so one that is answered, even with a
// failure, clears it.
bool WebHidDevice::Transferred(int result)
{
    stopped_answering_ = result == kTransferUnanswered;
    return result == kTransferDone;
}

bool WebHidDevice::SetFeature(const std::uint8_t* buffer, std::size_t length)
{
    // Without a byte for the report ID there is nothing to send; the flag keeps its last value.
    if (length < 1) return false;
    const auto deadline = static_cast<int>(kTransferDeadline.count());
    return Transferred(lm_webhid_send(id_, buffer, static_cast<int>(length), deadline));
}

bool WebHidDevice::GetFeature(std::uint8_t* buffer, std::size_t length)
{
    if (length < 1) return false;
    const auto deadline = static_cast<int>(kTransferDeadline.count());
    return Transferred(lm_webhid_receive(id_, buffer, static_cast<int>(length), deadline));
}

HidDevice::OpenResult WebHidDevice::Open()
{
    switch (lm_webhid_open(id_)) {
    case 0: return OpenResult::Ok;
    case 1: return OpenResult::NoAccess;
    default: return OpenResult::Failed;
    }
}

void WebHidDevice::Close() { lm_webhid_close(id_); }

bool WebHidDevice::TryHold(std::string& /*holder*/) { return true; }
