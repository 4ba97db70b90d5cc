#include "cli/meter_session.h"

#include <algorithm>

using namespace std::chrono_literals;

namespace {

// A poll that fails is tried again at the window's pace, this long; so is a meter that another
// program holds, whose poll tick takes a fraction of a second.
constexpr LoopTime kPollPatience = 3500ms;
constexpr LoopTime kBusyRetry = 50ms;
// A removal is told by events that may come a little after the failure they caused.
constexpr LoopTime kRemovalPatience = 500ms;

// Shows the controller only the chosen meter, so that the attach finds that one alone.
class ChosenMeterBackend final : public HidBackend {
public:
    ChosenMeterBackend(HidBackend& inner, std::string path) : inner_(inner), path_(std::move(path)) {}
    std::vector<HidDeviceInfo> ListPresent() override
    {
        std::vector<HidDeviceInfo> present = inner_.ListPresent();
        std::erase_if(present, [&](const HidDeviceInfo& info) { return info.path != path_; });
        return present;
    }
    std::shared_ptr<HidDevice> CreateDevice(const HidDeviceInfo& info) override { return inner_.CreateDevice(info); }

private:
    HidBackend& inner_;
    std::string path_;
};

}  // namespace

MeterSession::MeterSession(CliSystem& system, CliStreams& io, const HidDeviceInfo& meter, ConsoleOutput::Detail detail)
    : meter_(meter),
      chosen_(std::make_unique<ChosenMeterBackend>(system.backend, meter.path)),
      output_(io.err, io.err_terminal, detail, io.err_line_codes),
      loop_(system.events, Shell::kDeviceSettle, [this](TimerId timer) { shell_.Tick(timer); },
            [this] { shell_.DeviceChangeNotice(); }),
      window_(output_, loop_, system.documents_folder),
      shell_(*chosen_, window_, system.clock, system.stop),
      stop_(system.stop)
{
    shell_.UseImages(system.images.set, system.images.log);
    shell_.Start();
    shell_.DeviceChangeNotice();  // the start-up pass
}

bool MeterSession::Poll()
{
    const LoopTime end = loop_.Now() + kPollPatience;
    for (;;) {
        const PollOutcome outcome = shell_.Poll();
        if (outcome == PollOutcome::Complete) return true;
        if (!Attached() || Stopped()) return false;
        // A slow meter's reading goes on at once: a console has no window to give back, and
        // every such tick gets further.
        if (outcome == PollOutcome::Partial) continue;
        if (loop_.Now() >= end) return false;
        const LoopTime pause = outcome == PollOutcome::Busy ? kBusyRetry : Shell::Interval(TimerId::Timer1);
        loop_.RunUntil([&] { return !Attached() || Stopped(); }, std::min<LoopTime>(pause, end - loop_.Now()));
    }
}

Refusal MeterSession::Patiently(const std::function<Refusal()>& operation)
{
    const LoopTime end = loop_.Now() + kPollPatience;
    Refusal refusal = operation();
    while (refusal == Refusal::Busy || refusal == Refusal::NotPolled) {
        if (!Attached() || Stopped() || loop_.Now() >= end) return refusal;
        loop_.RunUntil([&] { return !Attached() || Stopped(); }, kBusyRetry);
        if (!Poll() && (!Busy() || loop_.Now() >= end)) return Busy() ? Refusal::Busy : refusal;
        refusal = operation();
    }
    return refusal;
}

void MeterSession::LetRemovalArrive()
{
    loop_.RunUntil([&] { return !Attached(); }, kRemovalPatience);
}
