#include <QApplication>

#include "app/app_setup.h"
#include "demo/demo_session.h"

int main(int argc, char** argv)
{
    PrepareApplication();
    QApplication application(argc, argv);
    LoadWindowFonts();

    DemoSession demo;
    demo.Show();
    return application.exec();
}
