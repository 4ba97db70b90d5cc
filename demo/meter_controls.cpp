/*
 * Turns the panel's actions into calls on the simulated backend and the shared virtual meter, and
 * reads flash progress back from the meter's commit record. What is plugged in is remembered here,
 * which makes a repeated plug or unplug harmless. Faults are only queued; later commands meet
 * them.
 */
#include "demo/meter_controls.h"

#include <algorithm>
#include <bitset>

namespace {

// All three fetches of one command: the program gives up and says so.
constexpr int kFetchesThatExhaustTheProgram = 3;
// The program waits out two busy answers; the third ends the command.
constexpr int kBusyAnswersThatExhaustTheProgram = 3;

}  // namespace

MeterControls::MeterControls(SimBackend& backend, std::shared_ptr<VirtualMeter> meter)
    : backend_(backend), meter_(std::move(meter))
{
}

void MeterControls::PlugMeter(MeterIds ids)
{
    // This holds for another ID pair too: changing the model takes an unplug first.
    if (plugged_as_) return;
    const UsbIds usb = UsbIdsOf(ids);
    plugged_as_ = ids;
    meter_handle_ = backend_.Plug(usb.vendor_id, usb.product_id, meter_);
}

void MeterControls::UnplugMeter()
{
    if (!plugged_as_) return;
    // Cleared before the backend call, so PluggedAs() already reports the meter as out to anything
    // that Unplug sets off.
    plugged_as_.reset();
    backend_.Unplug(meter_handle_);
}

void MeterControls::PlugMouse()
{
    if (mouse_handle_) return;
    // No peer: a mouse answers none of the meter's feature reports.
    mouse_handle_ = backend_.Plug(kMouseIds.vendor_id, kMouseIds.product_id);
}

void MeterControls::UnplugMouse()
{
    if (!mouse_handle_) return;
    const SimBackend::Handle handle = *mouse_handle_;
    mouse_handle_.reset();
    backend_.Unplug(handle);
}

void MeterControls::InjectFault(FaultKind kind, int commands, std::size_t corrupt_byte)
{
    CommandFault fault;
    switch (kind) {
    case FaultKind::FailedSend: fault.fail_send = true; break;
    case FaultKind::FailedFetches: fault.failed_fetches = kFetchesThatExhaustTheProgram; break;
    case FaultKind::BusyAnswers: fault.busy_answers = kBusyAnswersThatExhaustTheProgram; break;
    case FaultKind::CorruptEcho: fault.corrupt_byte = corrupt_byte; break;
    }
    if (commands > 0) meter_->Faults().Queue(fault, commands);
}

// Finds the latest commit of page 0 and counts the distinct pages from there on: commits 0, 1, 2,
// 0, 1, 1 give 2. Without a commit of page 0 the result is 0.
int MeterControls::PagesWritten() const
{
    const auto& commits = meter_->Commits();
    const auto pass_start = std::find_if(commits.rbegin(), commits.rend(),
                                         [](const VirtualMeter::PageCommit& c) { return c.index == 0; });
    if (pass_start == commits.rend()) return 0;
    std::bitset<VirtualMeter::kPageCount> written;
    // base() points one past the page 0 commit, so the step back includes it.
    for (auto it = pass_start.base() - 1; it != commits.end(); ++it)
        if (it->index < kPageCount) written.set(it->index);
    return static_cast<int>(written.count());
}

std::optional<VirtualMeter::PageCommit> MeterControls::LastCommit() const
{
    if (meter_->Commits().empty()) return std::nullopt;
    return meter_->Commits().back();
}
