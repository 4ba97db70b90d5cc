/*
 * Answers a command-line flag and ends, or opens the window and runs the event loop, whose result
 * is the exit code. The image set and the HID backend are chosen first, because the form is built
 * from both; the hot-plug watcher comes last, because its notice calls the form. Locals are
 * destroyed in reverse, so the watcher goes before the form, and the form before the backend it
 * holds by reference.
 */
#include <QApplication>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <memory>

#include "app/app_setup.h"
#include "app/command_line.h"
#include "app/hotplug_watcher.h"
#include "app/tm_form.h"
#include "hid/hidapi_backend.h"
#include "hid/udev_monitor.h"
#include "images/stored_images.h"
#include "trace/record_request.h"

namespace {

#define LM_HELP_DETAILS                                                                         \
    "Opens one window that shows the plugged-in meter, its firmware version and options, and\n" \
    "updates the firmware with the image set in ~/.local/share/lm-updater/images when one is\n" \
    "there and passes its checks, else with the one built in. Before every update the\n"       \
    "meter's settings memory is saved to ~/Documents/lm12_01/. The meter's hidraw node must be\n" \
    "open to the user: the udev rule 60-lm-updater.rules does that. See lm-updater(1).\n"

constexpr const char* kSummary = "Updates the firmware of Divoda ЛМ-10 and ЛМ-11 tweezers meters over USB HID.";
constexpr CommandLineInfo kCommandLine{"lm-updater", kSummary, LM_HELP_DETAILS};
// A user reads first that the built-in images cannot update a real meter, and what can.
constexpr CommandLineInfo kStandInCommandLine{
    "lm-updater", kSummary,
    "This build carries stand-in images, not the meters' firmware, and never writes them into\n"
    "a real meter: a real meter is updated only from an owner's image set (see below). The\n"
    "status, the options, the backup and the restore (lm-updater-cli) work on a real meter;\n"
    "lm-updater-demo runs a whole update on a virtual one.\n\n" LM_HELP_DETAILS};

}  // namespace

int main(int argc, char** argv)
{
    // Presence decides, not the value: --version yields 0 and still ends here, an unknown flag
    // yields 2, and no argument yields nothing, so start-up goes on.
    if (const std::optional<int> exit_code = HandleCommandLine(
            argc, argv, StoredImagesAreStandIn() ? kStandInCommandLine : kCommandLine, std::cout, std::cerr))
        return *exit_code;

    PrepareApplication();
    QApplication application(argc, argv);
    LoadWindowFonts();

    // A set of the user's in the data folder, checked whole; otherwise the built-in one.
    const auto environment = [](const char* name) -> std::optional<std::string> {
        // A variable set to an empty text still counts as set; only a null pointer, from which no
        // string may be built, becomes nullopt.
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    const ImageSetChoice images = ChooseImageSet(std::nullopt, UserImageFolders(kThisSystem, environment, {}));

    // LM_RECORD: a trace of the run's reports for a fault report.
    std::error_code trace_error;
    const std::optional<RecordRequest> record = RecordRequestFromEnvironment(environment);
    const std::unique_ptr<HidBackend> backend =
        RecordIfAsked(std::make_unique<HidapiBackend>(), record, SharedSystemClock(), "lm-updater", trace_error);
    // A trace that cannot be written is reported, and the window opens all the same.
    if (trace_error)
        std::cerr << "lm-updater: cannot write the trace " << record->file.string() << ": " << trace_error.message() << '\n';
    TMForm form(*backend, images);

    // Without a monitor the program sees only the devices present at start-up.
    std::unique_ptr<HotplugWatcher> watcher;
    if (std::unique_ptr<UdevMonitor> monitor = UdevMonitor::Create())
        watcher = std::make_unique<HotplugWatcher>(std::move(monitor), [&form] { form.DeviceChangeNotice(); });

    form.show();
    return application.exec();
}
