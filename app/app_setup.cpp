#include "app/app_setup.h"

#include <QFile>
#include <QFontDatabase>
#include <QStringList>

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

void PrepareApplication()
{
    // The controls have fixed pixel geometry; scaling would blur them and clip the texts.
    if (!qEnvironmentVariableIsSet("QT_ENABLE_HIGHDPI_SCALING"))
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
#ifdef Q_OS_LINUX
    // The kernel may let each timed wake-up run late by the thread's timer slack, 50 us by
    // default; an update waits some 2200 times (2 ms ticks, the meter's pauses), so that adds
    // up to 2 % of its time. Set before any thread starts, so all of them inherit it.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

void LoadWindowFonts()
{
    // fontconfig does not scan Wine's folder, and its substitutes are wider than the
    // originals, so fixed-width controls would clip their texts.
    // Wine's Tahoma Bold is left out on purpose: it draws the regular strokes, so bold texts
    // looked regular. Without it the regular face is emboldened, which keeps its widths.
    struct FontFile {
        const char* family;
        const char* path;
    };
    static const FontFile kFiles[] = {
        {"Tahoma", "/usr/share/wine/fonts/tahoma.ttf"},
        {"MS Sans Serif", "/usr/share/wine/fonts/ms_sans_serif.ttf"},
    };
    const QStringList installed = QFontDatabase::families();
    for (const FontFile& file : kFiles) {
        if (installed.contains(QString::fromLatin1(file.family), Qt::CaseInsensitive)) continue;
        if (!QFile::exists(QString::fromLatin1(file.path))) continue;  // a missing file is no error
        QFontDatabase::addApplicationFont(QString::fromLatin1(file.path));
    }
}
