#include "MediaPlayer.h"
#include "Unit1.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <clocale>

#if __has_include("MpvPlayer.h")
#include "MpvPlayer.h"
#define TAVILOR_HAVE_MPV 1
#endif

namespace {

MediaPlayer *makePlayer(QObject *owner)
{
#ifdef TAVILOR_HAVE_MPV
    return new MpvPlayer(owner);
#else
    Q_UNUSED(owner)
    throw PlayerError(QStringLiteral("Aucun lecteur multimédia n'est disponible"));
#endif
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // QApplication has just set the C locale from the environment; libmpv
    // refuses to start unless numbers are read and written the C way.
    std::setlocale(LC_NUMERIC, "C");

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
    Form1.show();
    return QApplication::exec();
}
