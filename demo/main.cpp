/*
 * Runs the demo: command line first, then application set-up, the session and the event loop.
 */
#include <QApplication>

#include <iostream>

#include "app/app_setup.h"
#include "app/command_line.h"
#include "demo/demo_session.h"

namespace {

constexpr CommandLineInfo kCommandLine{
    "lm-updater-demo",
    "The LM updater's window on a virtual meter, with a panel that plays the meter and the cable.",
    "Needs no meter and no udev rule: everything runs in the process. The window behaves as\n"
    "lm-updater does, so an update writes a backup into ~/Documents/lm12_01/ too.\n"
    "See lm-updater-demo(1).\n",
};

}  // namespace

int main(int argc, char** argv)
{
    // A value here means the run is already settled, so the process ends before a QApplication is
    // created.
    if (const std::optional<int> exit_code = HandleCommandLine(argc, argv, kCommandLine, std::cout, std::cerr))
        return *exit_code;

    PrepareApplication();
    QApplication application(argc, argv);
    LoadWindowFonts();

    // Declared after `application`, so the session's widgets are destroyed before it.
    DemoSession demo;
    demo.Show();
    return application.exec();
}
