#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// One HID device as the program sees it, whatever the transport.
//
// Buffer contract of both transfers: buffer[0] is the report ID (always 0 for the meters,
// which use no numbered reports) and `length` counts that byte, so a meter's report is
// 19 bytes: the ID and 18 data bytes. The caller never passes more than its buffer holds.
class HidDevice {
public:
    enum class OpenResult { Ok, NoAccess, Failed };

    virtual ~HidDevice() = default;

    virtual std::uint16_t VendorId() const = 0;
    virtual std::uint16_t ProductId() const = 0;

    // Feature report length, report ID included, as the device describes it; 0 when unknown.
    virtual std::size_t FeatureReportLength() = 0;

    // Opens the device when needed, then sends `length` bytes from buffer[0].
    // True only when the whole report went out.
    virtual bool SetFeature(const std::uint8_t* buffer, std::size_t length) = 0;

    // Opens the device when needed, then fetches one report of `length` bytes into buffer,
    // overwriting it from buffer[0]. True only when exactly `length` bytes came back.
    virtual bool GetFeature(std::uint8_t* buffer, std::size_t length) = 0;

    // True when the last transfer failed because the device did not answer it in time. The
    // system may still hold that transfer; until it lets go, every transfer fails unsent.
    virtual bool StoppedAnswering() const { return false; }

    // Opens the device if it is not open yet and says whether that worked.
    virtual OpenResult Open() = 0;

    // What kept the device from opening after a NoAccess, as far as the system tells. On Linux
    // a node without the rights the udev rule gives (the virtual meters stand in for that one);
    // Windows gives every user a HID device, so there a program that opened it without sharing.
    enum class NoAccessReason { NoRights, HeldExclusively };
    virtual NoAccessReason WhyNoAccess() const { return NoAccessReason::NoRights; }
    virtual void Close() = 0;

    // A device of the system, as opposed to a virtual meter of the tests and the demo.
    virtual bool IsReal() const = 0;

    // Holding the device against other programs, which would interleave their transfers with
    // ours. Advisory (only programs that ask know of it) and released when the process ends,
    // however it ends. False when another program holds it; `holder` then names that program
    // where the system tells. True when held now, also when the device cannot be held at all
    // (its transfers will fail anyway). Holding twice is holding once.
    virtual bool TryHold(std::string& holder) = 0;
    virtual void ReleaseHold() = 0;

    // Claiming: false, and nothing changes, when already claimed or gone.
    bool CheckOut()
    {
        if (claimed_ || gone_) return false;
        claimed_ = true;
        return true;
    }
    bool IsClaimed() const { return claimed_; }
    bool IsPluggedIn() const { return !gone_; }
    void MarkGone() { gone_ = true; }

private:
    bool claimed_ = false;
    bool gone_ = false;
};
