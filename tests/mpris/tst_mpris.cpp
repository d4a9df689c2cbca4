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
    void stepsWhileStoppedOnlyChoose_data();
    void stepsWhileStoppedOnlyChoose();
    void playOpensOnlyWhatDoesNotPlay_data();
    void playOpensOnlyWhatDoesNotPlay();
    void canGoNextFollowsTheIsland();
    void pauseKeepsWhatPlays();

private:
    // Plays station index of ile the way the user picks it in the window.
    void pick(const QString &ile, int index);
    FormInsides ui() const { return FormInsides(*m_form); }

    std::unique_ptr<PrivateBus> m_bus;
    std::unique_ptr<FormFixture> m_fixture;
    TForm1 *m_form = nullptr;
    FakePlayer *m_player = nullptr;
    std::unique_ptr<DesktopIntegration> m_desktop;
    PropertiesListener m_listener;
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
    QVERIFY(m_listener.listen(m_bus->address()));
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
}

void tst_Mpris::nextAndPreviousAreTheWindowsButtons()
{
    QFETCH(QString, ile);
    QFETCH(int, from);
    QFETCH(QString, command);
    QFETCH(int, to);
    pick(ile, from);
    m_player->changeStatus(QStringLiteral("Lecture: Radio en direct"));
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
        {"En pause — Play pour reprendre", MediaPlayer::Paused, "Paused"},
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

void tst_Mpris::stepsWhileStoppedOnlyChoose_data()
{
    QTest::addColumn<QString>("ile");
    QTest::addColumn<int>("from");
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("to");
    QTest::addColumn<MediaPlayer::State>("state");
    QTest::newRow("next after a stop") << "Madagascar" << 2 << "next" << 3 << MediaPlayer::Stopped;
    QTest::newRow("previous before the first")
        << "La Réunion" << 0 << "previous" << 6 << MediaPlayer::Stopped;
    QTest::newRow("next past the last, given up")
        << "La Réunion" << 6 << "next" << 0 << MediaPlayer::Failed;
    QTest::newRow("next while paused") << "Madagascar" << 1 << "next" << 2 << MediaPlayer::Paused;
    QTest::newRow("previous while paused")
        << "Mayotte" << 0 << "previous" << 1 << MediaPlayer::Paused;
}

void tst_Mpris::stepsWhileStoppedOnlyChoose()
{
    QFETCH(QString, ile);
    QFETCH(int, from);
    QFETCH(QString, command);
    QFETCH(int, to);
    QFETCH(MediaPlayer::State, state);
    pick(ile, from);
    const QString status
        = state == MediaPlayer::Paused ? QStringLiteral("Paused") : QStringLiteral("Stopped");
    m_player->changeStatus(QStringLiteral("Arrêté"), state);
    const QString before
        = playerctl({QStringLiteral("metadata"), QStringLiteral("mpris:trackid")}).out;
    const qsizetype opened = m_player->urls.size();
    QTest::qWait(50);
    m_listener.heard.clear();

    QVERIFY(playerctl({command}).exitCode == 0);
    (void)QTest::qWaitFor(
        [&] {
            return playerctl({QStringLiteral("metadata"), QStringLiteral("xesam:url")}).out
                == urlOf(ile, to);
        },
        5000);
    // Announced as another station would be, with no change of status.
    (void)QTest::qWaitFor(
        [&] { return !m_listener.valuesOf(QStringLiteral("Metadata")).isEmpty(); }, 5000);
    QTest::qWait(50);
    const QList<QVariant> told = m_listener.valuesOf(QStringLiteral("Metadata"));
    QCOMPARE(told.size(), 1);
    QCOMPARE(metadataOf(told.first()).value(QStringLiteral("xesam:url")).toString(),
             urlOf(ile, to));
    QVERIFY(m_listener.valuesOf(QStringLiteral("PlaybackStatus")).isEmpty());
    // The desktop names the chosen station, which sent no title yet; nothing
    // was opened and the radio stays stopped, the list as it was.
    QCOMPARE(playerctl({QStringLiteral("metadata"), QStringLiteral("xesam:url")}).out,
             urlOf(ile, to));
    QCOMPARE(playerctl({QStringLiteral("metadata"), QStringLiteral("artist")}).out,
             labelsOf(ile).at(to));
    QCOMPARE(playerctl({QStringLiteral("metadata"), QStringLiteral("album")}).out, ile);
    QVERIFY(playerctl({QStringLiteral("metadata"), QStringLiteral("title")}).out.isEmpty());
    QVERIFY(playerctl({QStringLiteral("metadata"), QStringLiteral("mpris:trackid")}).out != before);
    QCOMPARE(playerProperty(QStringLiteral("Position")), QStringLiteral("int64 0"));
    QCOMPARE(playerctl({QStringLiteral("status")}).out, status);
    QCOMPARE(m_player->urls.size(), opened);
    QCOMPARE(m_player->resumes, 0);
    QCOMPARE(ui().ListBox1->currentRow(), from);

    // Play opens the chosen station.
    QVERIFY(playerctl({QStringLiteral("play")}).exitCode == 0);
    (void)QTest::qWaitFor([&] { return m_player->urls.size() == opened + 1; }, 5000);
    QCOMPARE(m_player->urls.size(), opened + 1);
    QCOMPARE(m_player->URL(), urlOf(ile, to));
    // The catalogue moved as the button would have moved it.
    m_player->changeStatus(QStringLiteral("Lecture: Radio en direct"));
    m_form->Button1Click();
    QCOMPARE(m_player->URL(), urlOf(ile, to + 1));
}

void tst_Mpris::playOpensOnlyWhatDoesNotPlay_data()
{
    QTest::addColumn<MediaPlayer::State>("state");
    QTest::addColumn<bool>("reopens");
    QTest::newRow("playing") << MediaPlayer::Playing << false;
    QTest::newRow("connecting") << MediaPlayer::Connecting << false;
    QTest::newRow("buffering") << MediaPlayer::Buffering << false;
    QTest::newRow("waiting to reconnect") << MediaPlayer::Reconnecting << true;
    QTest::newRow("given up") << MediaPlayer::Failed << true;
    QTest::newRow("stopped") << MediaPlayer::Stopped << true;
}

void tst_Mpris::playOpensOnlyWhatDoesNotPlay()
{
    QFETCH(MediaPlayer::State, state);
    QFETCH(bool, reopens);
    pick(QStringLiteral("Mayotte"), 1);
    m_player->changeStatus(state == MediaPlayer::Playing
                               ? QStringLiteral("Lecture: Radio en direct")
                               : QStringLiteral("Un état"),
                           state);
    // Whatever that told the bus is heard before Play.
    QVERIFY(playerctl({QStringLiteral("status")}).finished);
    QTest::qWait(50);
    m_listener.heard.clear();
    const qsizetype opened = m_player->urls.size();

    QVERIFY(playerctl({QStringLiteral("play")}).exitCode == 0);
    // Play's work is queued before this read is answered.
    QVERIFY(playerctl({QStringLiteral("status")}).finished);
    QTest::qWait(100);
    QCOMPARE(m_player->urls.size(), opened + (reopens ? 1 : 0));
    QCOMPARE(m_player->URL(), urlOf(QStringLiteral("Mayotte"), 1));
    if (!reopens)
        QCOMPARE(m_listener.heard.size(), 0);
}

void tst_Mpris::canGoNextFollowsTheIsland()
{
    const auto canGo = []() -> QString {
        return playerProperty(QStringLiteral("CanGoNext")) + QLatin1Char(' ')
            + playerProperty(QStringLiteral("CanGoPrevious"));
    };
    pick(QStringLiteral("La Réunion"), 1);
    m_player->changeStatus(QStringLiteral("Lecture: Radio en direct"));
    QCOMPARE(canGo(), QStringLiteral("boolean true boolean true"));
    m_listener.heard.clear();

    // Ile Maurice's one station playing: no step leads anywhere, and the
    // desktop is told.
    pick(QStringLiteral("Ile Maurice"), 0);
    m_player->changeStatus(QStringLiteral("Lecture: Radio en direct"));
    QCOMPARE(canGo(), QStringLiteral("boolean false boolean false"));
    (void)QTest::qWaitFor(
        [&] { return !m_listener.valuesOf(QStringLiteral("CanGoNext")).isEmpty(); }, 5000);
    QCOMPARE(m_listener.valuesOf(QStringLiteral("CanGoNext")), QList<QVariant>{false});
    QCOMPARE(m_listener.valuesOf(QStringLiteral("CanGoPrevious")), QList<QVariant>{false});
    // playerctl refuses such a step by itself; a client that calls it all
    // the same changes nothing.
    const qsizetype opened = m_player->urls.size();
    QVERIFY(playerctl({QStringLiteral("next")}).exitCode != 0);
    QVERIFY(callPlayer(QStringLiteral("Next")).exitCode == 0);
    QVERIFY(callPlayer(QStringLiteral("Previous")).exitCode == 0);
    QVERIFY(playerctl({QStringLiteral("status")}).finished);
    QTest::qWait(100);
    QCOMPARE(m_player->urls.size(), opened);

    // The chooser on another island while Ile Maurice plays: ">>" would play
    // a station of it, so the steps lead somewhere again.
    m_listener.heard.clear();
    {
        const QSignalBlocker quiet(ui().ComboBox1);
        ui().ComboBox1->setCurrentIndex(ui().ComboBox1->findText(QStringLiteral("Mayotte")));
    }
    m_form->ComboBox1Change();
    (void)QTest::qWaitFor(
        [&] { return !m_listener.valuesOf(QStringLiteral("CanGoNext")).isEmpty(); }, 5000);
    QCOMPARE(m_listener.valuesOf(QStringLiteral("CanGoNext")), QList<QVariant>{true});
    QCOMPARE(canGo(), QStringLiteral("boolean true boolean true"));
    QVERIFY(playerctl({QStringLiteral("next")}).exitCode == 0);
    (void)QTest::qWaitFor([&] { return m_player->urls.size() == opened + 1; }, 5000);
    QCOMPARE(m_player->URL(), urlOf(QStringLiteral("Mayotte"), 1));
}

// Pause, PlayPause and Rate 0.0 pause the player, and Play plays on what is
// paused: nothing is opened again. A resume that skipped to live is a seek.
void tst_Mpris::pauseKeepsWhatPlays()
{
    pick(QStringLiteral("La Réunion"), 2);
    const QString rate0 = QStringLiteral("rate 0");
    const struct
    {
        QString command;
        MediaPlayer::State state;
        int pauses;
        int resumes;
    } cases[] = {
        {QStringLiteral("pause"), MediaPlayer::Playing, 1, 0},
        {QStringLiteral("play-pause"), MediaPlayer::Playing, 1, 0},
        {rate0, MediaPlayer::Playing, 1, 0},
        {QStringLiteral("pause"), MediaPlayer::Stopped, 1, 0},
        {QStringLiteral("play"), MediaPlayer::Paused, 0, 1},
        {QStringLiteral("play-pause"), MediaPlayer::Paused, 0, 1},
    };
    for (const auto &c : cases) {
        m_player->changeStatus(c.state == MediaPlayer::Playing
                                   ? QStringLiteral("Lecture: Radio en direct")
                                   : QStringLiteral("Un état"),
                               c.state);
        const int pauses = m_player->pauses;
        const int resumes = m_player->resumes;
        const qsizetype opened = m_player->urls.size();
        const ClientRun run = c.command == rate0
            ? dbusSend({QStringLiteral("org.freedesktop.DBus.Properties.Set"),
                        QStringLiteral("string:org.mpris.MediaPlayer2.Player"),
                        QStringLiteral("string:Rate"), QStringLiteral("variant:double:0")})
            : playerctl({c.command});
        QVERIFY2(run.exitCode == 0, qPrintable(c.command));
        // The work is queued before this read is answered.
        QVERIFY(playerctl({QStringLiteral("status")}).finished);
        QTest::qWait(50);
        QCOMPARE(m_player->pauses - pauses, c.pauses);
        QCOMPARE(m_player->resumes - resumes, c.resumes);
        QCOMPARE(m_player->urls.size(), opened);
    }

    m_listener.seeked.clear();
    emit m_player->resumedAtLive();
    QVERIFY(QTest::qWaitFor([&] { return !m_listener.seeked.isEmpty(); }, 5000));
    QCOMPARE(m_listener.seeked.size(), 1);
}

QTEST_MAIN(tst_Mpris)
#include "tst_mpris.moc"
