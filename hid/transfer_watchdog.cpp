#include "hid/transfer_watchdog.h"

#include <condition_variable>
#include <mutex>
#include <utility>

struct TransferWatchdog::Shared {
    std::mutex mutex;
    std::condition_variable wake;      // a transfer to run, or the end
    std::condition_variable finished;  // the transfer came back
    std::function<bool()> transfer;
    bool busy = false;  // from handing a transfer over until it came back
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
    std::unique_lock lock(shared_->mutex);
    if (shared_->busy) return Outcome::Unanswered;
    if (!worker_.joinable()) worker_ = std::thread(Serve, shared_);
    shared_->transfer = std::move(transfer);
    shared_->busy = true;
    shared_->wake.notify_one();
    if (!shared_->finished.wait_for(lock, deadline_, [&] { return !shared_->busy; })) return Outcome::Unanswered;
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
        shared->wake.wait(lock, [&] { return shared->transfer || shared->quit; });
        if (!shared->transfer) return;
        std::function<bool()> transfer = std::move(shared->transfer);
        shared->transfer = nullptr;
        lock.unlock();
        const bool result = transfer();
        transfer = nullptr;  // what it held (a handle, a buffer) goes here, not under the lock
        lock.lock();
        shared->result = result;
        shared->busy = false;
        shared->finished.notify_all();
    }
}
