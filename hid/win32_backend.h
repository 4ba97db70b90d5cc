#pragma once

#include <chrono>

#include "core/clock.h"
#include "hid/hid_backend.h"
#include "hid/transfer_watchdog.h"

// Real devices through the Windows HID class driver: SetupAPI lists the HID interfaces
// present, hid.dll gives their IDs and report lengths and carries the feature reports.
// Lists every HID interface whose IDs can be read, as the controller expects; a device is
// opened for reading and writing only when it is first used, so listing keyboards and mice,
// which Windows never lets a program open that way, never fails.
//
// Paths are the interface paths in UTF-8 ("\\?\hid#vid_ff4d&pid_f543#…"). Match devices by
// their IDs only: the strings differ between Windows and Wine.
class Win32HidBackend final : public HidBackend {
public:
    Win32HidBackend();
    // `clock` paces the retries of a refused open; it must outlive every device object made here.
    // `deadline` bounds each transfer (see NativeHidDevice).
    explicit Win32HidBackend(Clock& clock, std::chrono::milliseconds deadline = kTransferDeadline);
    Win32HidBackend(const Win32HidBackend&) = delete;
    Win32HidBackend& operator=(const Win32HidBackend&) = delete;

    std::vector<HidDeviceInfo> ListPresent() override;
    std::shared_ptr<HidDevice> CreateDevice(const HidDeviceInfo& info) override;

private:
    Clock& clock_;
    std::chrono::milliseconds deadline_;
};
