#pragma once

#include <cstddef>
#include <cstdint>

// The device side of a virtual HID device: what a meter's firmware would do with the
// feature reports it is given. Buffers follow the HidDevice contract: buffer[0] is the
// report ID and `length` counts it.
class VirtualHidPeer {
public:
    virtual ~VirtualHidPeer() = default;
    virtual std::size_t FeatureReportLength() const = 0;
    // False when the transfer fails (nothing then reached the device).
    virtual bool HandleSetFeature(const std::uint8_t* buffer, std::size_t length) = 0;
    virtual bool HandleGetFeature(std::uint8_t* buffer, std::size_t length) = 0;
    // The last transfer failed because the device did not answer it: the host gave up at its
    // deadline.
    virtual bool LastTransferUnanswered() const { return false; }
};
