// Placeholder until the libudev monitor lands.
#include "device/udev_monitor.h"

std::unique_ptr<UdevMonitor> UdevMonitor::Create() { return nullptr; }
