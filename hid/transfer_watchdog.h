#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

// How long the program waits for one transfer. A meter answers in a few milliseconds (Wine's
// HID stack in an emulated guest: 25 ms at worst); the kernel itself gives a control transfer
// 5 s, which on the UI thread would freeze the window for that long every command.
inline constexpr std::chrono::milliseconds kTransferDeadline{500};

// Runs blocking transfers on a thread of its own and waits for each up to a deadline, so a
// device that stops answering holds that thread and not the caller. A transfer that missed
// its deadline is still held by the system; until it comes back nothing new is started.
class TransferWatchdog {
public:
    enum class Outcome { Done, Failed, Unanswered };

    explicit TransferWatchdog(std::chrono::milliseconds deadline = kTransferDeadline);
    // Never waits for a held transfer: its thread ends once the system lets go of it, and
    // releases what the transfer holds there.
    ~TransferWatchdog();
    TransferWatchdog(const TransferWatchdog&) = delete;
    TransferWatchdog& operator=(const TransferWatchdog&) = delete;

    // Done or Failed as `transfer` returned true or false within the deadline; Unanswered when
    // it did not return in time, or when an earlier one is still held (then `transfer` is
    // dropped unrun). Whatever `transfer` captures must stay valid on its own: it may outlive
    // this call, and this object.
    Outcome Run(std::function<bool()> transfer);

    // A transfer that missed its deadline has not come back yet.
    bool Holding() const;

private:
    struct Shared;
    static void Serve(std::shared_ptr<Shared> shared);

    std::chrono::milliseconds deadline_;
    std::shared_ptr<Shared> shared_;
    std::thread worker_;  // started with the first transfer
};
