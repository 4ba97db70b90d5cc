#include <QApplication>

#include <memory>

#include "app/app_setup.h"
#include "app/hotplug_watcher.h"
#include "app/tm_form.h"
#include "hid/hidapi_backend.h"
#include "hid/udev_monitor.h"

int main(int argc, char** argv)
{
    PrepareApplication();
    QApplication application(argc, argv);
    LoadWindowFonts();

    HidapiBackend backend;
    TMForm form(backend);

    // Without a monitor the program sees only the devices present at start-up.
    std::unique_ptr<HotplugWatcher> watcher;
    if (std::unique_ptr<UdevMonitor> monitor = UdevMonitor::Create())
        watcher = std::make_unique<HotplugWatcher>(std::move(monitor), [&form] { form.DeviceChangeNotice(); });

    form.show();
    return application.exec();
}
