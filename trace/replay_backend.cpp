/*
 * Plays a recorded trace back as if its devices were present. The text is parsed into lines held
 * by one Player, which the backend shares with the devices it creates, so their transfers advance
 * a single position through the trace. Each transfer must match the next report in device,
 * direction and length, and a sent one also in its kept bytes. The first mismatch is stored as the
 * error and makes all later transfers fail; after a run, Error() and Finished() tell how it went.
 */
#include "trace/replay_backend.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

constexpr const char* kPathPrefix = "trace:";

std::string Bytes(const std::uint8_t* bytes, std::size_t length)
{
    return FormatTraceBytes(std::vector<std::uint8_t>(bytes, bytes + length), {});
}

std::string Bytes(const TraceLine& line) { return FormatTraceBytes(line.bytes, line.marks); }

std::string Direction(TraceLine::Kind kind) { return kind == TraceLine::Kind::Sent ? "sent" : "fetched"; }

}  // namespace

// The state shared by the backend and its devices. `lines` must not change once devices exist,
// since Expect returns pointers into it.
struct ReplayBackend::Player {
    std::vector<TraceLine> lines;
    std::size_t next = 0;
    int current_device = 0;
    std::vector<std::uint8_t> last_sent;
    std::string error;

    // A device line tells which device the reports after it belong to, so passing over it switches
    // current_device.
    void SkipDeviceLines()
    {
        while (next < lines.size() && lines[next].kind == TraceLine::Kind::Device) current_device = lines[next++].device;
    }

    // The trace's next report for a transfer of `device`, or null after setting the error.
    const TraceLine* Expect(int device, TraceLine::Kind kind, std::size_t length)
    {
        // The first error stays: later transfers fail without replacing the message that shows
        // where the program left the trace.
        if (!error.empty()) return nullptr;
        SkipDeviceLines();
        const std::string transfer = "a report " + Direction(kind) + " (" + std::to_string(length) + " bytes)";
        if (next >= lines.size()) {
            error = "the trace has ended, the program " + Direction(kind) + " one more report";
            return nullptr;
        }
        const TraceLine& line = lines[next];
        const std::string where = "trace line " + std::to_string(line.line_number) + ": ";
        // Only the first difference is reported, device before direction before length. The
        // position then stays at the line that did not match.
        if (device != current_device)
            error = where + "the program used device " + std::to_string(device) + ", the trace has device " +
                    std::to_string(current_device);
        else if (line.kind != kind)
            error = where + "the program " + Direction(kind) + " a report where the trace has one " + Direction(line.kind);
        else if (line.bytes.size() != length)
            error = where + "the program's report has " + std::to_string(length) + " bytes, the trace's " +
                    std::to_string(line.bytes.size());
        if (!error.empty()) return nullptr;
        ++next;
        return &line;
    }

    // Accepts the report if its kept bytes equal the trace's, then returns the recorded result, so
    // a transfer that failed while recording fails again here.
    bool Sent(int device, const std::uint8_t* buffer, std::size_t length)
    {
        const TraceLine* line = Expect(device, TraceLine::Kind::Sent, length);
        if (line == nullptr) return false;
        for (std::size_t i = 0; i < length; ++i) {
            // Blanked bytes were zeroed in the trace and cannot be compared, so the program may
            // send any value there.
            if (line->marks[i] == ByteMark::Kept && line->bytes[i] != buffer[i]) {
                error = "trace line " + std::to_string(line->line_number) + ": the program sent " + Bytes(buffer, length) +
                        ", the trace has " + Bytes(*line);
                return false;
            }
        }
        // Kept for Fetched, which rebuilds blanked bytes from it. It holds what the program really
        // sent, including the places the trace has blanked.
        last_sent.assign(buffer, buffer + length);
        return line->ok;
    }

    // Fills the buffer even when the recorded transfer failed, and returns that failure
    // afterwards.
    bool Fetched(int device, std::uint8_t* buffer, std::size_t length)
    {
        const TraceLine* line = Expect(device, TraceLine::Kind::Fetched, length);
        if (line == nullptr) return false;
        for (std::size_t i = 0; i < length; ++i) {
            // Past the end of the last sent report 0 is assumed, so a BlankedAsSent byte becomes 0
            // there and a Blanked one 0xFF.
            const std::uint8_t sent = i < last_sent.size() ? last_sent[i] : 0;
            switch (line->marks[i]) {
            case ByteMark::Kept: buffer[i] = line->bytes[i]; break;
            case ByteMark::BlankedAsSent: buffer[i] = sent; break;
            // Unknown, but not what was sent there: a check of the copy fails as it did.
            case ByteMark::Blanked: buffer[i] = static_cast<std::uint8_t>(sent ^ 0xFF); break;
            }
        }
        return line->ok;
    }
};

namespace {

// Keeps its own copy of the device line and a share of the player, so it stays usable after the
// backend is gone. Opening, closing and holding have no effect on the position in the trace.
class ReplayDevice final : public HidDevice {
public:
    ReplayDevice(std::shared_ptr<ReplayBackend::Player> player, const TraceLine& device)
        : player_(std::move(player)), device_(device)
    {
    }

    std::uint16_t VendorId() const override { return device_.vendor_id; }
    std::uint16_t ProductId() const override { return device_.product_id; }
    std::size_t FeatureReportLength() override { return device_.report_length; }
    bool SetFeature(const std::uint8_t* buffer, std::size_t length) override
    {
        return player_->Sent(device_.device, buffer, length);
    }
    bool GetFeature(std::uint8_t* buffer, std::size_t length) override
    {
        return player_->Fetched(device_.device, buffer, length);
    }
    OpenResult Open() override { return OpenResult::Ok; }
    void Close() override {}
    bool IsReal() const override { return false; }
    bool TryHold(std::string&) override { return true; }
    void ReleaseHold() override {}

private:
    std::shared_ptr<ReplayBackend::Player> player_;
    TraceLine device_;
};

}  // namespace

std::unique_ptr<ReplayBackend> ReplayBackend::FromText(const std::string& text, std::string& error)
{
    ParsedTrace parsed = ParseTrace(text);
    if (!parsed.error.empty()) {
        error = parsed.error;
        return nullptr;
    }
    auto player = std::make_shared<Player>();
    player->lines = std::move(parsed.lines);
    return std::unique_ptr<ReplayBackend>(new ReplayBackend(std::move(player)));
}

std::unique_ptr<ReplayBackend> ReplayBackend::FromFile(const std::filesystem::path& path, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // Inserting a stream buffer that yields no characters sets the fail state, so an empty file is
    // reported as unreadable too.
    if (!(in && text << in.rdbuf())) {
        error = "cannot read " + path.string();
        return nullptr;
    }
    return FromText(text.str(), error);
}

ReplayBackend::ReplayBackend(std::shared_ptr<Player> player) : player_(std::move(player)) {}

std::vector<HidDeviceInfo> ReplayBackend::ListPresent()
{
    std::vector<HidDeviceInfo> present;
    for (const TraceLine& line : player_->lines) {
        if (line.kind != TraceLine::Kind::Device) continue;
        const std::string path = kPathPrefix + std::to_string(line.device);
        // A trace may name a device again each time it switches to it; only the first line for a
        // number is listed, under a path such as trace:2.
        if (std::none_of(present.begin(), present.end(), [&](const HidDeviceInfo& i) { return i.path == path; }))
            present.push_back({path, line.vendor_id, line.product_id});
    }
    return present;
}

std::shared_ptr<HidDevice> ReplayBackend::CreateDevice(const HidDeviceInfo& info)
{
    // Takes the first line with the number, the same one ListPresent used, so the identifiers
    // agree. An unknown path gives null.
    for (const TraceLine& line : player_->lines)
        if (line.kind == TraceLine::Kind::Device && kPathPrefix + std::to_string(line.device) == info.path)
            return std::make_shared<ReplayDevice>(player_, line);
    return nullptr;
}

std::string ReplayBackend::Error() const { return player_->error; }

bool ReplayBackend::Finished() const
{
    // Device lines at the end hold no reports, so they must not count as something left to play.
    // This moves the shared position although the method is const. A mismatch in the bytes of the
    // last sent report still gives true, as that line was already passed, so Error() has to be
    // asked as well.
    player_->SkipDeviceLines();
    return player_->next >= player_->lines.size();
}
