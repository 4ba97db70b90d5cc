#include "device/command.h"

#include <algorithm>
#include <memory>
#include <string>

#include "hid/hid_device.h"

namespace {

// Limits of the one attempt counter that busy answers and verification failures share.
constexpr int kMaxAttempts = 4;   // a verified command is sent at most this often
constexpr int kMaxBusyCount = 2;  // a busy answer that takes the counter past this ends it
constexpr int kFetchTries = 3;

// Asked before every transfer: a device may only know its length once it is open. Never
// more than our buffers hold; 0 means the device could not say, and every supported meter
// uses 19, so that is what we pass.
std::size_t TransferLength(HidDevice& device)
{
    const std::size_t reported = device.FeatureReportLength();
    if (reported == 0) return kReportSize;
    return std::min(reported, kReportSize);
}

// Every transfer is timed and counted, so a handler can tell how long the meter kept it; and
// one that has run for a while lets the system see the window alive before going on.
template <typename Transfer>
bool Timed(Context& ctx, Transfer&& transfer)
{
    const std::chrono::microseconds start = ctx.clock.Elapsed();
    const bool ok = transfer();
    const std::chrono::microseconds end = ctx.clock.Elapsed();
    UpdaterState& s = ctx.state;
    s.TransferTime += end - start;
    ++s.TransferCount;
    if (end - s.LastKeepAlive >= kKeepAliveEvery) {
        s.LastKeepAlive = end;
        ctx.window.KeepAlive();
    }
    return ok;
}

bool Send(Context& ctx, HidDevice& device, const Report& report)
{
    return Timed(ctx, [&] { return device.SetFeature(report.data(), TransferLength(device)); });
}

bool Fetch(Context& ctx, HidDevice& device, Report& report)
{
    return Timed(ctx, [&] { return device.GetFeature(report.data(), TransferLength(device)); });
}

// After a transfer: a meter that did not answer is left alone from now on, and told about
// once, however many commands fail on it.
bool WentSilent(Context& ctx, const std::shared_ptr<HidDevice>& device, bool transfer_ok)
{
    if (transfer_ok || !device->StoppedAnswering()) return false;
    if (ctx.state.SilentDevice.lock() != device) {
        ctx.state.SilentDevice = device;
        ctx.window.LogAppend("Прибор не отвечает");
    }
    return true;
}

bool IsSilent(const UpdaterState& s, const std::shared_ptr<HidDevice>& device)
{
    return device != nullptr && s.SilentDevice.lock() == device;
}

bool EchoMatches(const Report& sent, const Report& echoed)
{
    return std::equal(sent.begin() + report::kVerifyFirst, sent.begin() + report::kVerifyLast + 1,
                      echoed.begin() + report::kVerifyFirst);
}

}  // namespace

bool FetchReport(Context& ctx, Report& buffer)
{
    const std::shared_ptr<HidDevice> held = ctx.state.CurrentDevice;
    if (!held) throw DeviceAbsent();
    if (IsSilent(ctx.state, held)) return false;
    const bool fetched = Fetch(ctx, *held, buffer);
    return !WentSilent(ctx, held, fetched) && fetched;
}

bool MeterSilent(const UpdaterState& state) { return IsSilent(state, state.CurrentDevice); }

bool ProbeSilentMeter(Context& ctx)
{
    const std::shared_ptr<HidDevice> held = ctx.state.CurrentDevice;
    if (!held) throw DeviceAbsent();
    Report probe{};
    if (!Timed(ctx, [&] { return held->GetFeature(probe.data(), TransferLength(*held)); })) return false;
    ctx.state.SilentDevice.reset();
    ctx.window.LogAppend("Прибор снова отвечает");
    return true;
}

bool SendCommand(Context& ctx, std::uint8_t opcode, bool verify, SendRetry retry)
{
    // Hold the device: the reference in the state may be dropped by an event handler.
    const std::shared_ptr<HidDevice> held = ctx.state.CurrentDevice;
    if (!held) throw DeviceAbsent();
    HidDevice& device = *held;

    UpdaterState& s = ctx.state;
    if (IsSilent(s, held)) {
        s.LastTransferOk = false;
        return false;
    }
    // A transfer the meter did not answer ends the command: retries would only wait again.
    const auto stopped = [&] { return WentSilent(ctx, held, s.LastTransferOk); };
    const std::string code = std::to_string(opcode);
    std::uint8_t attempts = 0;
    bool done = false;
    bool reached = false;  // the last sending of the command got to the meter

    while (!done && attempts < kMaxAttempts) {
        s.OutReport[report::kReportId] = 0;
        s.OutReport[report::kOpcode] = opcode;

        s.LastTransferOk = Send(ctx, device, s.OutReport);
        if (stopped()) return false;
        if (!s.LastTransferOk && retry == SendRetry::Never) {
            ctx.window.LogAppend("Сбой передачи команды " + code);
        } else if (!s.LastTransferOk) {
            // One retry; polling follows whatever it gave.
            ctx.clock.Sleep(kCommandWaitMs);
            s.LastTransferOk = Send(ctx, device, s.OutReport);
            if (stopped()) return false;
            ctx.window.LogAppend("Повтор команды " + code);
        }
        reached = s.LastTransferOk;

        for (;;) {
            int tries = 1;
            s.LastTransferOk = Fetch(ctx, device, s.InReport);
            while (!stopped() && !s.LastTransferOk && tries < kFetchTries) {
                ctx.clock.Sleep(kCommandWaitMs);
                s.LastTransferOk = Fetch(ctx, device, s.InReport);
                ++tries;
            }
            if (stopped()) return false;
            if (tries == kFetchTries) ctx.window.LogAppend("Сбой чтения");
            if (!s.LastTransferOk) {
                ctx.window.LogAppend("Ошибка протокола USB " + code);
                return false;
            }

            if (s.InReport[report::kStatus] == 0) break;
            ctx.clock.Sleep(kCommandWaitMs);
            ++attempts;
            if (attempts > kMaxBusyCount) {
                ctx.window.LogAppend("команда " + code);
                return false;
            }
        }

        if (verify && !EchoMatches(s.OutReport, s.InReport)) {
            ctx.window.LogAppend("Сбой записи");
            ctx.window.LogAppend("Повтор записи");
            ++attempts;
            continue;
        }
        done = true;
    }

    if (!done) {
        ctx.window.ShowMessage("Ошибка записи");
        return false;
    }
    // A command that never reached the meter is not done, even when the polling found the
    // previous command's finished reply (and, for a write, its matching copy).
    return reached;
}

void PutArgument(UpdaterState& state, std::uint16_t argument)
{
    state.OutReport[report::kArgHigh] = static_cast<std::uint8_t>(argument >> 8);
    state.OutReport[report::kArgLow] = static_cast<std::uint8_t>(argument & 0xFF);
}

bool QueryByte(Context& ctx, std::uint8_t opcode, std::uint16_t argument, std::uint8_t& value)
{
    try {
        PutArgument(ctx.state, argument);
        const bool ok = SendCommand(ctx, opcode, false);
        // After a failed read-back OutReport still holds the argument sent: no byte of the
        // meter's, so the value stays as it was and the read has failed.
        if (!FetchReport(ctx, ctx.state.OutReport)) return false;
        value = ctx.state.OutReport[report::kResult];
        return ok;
    } catch (const DeviceAbsent&) {
        return false;
    }
}
