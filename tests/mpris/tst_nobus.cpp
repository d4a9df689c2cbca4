// SPDX-License-Identifier: GPL-3.0-or-later
// A machine without a session bus: the program must start, play and stay
// silent about the missing desktop controls. The bus address points at a
// socket that does not exist (set by the test's environment, so that nothing
// of Qt reaches a real bus first).

#include "DesktopIntegration.h"
#include "UiTestSupport.h"
#include "Unit1.h"

#include <QListWidget>
#include <QPlainTextEdit>
#include <QSlider>
#include <QtTest>

namespace {

QStringList said;

void remember(QtMsgType, const QMessageLogContext &, const QString &message)
{
    said.append(message);
}

} // namespace

class tst_NoBus : public QObject
{
    Q_OBJECT

private slots:
    void theWindowPlaysWithoutDesktopControls();
};

void tst_NoBus::theWindowPlaysWithoutDesktopControls()
{
    QVERIFY(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").startsWith(QStringLiteral("unix:")));

    const QtMessageHandler previous = qInstallMessageHandler(remember);
    FormFixture fixture;
    TForm1 &form = *fixture.form;
    FakePlayer *player = fixture.player;
    form.show();
    bool published = true;
    {
        DesktopIntegration desktop(&form);
        player->changeStatus(QStringLiteral("Lecture: Radio en direct"));
        published = desktop.published();
        QTest::qWait(100);
    }
    qInstallMessageHandler(previous);

    QVERIFY(!published);
    QVERIFY2(said.isEmpty(), qPrintable(said.join(QLatin1Char('\n'))));
    // The start-up station plays at volume 50, as on any other machine.
    QVERIFY(player);
    QCOMPARE(player->urls.size(), 1);
    QCOMPARE(player->fakeSettings.volume(), 50);
    const FormInsides insides(form);
    QCOMPARE(insides.TrackVolume->value(), 50);
    QVERIFY(insides.ListBox1->count() > 0);
    QVERIFY(insides.Memo1->toPlainText().startsWith(QStringLiteral("Radio en direct")));
    form.Button1Click();
    QCOMPARE(player->urls.size(), 2);
}

QTEST_MAIN(tst_NoBus)
#include "tst_nobus.moc"
