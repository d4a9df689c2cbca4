// The main window as the program shows it, over a scripted player that plays
// at once, for the accessibility check: run under an X server with the
// accessibility bridge on, until the check ends it.

#include "DesktopIntegration.h"
#include "ScriptedPlayer.h"
#include "Unit1.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tavilor"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tavilor"));
    TForm1 form([](QObject *owner) { return new ScriptedPlayer(owner); });
    form.show();
    DesktopIntegration desktop(&form);
    return QApplication::exec();
}
