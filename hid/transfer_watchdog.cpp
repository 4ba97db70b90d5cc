#include "hid/transfer_watchdog.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace {

using SteadyClock = std::chrono::steady_clock;

// Waking a sleeping thread costs tens of microseconds, a tenth of a fast transfer's cycle.
// Either side spins this long before it sleeps: the caller for an answer that comes at once,
// the transfers' thread for the next transfer of the same command.
constexpr std::chrono::microseconds kHandOverSpin{60};

// True once `ready` holds, false when `kHandOverSpin` passed first. Yields meanwhile: the
// system often wakes the other side on the spinning thread's own processor.
template <typename Ready>
bool SpinFor(Ready ready)
{
    const auto end = SteadyClock::now() + kHandOverSpin;
    while (!ready()) {
        if (SteadyClock::now() >= end) return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace

struct TransferWatchdog::Shared {
    std::mutex mutex;
    std::condition_variable wake;      // a transfer to run, or the end
    std::condition_variable finished;  // the transfer came back
    std::function<bool()> transfer;
    // Written under the mutex; read without it only to spin.
    std::atomic<bool> handed{false};  // a transfer to run, or the end
    std::atomic<bool> busy{false};    // from handing a transfer over until it came back
    bool result = false;
    bool quit = false;
};

TransferWatchdog::TransferWatchdog(std::chrono::milliseconds deadline)
    : deadline_(deadline), shared_(std::make_shared<Shared>())
{
}

TransferWatchdog::~TransferWatchdog()
{
    bool held = false;
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->quit = true;
        shared_->handed = true;
        held = shared_->busy;
    }
    shared_->wake.notify_one();
    if (!worker_.joinable()) return;
    if (held) {
        worker_.detach();
    } else {
        worker_.join();
    }
}

TransferWatchdog::Outcome TransferWatchdog::Run(std::function<bool()> transfer)
{
    const auto deadline = SteadyClock::now() + deadline_;
    std::unique_lock lock(shared_->mutex);
    if (shared_->busy) return Outcome::Unanswered;
    if (!worker_.joinable()) worker_ = std::thread(Serve, shared_);
    shared_->transfer = std::move(transfer);
    shared_->busy = true;
    shared_->handed = true;
    lock.unlock();
    shared_->wake.notify_one();
    SpinFor([&] { return !shared_->busy.load(); });
    lock.lock();
    if (!shared_->finished.wait_until(lock, deadline, [&] { return !shared_->busy; })) return Outcome::Unanswered;
    return shared_->result ? Outcome::Done : Outcome::Failed;
}

bool TransferWatchdog::Holding() const
{
    const std::lock_guard lock(shared_->mutex);
    return shared_->busy;
}

void TransferWatchdog::Serve(std::shared_ptr<Shared> shared)
{
    std::unique_lock lock(shared->mutex);
    for (;;) {
        if (!shared->handed) {
            lock.unlock();
            SpinFor([&] { return shared->handed.load(); });
            lock.lock();
        }
        shared->wake.wait(lock, [&] { return shared->transfer || shared->quit; });
        if (!shared->transfer) return;
        std::function<bool()> transfer = std::move(shared->transfer);
        shared->transfer = nullptr;
        shared->handed = false;
        lock.unlock();
        const bool result = transfer();
        transfer = nullptr;  // what it held (a handle, a buffer) goes here, not under the lock
        lock.lock();
        shared->result = result;
        shared->busy = false;
        shared->finished.notify_all();
    }
}
