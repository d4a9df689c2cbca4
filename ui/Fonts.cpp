// SPDX-License-Identifier: GPL-3.0-or-later
#include "Fonts.h"

#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QStringList>

#ifndef TAVILOR_WINE_FONT_DIR
// A build may define another folder, as a string literal because QStringLiteral needs one.
#define TAVILOR_WINE_FONT_DIR "/usr/share/wine/fonts"
#endif

void registerDesignFonts()
{
    static bool done = false;
    if (done)
        return;
    // Set before the work, so missing fonts are not looked for again.
    done = true;

    const QDir dir(QStringLiteral(TAVILOR_WINE_FONT_DIR));
    for (const QString &file : {QStringLiteral("tahoma.ttf"), QStringLiteral("tahomabd.ttf")}) {
        if (dir.exists(file))
            QFontDatabase::addApplicationFont(dir.filePath(file));
    }
    // Asked after the registration, so the substitute applies only when neither the system nor
    // these files supply Tahoma.
    if (!QFontDatabase::hasFamily(QStringLiteral("Tahoma")))
        QFont::insertSubstitution(QStringLiteral("Tahoma"), QStringLiteral("sans-serif"));
}
