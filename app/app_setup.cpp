#include "app/app_setup.h"

#include <QFile>
#include <QFontDatabase>
#include <QStringList>

void PrepareApplication()
{
    // The controls have fixed pixel geometry; scaling would blur them and clip the texts.
    if (!qEnvironmentVariableIsSet("QT_ENABLE_HIGHDPI_SCALING"))
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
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
