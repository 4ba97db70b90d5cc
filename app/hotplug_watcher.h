#pragma once

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

#include "hid/udev_monitor.h"
#include "shell/shell.h"

class QSocketNotifier;

// Watches the udev monitor on the event loop and folds each burst of HID events (one plug
// brings several) into a single device-change notice.
class HotplugWatcher final : public QObject {
    Q_OBJECT
public:
    // `settle_ms`: how long the events must pause before the notice goes out.
    HotplugWatcher(std::unique_ptr<UdevMonitor> monitor, std::function<void()> notice,
                   int settle_ms = static_cast<int>(Shell::kDeviceSettle.count()), QObject* parent = nullptr);
    ~HotplugWatcher() override;

private:
    void OnReadable();

    std::unique_ptr<UdevMonitor> monitor_;
    std::function<void()> notice_;
    QSocketNotifier* notifier_ = nullptr;
    QTimer settle_;
};
