// SPDX-License-Identifier: GPL-3.0-or-later
// The main window as the program shows it, over a fake player that plays at
// once, for the accessibility check: run under an X server with the
// accessibility bridge on, until the check ends it.

#include "DesktopIntegration.h"
#include "UiTestSupport.h"
#include "Unit1.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tavilor"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tavilor"));
    FormFixture fixture([](FakePlayer *player) {
        player->media = std::make_unique<FakeMedia>();
        player->media->title = QStringLiteral("Titre d'essai");
    });
    DesktopIntegration desktop(fixture.form.get());
    fixture.form->show();
    // The start-up station "plays" once the event loop runs.
    QTimer::singleShot(0, fixture.player, [&fixture] {
        fixture.player->changeStatus(QStringLiteral("Lecture: Radio en direct"));
    });
    return QApplication::exec();
}
