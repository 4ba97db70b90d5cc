/*
 * Records the feature reports exchanged with devices while passing the calls on to the real ones.
 * The backend wraps each device it creates, and the wrappers share one TraceWriter. Each wrapper
 * keeps its own device line and blanking state and hands both the line and the report to the
 * writer.
 */
#include "trace/recording_backend.h"

#include "trace/report_blanking.h"

namespace {

class RecordingDevice final : public HidDevice {
public:
    RecordingDevice(std::shared_ptr<HidDevice> inner, std::shared_ptr<TraceWriter> writer, int number)
        : inner_(std::move(inner)), writer_(std::move(writer))
    {
        device_line_.kind = TraceLine::Kind::Device;
        device_line_.device = number;
        // Read through the member, because the parameter `inner` has been moved from by now.
        device_line_.vendor_id = inner_->VendorId();
        device_line_.product_id = inner_->ProductId();
    }

    std::uint16_t VendorId() const override { return inner_->VendorId(); }
    std::uint16_t ProductId() const override { return inner_->ProductId(); }
    std::size_t FeatureReportLength() override
    {
        report_length_ = inner_->FeatureReportLength();
        return report_length_;
    }

    bool SetFeature(const std::uint8_t* buffer, std::size_t length) override
    {
        // The transfer comes first, so that the trace also holds its result; a failed one is
        // recorded too.
        const bool ok = inner_->SetFeature(buffer, length);
        Record(TraceLine::Kind::Sent, buffer, length, ok);
        return ok;
    }
    bool GetFeature(std::uint8_t* buffer, std::size_t length) override
    {
        // The buffer has its content only after this call, so recording has to follow it.
        const bool ok = inner_->GetFeature(buffer, length);
        Record(TraceLine::Kind::Fetched, buffer, length, ok);
        return ok;
    }

    bool StoppedAnswering() const override { return inner_->StoppedAnswering(); }
    OpenResult Open() override { return inner_->Open(); }
    NoAccessReason WhyNoAccess() const override { return inner_->WhyNoAccess(); }
    void Close() override { inner_->Close(); }
    bool IsReal() const override { return inner_->IsReal(); }
    bool TryHold(std::string& holder) override { return inner_->TryHold(holder); }
    void ReleaseHold() override { inner_->ReleaseHold(); }

private:
    void Record(TraceLine::Kind kind, const std::uint8_t* buffer, std::size_t length, bool ok)
    {
        TraceLine line;
        line.kind = kind;
        line.bytes.assign(buffer, buffer + length);
        line.ok = ok;
        if (writer_->Blanks()) {
            // The marks are worked out from the real bytes, before the loop below zeroes those not
            // kept. Each report has to pass through blanking_, in order, as it is one object for
            // the device's whole life.
            line.marks = kind == TraceLine::Kind::Sent ? blanking_.Sent(buffer, length) : blanking_.Fetched(buffer, length);
            for (std::size_t i = 0; i < line.bytes.size(); ++i)
                if (line.marks[i] != ByteMark::Kept) line.bytes[i] = 0;
        } else {
            line.marks.assign(length, ByteMark::Kept);
        }
        // Until FeatureReportLength has given a length other than 0, the size of the current
        // transfer stands in for it.
        device_line_.report_length = report_length_ != 0 ? report_length_ : length;
        writer_->Write(device_line_, std::move(line));
    }

    std::shared_ptr<HidDevice> inner_;
    std::shared_ptr<TraceWriter> writer_;
    TraceLine device_line_;
    std::size_t report_length_ = 0;
    ReportBlanking blanking_;
};

}  // namespace

RecordingBackend::RecordingBackend(HidBackend& inner, std::shared_ptr<TraceWriter> writer)
    : inner_(inner), writer_(std::move(writer))
{
}

std::shared_ptr<HidDevice> RecordingBackend::CreateDevice(const HidDeviceInfo& info)
{
    std::shared_ptr<HidDevice> device = inner_.CreateDevice(info);
    if (!device) return nullptr;
    // A number is used up only when a device was created. Creating the same device again gives it
    // a new number.
    return std::make_shared<RecordingDevice>(std::move(device), writer_, next_device_++);
}
