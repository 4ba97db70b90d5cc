#pragma once

#include <memory>

#include "hid/hid_backend.h"
#include "trace/trace_writer.h"

// Any backend, every report of whose devices goes into a trace as well: one decorator for
// every face and every transport. Transfers themselves pass through unchanged.
class RecordingBackend final : public HidBackend {
public:
    RecordingBackend(HidBackend& inner, std::shared_ptr<TraceWriter> writer);

    std::vector<HidDeviceInfo> ListPresent() override { return inner_.ListPresent(); }
    std::shared_ptr<HidDevice> CreateDevice(const HidDeviceInfo& info) override;

    TraceWriter& Writer() { return *writer_; }

private:
    HidBackend& inner_;
    std::shared_ptr<TraceWriter> writer_;
    int next_device_ = 1;
};

// The same, owning the backend it records.
class OwningRecordingBackend final : public HidBackend {
public:
    OwningRecordingBackend(std::unique_ptr<HidBackend> inner, std::shared_ptr<TraceWriter> writer)
        : inner_(std::move(inner)), recording_(*inner_, std::move(writer))
    {
    }
    std::vector<HidDeviceInfo> ListPresent() override { return recording_.ListPresent(); }
    std::shared_ptr<HidDevice> CreateDevice(const HidDeviceInfo& info) override { return recording_.CreateDevice(info); }
    TraceWriter& Writer() { return recording_.Writer(); }

private:
    std::unique_ptr<HidBackend> inner_;
    RecordingBackend recording_;
};
