#include "app/hotplug_watcher.h"

#include <QSocketNotifier>

#include <exception>

HotplugWatcher::HotplugWatcher(std::unique_ptr<UdevMonitor> monitor, std::function<void()> notice,
                               int settle_ms, QObject* parent)
    : QObject(parent), monitor_(std::move(monitor)), notice_(std::move(notice))
{
    settle_.setSingleShot(true);
    settle_.setInterval(settle_ms);
    connect(&settle_, &QTimer::timeout, this, [this] {
        if (notice_) notice_();
    });
    notifier_ = new QSocketNotifier(monitor_->Descriptor(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &HotplugWatcher::OnReadable);
}

HotplugWatcher::~HotplugWatcher() = default;

void HotplugWatcher::OnReadable()
{
    try {
        // Every event must be read, or the descriptor stays readable and wakes us again.
        if (monitor_->DrainEvents()) settle_.start();  // restarts: the burst has not settled yet
    } catch (...) {
        // A broken monitor only costs hot-plug; the program goes on.
        notifier_->setEnabled(false);
    }
}
