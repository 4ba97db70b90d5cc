#pragma once

#include <memory>

// Hot-plug notices of hidraw devices from libudev. The event loop watches Descriptor() and
// calls DrainEvents() when it is readable; a burst of events is then folded into one
// device-change notice by the caller.
class UdevMonitor {
public:
    // Null when libudev gives no monitor (the program then sees only the start-up pass).
    // `subsystem` is the kernel subsystem watched: hidraw for the program; tests on a machine
    // without HID devices watch one whose events they can raise.
    static std::unique_ptr<UdevMonitor> Create(const char* subsystem = "hidraw");
    virtual ~UdevMonitor() = default;

    virtual int Descriptor() const = 0;
    // Reads every pending event without blocking; true when one of them concerned a device
    // of the watched subsystem.
    virtual bool DrainEvents() = 0;
};
