// SPDX-License-Identifier: GPL-3.0-or-later
// The main window steered from the desktop: the window (offscreen) over a
// scripted player, published on a private session bus, driven and read with
// the real playerctl. What the user would see in the window is checked
// alongside what the desktop is told.

#include "DesktopIntegration.h"
#include "PrivateBus.h"
#include "URadio.h"
#include "UiTestSupport.h"
#include "Unit1.h"

#include <QComboBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QSlider>
#include <QTextBlock>
#include <QtTest>
#include <memory>

class tst_Mpris : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void nextAndPreviousAreTheWindowsButtons_data();
    void nextAndPreviousAreTheWindowsButtons();
    void volumeIsTheBar();
    void metadataIsWhatPlays();
    void statusFollowsThePlayer();

private:
    // Plays station index of ile the way the user picks it in the window.
    void pick(const QString &ile, int index);
    FormInsides ui() const { return FormInsides(*m_form); }

    std::unique_ptr<PrivateBus> m_bus;
    std::unique_ptr<FormFixture> m_fixture;
    TForm1 *m_form = nullptr;
    FakePlayer *m_player = nullptr;
    std::unique_ptr<DesktopIntegration> m_desktop;
};

void tst_Mpris::initTestCase()
{
    m_bus = std::make_unique<PrivateBus>();
    QVERIFY2(!m_bus->address().isEmpty(), "dbus-daemon did not start");
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus->address().toUtf8());

    m_fixture = std::make_unique<FormFixture>(
        [](FakePlayer *player) { player->media = std::make_unique<FakeMedia>(); });
    m_form = m_fixture->form.get();
    m_player = m_fixture->player;
    QVERIFY(m_player);
    m_form->show();
    m_desktop = std::make_unique<DesktopIntegration>(m_form);
    QVERIFY(m_desktop->published());
}

void tst_Mpris::cleanupTestCase()
{
    m_desktop.reset();
    m_fixture.reset();
    m_bus.reset();
}

void tst_Mpris::pick(const QString &ile, int index)
{
    {
        const QSignalBlocker quiet(ui().ComboBox1);
        ui().ComboBox1->setCurrentIndex(ui().ComboBox1->findText(ile));
    }
    m_form->ComboBox1Change();
    {
        const QSignalBlocker quiet(ui().ListBox1);
        ui().ListBox1->setCurrentRow(index);
    }
    m_form->ListBox1Click();
    QCOMPARE(m_player->URL(), urlOf(ile, index));
}

void tst_Mpris::nextAndPreviousAreTheWindowsButtons_data()
{
    QTest::addColumn<QString>("ile");
    QTest::addColumn<int>("from");
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("to");
    QTest::newRow("next within the list") << "Madagascar" << 2 << "next" << 3;
    QTest::newRow("next past the last") << "La Réunion" << 6 << "next" << 0;
    QTest::newRow("previous before the first") << "La Réunion" << 0 << "previous" << 6;
    QTest::newRow("previous within the list") << "Mayotte" << 1 << "previous" << 0;
    QTest::newRow("next with one station") << "Ile Maurice" << 0 << "next" << 0;
}

void tst_Mpris::nextAndPreviousAreTheWindowsButtons()
{
    QFETCH(QString, ile);
    QFETCH(int, from);
    QFETCH(QString, command);
    QFETCH(int, to);
    pick(ile, from);
    const qsizetype opened = m_player->urls.size();

    const ClientRun run = playerctl({command});
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    // qWaitFor, not QTRY_*: Qt 6.8's narrow their timeout to int in our code.
    (void)QTest::qWaitFor([&] { return m_player->urls.size() == opened + 1; }, 5000);
    QCOMPARE(m_player->urls.size(), opened + 1);
    QCOMPARE(m_player->URL(), urlOf(ile, to));
    // The window's buttons leave the list's highlight alone; so does this.
    QCOMPARE(ui().ListBox1->currentRow(), from);
    // And the window's next step goes on from where the desktop left it.
    m_form->Button1Click();
    QCOMPARE(m_player->URL(), urlOf(ile, to + 1));
}

void tst_Mpris::volumeIsTheBar()
{
    QVERIFY(playerctl({QStringLiteral("volume"), QStringLiteral("0.2")}).exitCode == 0);
    (void)QTest::qWaitFor([&] { return ui().TrackVolume->value() == 20; }, 5000);
    QCOMPARE(ui().TrackVolume->value(), 20);
    // The bar's own handler set the player's volume.
    QCOMPARE(m_player->fakeSettings.volume(), 20);

    ui().TrackVolume->setValue(73);
    QCOMPARE(playerctl({QStringLiteral("volume")}).out, QStringLiteral("0.730000"));

    // The arrow keys move the bar one step, and the desktop hears of it.
    ui().TrackVolume->setFocus();
    QTest::keyClick(ui().TrackVolume, Qt::Key_Right);
    QCOMPARE(ui().TrackVolume->value(), 74);
    QCOMPARE(playerctl({QStringLiteral("volume")}).out, QStringLiteral("0.740000"));
}

void tst_Mpris::metadataIsWhatPlays()
{
    pick(QStringLiteral("La Réunion"), 1);
    m_player->changeStatus(QStringLiteral("Lecture: Ocean 974"));
    // A stream's title is outside input: markup stays text, and a line break
    // or a control character becomes a space, as in the window's title line.
    m_player->media->title = QStringLiteral("Kaf <i>& séga</i>\r\nen\tdirect");
    m_form->Timer1Timer();

    compareMetadata(QStringLiteral("Kaf <i>& séga</i>  en direct"), QStringLiteral("Ocean 974"),
                    QStringLiteral("La Réunion"), urlOf(QStringLiteral("La Réunion"), 1));
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(ui().Memo1->document()->findBlockByNumber(FormInsides::ligneTitre()).text(),
             QStringLiteral("Kaf <i>& séga</i>  en direct"));

    // Choosing another island in the chooser changes the list, not what
    // plays: the desktop still names the station that is heard.
    {
        const QSignalBlocker quiet(ui().ComboBox1);
        ui().ComboBox1->setCurrentIndex(ui().ComboBox1->findText(QStringLiteral("Mayotte")));
    }
    m_form->ComboBox1Change();
    QCOMPARE(playerctl({QStringLiteral("metadata"), QStringLiteral("album")}).out,
             QStringLiteral("La Réunion"));
    QCOMPARE(playerctl({QStringLiteral("metadata"), QStringLiteral("artist")}).out,
             QStringLiteral("Ocean 974"));
}

void tst_Mpris::statusFollowsThePlayer()
{
    pick(QStringLiteral("Madagascar"), 0);
    const struct
    {
        const char *status;
        MediaPlayer::State state;
        const char *heard;
    } statuses[] = {
        {"Lecture: Radio en direct", MediaPlayer::Playing, "Playing"},
        {"Connexion au serveur...", MediaPlayer::Connecting, "Stopped"},
        {"Mise en mémoire tampon", MediaPlayer::Buffering, "Stopped"},
        {"Lecture: reprise", MediaPlayer::Playing, "Playing"},
        {"Flux interrompu, reconnexion (essai 2)…", MediaPlayer::Reconnecting, "Stopped"},
        {"Échec de la lecture", MediaPlayer::Failed, "Stopped"},
    };
    for (const auto &s : statuses) {
        m_player->changeStatus(QString::fromUtf8(s.status), s.state);
        QCOMPARE(playerctl({QStringLiteral("status")}).out, QLatin1String(s.heard));
    }

    // The media keys: stop silences, play opens the same station again.
    m_player->changeStatus(QStringLiteral("Lecture: Radio en direct"));
    const int stops = m_player->stops;
    QVERIFY(playerctl({QStringLiteral("stop")}).exitCode == 0);
    (void)QTest::qWaitFor([&] { return m_player->stops == stops + 1; }, 5000);
    QCOMPARE(m_player->stops, stops + 1);
    m_player->changeStatus(QStringLiteral("Arrêté"), MediaPlayer::Stopped);
    QCOMPARE(playerctl({QStringLiteral("status")}).out, QStringLiteral("Stopped"));

    const qsizetype opened = m_player->urls.size();
    QVERIFY(playerctl({QStringLiteral("play")}).exitCode == 0);
    (void)QTest::qWaitFor([&] { return m_player->urls.size() == opened + 1; }, 5000);
    QCOMPARE(m_player->urls.size(), opened + 1);
    QCOMPARE(m_player->urls.last(), urlOf(QStringLiteral("Madagascar"), 0));
    m_player->changeStatus(QStringLiteral("Lecture: Radio en direct"));
    QCOMPARE(playerctl({QStringLiteral("status")}).out, QStringLiteral("Playing"));
    // The window shows the same state the desktop was told.
    QVERIFY(ui().Memo1->toPlainText().startsWith(QStringLiteral("Radio en direct")));
}

QTEST_MAIN(tst_Mpris)
#include "tst_mpris.moc"
