#pragma once

// What a real HID backend and its device objects promise on every platform. Each platform's
// test file makes the backend and the devices these checks need (a node that cannot be a
// meter, one the user may not open) and keeps to itself what is its own.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <set>
#include <string>

#include "device/command.h"
#include "doubles/virtual_clock.h"
#include "hid/hid_backend.h"

inline constexpr std::size_t kMeterReportLength = 19;

// Every device present is listed once, with a path (there may be none).
inline void ExpectEachListedOnceWithAPath(HidBackend& backend)
{
    std::set<std::string> paths;
    for (const HidDeviceInfo& info : backend.ListPresent()) {
        EXPECT_FALSE(info.path.empty());
        EXPECT_TRUE(paths.insert(info.path).second) << "listed twice: " << info.path;
    }
}

inline void ExpectNoObjectWithoutAPath(HidBackend& backend)
{
    EXPECT_EQ(backend.CreateDevice({"", 0x104D, 0x2543}), nullptr);
}

// The object for something that is no meter at `path` (gone, or no HID node): it keeps the
// IDs it was made with, knows no length, fails every transfer without writing into the
// caller's buffer, opens as `open` says and closes any number of times. Rights are not the cause, so nothing is retried. `clock` is the backend's.
inline void ExpectEveryUseFailsWithoutRetrying(HidBackend& backend, const VirtualClock& clock,
                                               const std::string& path, HidDevice::OpenResult open)
{
    const std::shared_ptr<HidDevice> device = backend.CreateDevice({path, 0xFF4D, 0xF543});
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->VendorId(), 0xFF4D);
    EXPECT_EQ(device->ProductId(), 0xF543);
    EXPECT_EQ(device->FeatureReportLength(), 0u);

    std::array<std::uint8_t, kMeterReportLength> report{};
    report[report::kOpcode] = 7;
    EXPECT_FALSE(device->SetFeature(report.data(), report.size()));
    report.fill(0xEE);
    EXPECT_FALSE(device->GetFeature(report.data(), report.size()));
    EXPECT_EQ(report[1], 0xEE) << "a failed get wrote into the caller's buffer";
    EXPECT_EQ(device->Open(), open);
    device->Close();
    device->Close();
    EXPECT_TRUE(clock.sleeps.empty());
    EXPECT_TRUE(device->IsReal());
}

// Which promise a device the user may not open (yet) broke: its open is NoAccess after a few
// short retries, and a transfer then fails without sending. A number, so that a check run in
// a child process can hand it back as its exit status.
enum class RefusedOpenBreach { None = 0, NotNoAccess, NotRetried, RetriedTooLong, Sent };

inline void PrintTo(RefusedOpenBreach breach, std::ostream* os)
{
    switch (breach) {
    case RefusedOpenBreach::None: *os << "none"; return;
    case RefusedOpenBreach::NotNoAccess: *os << "the open was not NoAccess"; return;
    case RefusedOpenBreach::NotRetried: *os << "the open was not retried"; return;
    case RefusedOpenBreach::RetriedTooLong: *os << "the open was retried for more than a second"; return;
    case RefusedOpenBreach::Sent: *os << "a transfer was sent"; return;
    }
    *os << "exit status " << static_cast<int>(breach);
}

// `clock` is the backend's.
inline RefusedOpenBreach CheckRefusedOpen(HidDevice& device, const VirtualClock& clock)
{
    if (device.Open() != HidDevice::OpenResult::NoAccess) return RefusedOpenBreach::NotNoAccess;
    if (clock.sleeps.size() < 2) return RefusedOpenBreach::NotRetried;
    if (clock.TotalSleptMs() > 1000) return RefusedOpenBreach::RetriedTooLong;
    std::array<std::uint8_t, kMeterReportLength> report{};
    if (device.SetFeature(report.data(), report.size())) return RefusedOpenBreach::Sent;
    return RefusedOpenBreach::None;
}
