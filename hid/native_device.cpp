#include "hid/native_device.h"

#include <algorithm>
#include <vector>

namespace {

constexpr int kOpenAttempts = 5;
constexpr int kOpenRetryWaitMs = 75;

}  // namespace

NativeHidDevice::NativeHidDevice(const HidDeviceInfo& info, Clock& clock, std::chrono::milliseconds deadline)
    : info_(info), clock_(clock), watchdog_(deadline)
{
}

std::size_t NativeHidDevice::FeatureReportLength()
{
    // The descriptor cannot change while the device stays plugged; only a length that was
    // found is kept, so a query that failed is tried again next time.
    if (feature_length_ == 0) feature_length_ = QueryFeatureLength();
    return feature_length_;
}

bool NativeHidDevice::SetFeature(const std::uint8_t* buffer, std::size_t length)
{
    return Transfer(Direction::Set, buffer, nullptr, length);
}

bool NativeHidDevice::GetFeature(std::uint8_t* buffer, std::size_t length)
{
    return Transfer(Direction::Get, buffer, buffer, length);
}

HidDevice::OpenResult NativeHidDevice::Open()
{
    if (handle_) return OpenResult::Ok;
    for (int attempt = 1;; ++attempt) {
        Opening opening = OpenNode();
        handle_ = std::move(opening.handle);
        if (handle_) return OpenResult::Ok;
        if (!opening.refused) return OpenResult::Failed;
        if (attempt == kOpenAttempts) return OpenResult::NoAccess;
        clock_.Sleep(kOpenRetryWaitMs);
    }
}

void NativeHidDevice::Close() { handle_.reset(); }

bool NativeHidDevice::TryHold(std::string& holder)
{
    if (hold_) return true;
    NodeHolding holding = HoldNode();
    hold_ = std::move(holding.hold);
    if (holding.busy) holder = std::move(holding.holder);
    // A node that cannot be held at all cannot be talked to either: its transfers say so.
    return !holding.busy;
}

bool NativeHidDevice::Transfer(Direction direction, const std::uint8_t* buffer, std::uint8_t* reply,
                               std::size_t length)
{
    // Nothing more goes to a device while it still holds a transfer it did not answer.
    if (watchdog_.Holding()) {
        stopped_answering_ = true;
        return false;
    }
    stopped_answering_ = false;
    if (length == 0 || Open() != OpenResult::Ok) return false;

    // The transfer gets a buffer of its own: one that misses its deadline may still be
    // written by the system after this call has returned.
    auto report = std::make_shared<std::vector<std::uint8_t>>(buffer, buffer + length);
    const TransferWatchdog::Outcome outcome = watchdog_.Run([handle = handle_, report, direction] {
        return direction == Direction::Set ? handle->SetFeature(report->data(), report->size())
                                           : handle->GetFeature(report->data(), report->size());
    });
    if (outcome != TransferWatchdog::Outcome::Done) {
        stopped_answering_ = outcome == TransferWatchdog::Outcome::Unanswered;
        Close();
        feature_length_ = 0;
        return false;
    }
    if (reply != nullptr) std::copy(report->begin(), report->end(), reply);
    return true;
}
