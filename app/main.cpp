// SPDX-License-Identifier: GPL-3.0-or-later
#include "DefaultPlayer.h"
#include "DesktopIntegration.h"
#include "Unit1.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace {

// How the desktop's mixer shows our sound: the icon of our desktop entry and
// the music role (policies such as ducking go by it). The sound libraries
// read these when the engine connects; set before any thread exists, since
// changing the environment later races every other thread reading it. A
// user who set either variable keeps it as it is.
void describeSoundStreams()
{
    if (!qEnvironmentVariableIsSet("PULSE_PROP"))
        qputenv("PULSE_PROP", "application.icon_name=tavilor media.role=music");
    if (!qEnvironmentVariableIsSet("PIPEWIRE_PROPS"))
        qputenv("PIPEWIRE_PROPS", "application.icon-name=tavilor media.role=Music");
}

} // namespace

int main(int argc, char *argv[])
{
    describeSoundStreams();
    QApplication app(argc, argv);
    // The sound engine starts on its own thread while the window is built.
    const PlayerFactory makePlayer = startDefaultPlayer();

    QApplication::setApplicationName(QStringLiteral("tavilor"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tavilor"));
    QApplication::setApplicationVersion(QStringLiteral(TAVILOR_VERSION));
    QApplication::setOrganizationDomain(QStringLiteral("tavilor.org"));
    QGuiApplication::setDesktopFileName(QStringLiteral("tavilor"));
    QIcon icon;
    for (const char *size : {"16", "32", "48", "256"})
        icon.addFile(QStringLiteral(":/icons/") + QLatin1String(size) + QStringLiteral(".png"));
    QApplication::setWindowIcon(icon);

    // Every text the user reads is French, Qt's own dialog buttons included.
    QTranslator qtFrench;
    if (qtFrench.load(QLocale(QLocale::French, QLocale::France), QStringLiteral("qtbase"),
                      QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtFrench);

    TForm1 Form1(makePlayer);
    // Media keys, the shell's media controls and screen readers; without a
    // session bus the window simply goes without the first two.
    DesktopIntegration desktop(&Form1);
    Form1.show();
    return QApplication::exec();
}
