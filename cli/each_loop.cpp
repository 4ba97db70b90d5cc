#include "cli/each_loop.h"

#include <algorithm>
#include <optional>
#include <sstream>

#include "core/printable_text.h"

using namespace std::chrono_literals;

namespace {

// The meters are listed again after every burst of device events, and at least this often.
constexpr LoopTime kListing = 500ms;

class EachLoop {
public:
    EachLoop(const CliOptions& options, CliSystem& system, CliStreams& io)
        : options_(options), system_(system), io_(io)
    {
        if (options.meter)
            chooser_.emplace(*options.meter, [this](const HidDeviceInfo& m) { return PollCandidate(system_, io_, m); });
    }

    int Run()
    {
        long updated = 0;
        long failed = 0;
        while (!options_.count || updated + failed < *options_.count) {
            const std::optional<MeterSeen> meter = WaitForMeter();
            if (!meter) break;
            const MeterResult result = UpdateInHand(*meter);
            ++(result.exit_code == kExitOk ? updated : failed);
            if (options_.count && updated + failed >= *options_.count) break;
            if (!WaitForUnplug(meter->info, result.identity)) break;
        }
        Say(std::to_string(updated) + (updated == 1 ? " meter" : " meters") + " updated, " + std::to_string(failed) +
            " not");
        return failed == 0 ? kExitOk : kExitFailed;
    }

private:
    void Say(const std::string& text) { io_.err << "lm-updater-cli: " << text << '\n' << std::flush; }
    // Each state of a wait is told once, not at every listing.
    void Tell(const std::string& text)
    {
        if (text != told_) Say(text);
        told_ = text;
    }
    bool Stopped() const { return system_.stop != nullptr && system_.stop->Requested(); }

    std::vector<HidDeviceInfo> Present()
    {
        std::vector<HidDeviceInfo> meters = SupportedMetersPresent(system_.backend);
        if (options_.path) std::erase_if(meters, [&](const HidDeviceInfo& m) { return m.path != *options_.path; });
        return meters;
    }

    // Waits between two listings; false when --wait's time is over.
    bool Pause(std::optional<LoopTime> end)
    {
        if (end && system_.events.Now() >= *end) return false;
        const LoopTime next = system_.events.Now() + kListing;
        const bool device_event = system_.events.WaitUntil(end ? std::min(next, *end) : next);
        if (chooser_) device_event ? chooser_->ForgetAll() : chooser_->ForgetUnread();
        last_wait_saw_event_ = device_event;
        return true;
    }

    // The next meter to update: alone, or the one --meter names; none on a stop or when
    // --wait's time passes.
    std::optional<MeterSeen> WaitForMeter()
    {
        std::optional<LoopTime> end;
        if (options_.wait && *options_.wait > 0)
            end = system_.events.Now() +
                  std::chrono::duration_cast<LoopTime>(std::chrono::duration<double>(*options_.wait));
        told_.clear();
        for (;;) {
            if (Stopped()) return std::nullopt;
            const std::vector<HidDeviceInfo> meters = Present();
            if (chooser_) {
                const std::vector<MeterSeen> matching = chooser_->Matching(meters);
                if (matching.size() == 1) return matching.front();
                Tell(matching.empty() ? "waiting for meter " + chooser_->id() + " to be plugged in"
                                      : std::to_string(matching.size()) +
                                            " meters plugged in have identities that begin with " + chooser_->id() +
                                            ": unplug all but one");
            } else if (meters.size() == 1) {
                MeterSeen alone;
                alone.info = meters.front();
                return alone;
            } else {
                Tell(meters.empty() ? std::string("waiting for a meter to be plugged in")
                                    : std::to_string(meters.size()) +
                                          " meters plugged in: plug in one at a time, or run one program per "
                                          "meter with --path or --meter");
            }
            if (!Pause(end)) {
                Say("no meter was plugged in within the time given to --wait");
                return std::nullopt;
            }
        }
    }

    // The update, whatever comes meanwhile: a stop is seen only once it has ended.
    MeterResult UpdateInHand(const MeterSeen& meter)
    {
        CliSystem in_hand = system_;
        in_hand.stop = nullptr;
        std::ostringstream out;
        CliStreams streams{io_.in, out, io_.err, io_.in_terminal, io_.err_terminal};
        const MeterResult result = UpdateOneOfMany(options_, in_hand, streams, meter.info, meter.identity);
        if (options_.json) {
            io_.out << out.str() << std::flush;
            return result;
        }
        // One line a meter, named by its identity (its path where that was never read).
        const std::string name = result.identity.empty() ? meter.info.path : result.identity;
        std::istringstream lines(out.str());
        bool any = false;
        for (std::string line; std::getline(lines, line); any = true) io_.out << name << ": " << line << '\n';
        if (!any || result.exit_code != kExitOk) io_.out << name << ": not updated: " << Printable(result.error) << '\n';
        io_.out << std::flush;
        return result;
    }

    // Until the meter updated last is unplugged (or another one has taken its node, which the
    // system may give the next meter at once); false on a stop.
    bool WaitForUnplug(const HidDeviceInfo& meter, const std::string& identity)
    {
        told_.clear();
        last_wait_saw_event_ = false;
        // After a device event the node may hold another meter until a poll has read it: one
        // that does not answer at once is polled again at the next listings.
        bool unsure = false;
        for (;;) {
            if (Stopped()) return false;
            const std::vector<HidDeviceInfo> present = SupportedMetersPresent(system_.backend);
            const auto at = std::find_if(present.begin(), present.end(),
                                         [&](const HidDeviceInfo& m) { return m.path == meter.path; });
            if (at == present.end()) return true;
            unsure = unsure || last_wait_saw_event_;
            if (unsure && !identity.empty()) {
                const MeterSeen now = PollCandidate(system_, io_, *at);
                if (now.state == MeterSeen::State::Read) {
                    if (now.identity != identity) return true;
                    unsure = false;
                }
            }
            Tell("unplug the meter to go on with the next one");
            Pause(std::nullopt);
        }
    }

    const CliOptions& options_;
    CliSystem& system_;
    CliStreams& io_;
    std::optional<MeterChooser> chooser_;
    std::string told_;
    bool last_wait_saw_event_ = false;
};

}  // namespace

int RunEachLoop(const CliOptions& options, CliSystem& system, CliStreams& io)
{
    return EachLoop(options, system, io).Run();
}
