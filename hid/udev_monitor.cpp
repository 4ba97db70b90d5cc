#include "hid/udev_monitor.h"

#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

// Present only where udevd runs; elsewhere (containers, CI) only the kernel source delivers.
constexpr const char* kUdevdControl = "/run/udev/control";
// A storm of events must not hold the UI thread; what is left keeps the descriptor readable.
constexpr int kMaxEventsPerDrain = 256;

class LibudevMonitor final : public UdevMonitor {
public:
    LibudevMonitor(udev* context, udev_monitor* monitor, const char* subsystem)
        : udev_(context), monitor_(monitor), subsystem_(subsystem)
    {
    }
    ~LibudevMonitor() override
    {
        udev_monitor_unref(monitor_);
        udev_unref(udev_);
    }
    LibudevMonitor(const LibudevMonitor&) = delete;
    LibudevMonitor& operator=(const LibudevMonitor&) = delete;

    int Descriptor() const override { return udev_monitor_get_fd(monitor_); }

    bool DrainEvents() override
    {
        bool concerned = false;
        for (int i = 0; i < kMaxEventsPerDrain && Pending(); ++i) {
            errno = 0;
            udev_device* device = udev_monitor_receive_device(monitor_);
            if (device == nullptr) {
                // The kernel source also wakes for events its filter then drops (NULL here);
                // a full socket buffer means events were lost, one of them may be ours.
                if (errno == ENOBUFS) concerned = true;
                continue;
            }
            const char* subsystem = udev_device_get_subsystem(device);
            if (subsystem != nullptr && subsystem_ == subsystem) concerned = true;
            udev_device_unref(device);
        }
        return concerned;
    }

private:
    bool Pending() const
    {
        pollfd entry{Descriptor(), POLLIN, 0};
        return poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN) != 0;
    }

    udev* udev_;
    udev_monitor* monitor_;
    std::string subsystem_;
};

}  // namespace

std::unique_ptr<UdevMonitor> UdevMonitor::Create(const char* subsystem)
{
    udev* context = udev_new();
    if (context == nullptr) return nullptr;
    // The udev source delivers after the rules ran, so the node already has its permissions.
    const char* source = access(kUdevdControl, F_OK) == 0 ? "udev" : "kernel";
    udev_monitor* monitor = udev_monitor_new_from_netlink(context, source);
    const bool ready = monitor != nullptr &&
                       udev_monitor_filter_add_match_subsystem_devtype(monitor, subsystem, nullptr) >= 0 &&
                       udev_monitor_enable_receiving(monitor) >= 0;
    const int fd = ready ? udev_monitor_get_fd(monitor) : -1;
    const int flags = fd >= 0 ? fcntl(fd, F_GETFL) : -1;
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        if (monitor != nullptr) udev_monitor_unref(monitor);
        udev_unref(context);
        return nullptr;
    }
    return std::make_unique<LibudevMonitor>(context, monitor, subsystem);
}
