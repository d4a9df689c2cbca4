// SPDX-License-Identifier: GPL-3.0-or-later
// The MPRIS service as desktop clients see it on the wire: a private session
// bus, the real playerctl and dbus-send, and a second connection listening to
// PropertiesChanged. The window behind it is a scripted PlayerControls here;
// the window's own binding is tested in tst_mpris.

#include "MprisService.h"
#include "PlayedTime.h"
#include "PlayerControls.h"
#include "PrivateBus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// Puts an MprisService on a private session bus in front of a scripted player, then checks what
// command-line clients read, what a listener hears, and what client calls do to the player. A case
// either writes the scripted fields and emits changed() itself, or sends a client command and
// looks at the fields afterwards. The bus, service, player and listener are built once and shared,
// so init() restores the main fields and empties the list of heard signals before a case starts
// counting. The played-time cases instead drive a PlayedTime object with a clock set by hand,
// without real waiting.
class ScriptedControls : public PlayerControls
{
    Q_OBJECT

public:
    int station = 0;
    int bar = 50;
    // Stopped has no flag of its own: isStopped() derives it from playing and paused both being
    // false.
    bool playing = true;
    bool paused = false;
    // Answers canStep() for both directions, so the two CanGo properties flip together. step()
    // does not consult it, so a call that got through would still move the station.
    bool stepping = true;
    QString nowTitle = QStringLiteral("Premier titre");
    // Counted over the whole run, as init() does not reset raised or quitted. raiseAndQuit()
    // expects exact counts, so another case that raises or quits would upset it.
    int raised = 0;
    int quitted = 0;

    void next() override { step(+1); }
    void previous() override { step(-1); }
    bool canStep(int) const override { return stepping; }
    int volume() const override { return bar; }
    void setVolume(int v) override
    {
        // Stored without clamping: the limits of 0 and 100 that the volume cases expect have to be
        // applied by the caller.
        bar = v;
        emit changed();
    }
    QString title() const override { return nowTitle; }
    QString stationLabel() const override { return QStringLiteral("Station %1").arg(station); }
    QString island() const override { return QStringLiteral("La Réunion"); }
    QString url() const override { return QStringLiteral("http://radio.example/%1").arg(station); }
    bool isPlaying() const override { return playing; }
    bool isStopped() const override { return !playing && !paused; }
    bool isPaused() const override { return paused; }
    void stop() override
    {
        playing = false;
        paused = false;
        emit changed();
    }
    void play() override
    {
        playing = true;
        paused = false;
        emit changed();
    }
    void pause() override
    {
        // Must be worked out before playing is cleared. Playing becomes paused, paused stays
        // paused, and stopped stays stopped because both flags are false.
        paused = paused || playing;
        playing = false;
        emit changed();
    }
    void raise() override { ++raised; }
    void quit() override { ++quitted; }

private:
    void step(int by)
    {
        // No wrap and no lower bound: previous() from station 0 gives -1, which transportMethods()
        // counts on.
        station += by;
        emit changed();
    }
};

} // namespace

class tst_MprisService : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the first two once around the whole run, and init() before each case and each
    // data row. A slot ending in _data supplies the rows for the slot it is named after.
    void initTestCase();
    void cleanupTestCase();
    void init();

    void rootInterface_data();
    void rootInterface();
    void raiseAndQuit();
    void playerctlReadsWhatPlays();
    void changesAreSignalledOnceAndOnlyWhenTheyHappen();
    void volumeWritesStopAtTheEnds_data();
    void volumeWritesStopAtTheEnds();
    void transportMethods();
    void stepsThatLeadNowhere();
    void positionIsTheTimePlayed();
    void playedTimeRuns_data();
    void playedTimeRuns();

private:
    // The count is a running total since init() cleared the list, not a number of further signals,
    // so a case asks for 1, then 2, then 3.
    bool hear(int count) { return m_listener.hear(count); }

    PrivateBus *m_bus = nullptr;
    ScriptedControls *m_controls = nullptr;
    MprisService *m_service = nullptr;
    PropertiesListener m_listener;
};

void tst_MprisService::initTestCase()
{
    m_bus = new PrivateBus;
    // A failed check returns from initTestCase() and Qt Test then skips the cases, so nothing runs
    // against a half-built setup.
    QVERIFY2(!m_bus->address().isEmpty(), "dbus-daemon did not start");
    // Before anything asks Qt for the session bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus->address().toUtf8());

    m_controls = new ScriptedControls;
    m_service = new MprisService(m_controls, QStringLiteral("tavilor"));
    QVERIFY(m_service->start());
    QCOMPARE(m_service->serviceName(), QStringLiteral("org.mpris.MediaPlayer2.tavilor"));

    QVERIFY(m_listener.listen(m_bus->address()));
}

void tst_MprisService::cleanupTestCase()
{
    // Reverse order of creation: the service was given m_controls, and the bus has to outlast its
    // users. The pointers start null, so deleting them is harmless if initTestCase() stopped
    // early.
    delete m_service;
    delete m_controls;
    delete m_bus;
}

void tst_MprisService::init()
{
    m_controls->station = 0;
    m_controls->bar = 50;
    m_controls->playing = true;
    m_controls->stepping = true;
    m_controls->nowTitle = QStringLiteral("Premier titre");
    // Sent once, after the fields are set, so the service compares against the complete starting
    // state and not a half-reset one.
    emit m_controls->changed();
    // Whatever that told the bus is heard before the case begins.
    QVERIFY(playerctl({QStringLiteral("status")}).finished);
    // The status call above is a round trip through the service; this wait then runs the event
    // loop so that signals already sent can reach the listener.
    QTest::qWait(50);
    // Clearing before the wait would let a late signal from the reset be counted as the case's
    // first.
    m_listener.heard.clear();
}

void tst_MprisService::rootInterface_data()
{
    QTest::addColumn<QString>("property");
    QTest::addColumn<QString>("reply");
    QTest::newRow("Identity") << "Identity"
                              << "variant       string \"Tavilor\"";
    QTest::newRow("DesktopEntry") << "DesktopEntry"
                                  << "variant       string \"tavilor\"";
    QTest::newRow("CanRaise") << "CanRaise"
                              << "variant       boolean true";
    QTest::newRow("CanQuit") << "CanQuit"
                             << "variant       boolean true";
    QTest::newRow("HasTrackList") << "HasTrackList"
                                  << "variant       boolean false";
    // dbus-send prints an empty array as a bracket, a line break, six spaces and the closing
    // bracket, so the text has to match that layout exactly.
    QTest::newRow("SupportedUriSchemes") << "SupportedUriSchemes"
                                         << "variant       array [\n      ]";
    QTest::newRow("SupportedMimeTypes") << "SupportedMimeTypes"
                                        << "variant       array [\n      ]";
}

void tst_MprisService::rootInterface()
{
    QFETCH(QString, property);
    QFETCH(QString, reply);
    const ClientRun run = dbusSend({QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                                    QStringLiteral("string:org.mpris.MediaPlayer2"),
                                    QStringLiteral("string:") + property});
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    // Only the end is compared, because the reply starts with a header whose sender and serial
    // vary between runs.
    QVERIFY2(run.out.endsWith(reply), qPrintable(run.out));
}

void tst_MprisService::raiseAndQuit()
{
    QVERIFY(dbusSend({QStringLiteral("org.mpris.MediaPlayer2.Raise")}).exitCode == 0);
    QCOMPARE(m_controls->raised, 1);
    // Checked between the two calls so that a Raise that also quit would show.
    QCOMPARE(m_controls->quitted, 0);
    QVERIFY(dbusSend({QStringLiteral("org.mpris.MediaPlayer2.Quit")}).exitCode == 0);
    QCOMPARE(m_controls->quitted, 1);
}

void tst_MprisService::playerctlReadsWhatPlays()
{
    m_controls->station = 3;
    // Accents and markup characters have to come through unchanged, neither escaped nor stripped.
    m_controls->nowTitle = QStringLiteral("Séga <b>& maloya</b>");
    emit m_controls->changed();

    compareMetadata(QStringLiteral("Séga <b>& maloya</b>"), QStringLiteral("Station 3"),
                    QStringLiteral("La Réunion"), QStringLiteral("http://radio.example/3"));
    // A failed check inside compareMetadata() returns from that helper alone, so the case has to
    // stop itself here.
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(playerctl({QStringLiteral("status")}).out, QStringLiteral("Playing"));
    // The bar's 50 of 100 is 0.5 on the bus, and playerctl prints six decimals.
    QCOMPARE(playerctl({QStringLiteral("volume")}).out, QStringLiteral("0.500000"));

    // One track id per station, a valid object path that changes with it.
    const QString first
        = playerctl({QStringLiteral("metadata"), QStringLiteral("mpris:trackid")}).out;
    m_controls->station = 4;
    emit m_controls->changed();
    const QString second
        = playerctl({QStringLiteral("metadata"), QStringLiteral("mpris:trackid")}).out;
    // playerctl prints an object path in single quotes, hence the leading quote. Paths under
    // /org/mpris are reserved by the MPRIS specification, so a track id may not use them.
    QVERIFY2(first.startsWith(QStringLiteral("'/"))
                 && !first.startsWith(QStringLiteral("'/org/mpris")),
             qPrintable(first));
    QVERIFY(first != second);
}

void tst_MprisService::changesAreSignalledOnceAndOnlyWhenTheyHappen()
{
    // The window reports "maybe changed" on every timer tick; none of these
    // may reach the bus. The real change after them is the first thing heard.
    for (int i = 0; i < 5; ++i)
        emit m_controls->changed();
    m_controls->nowTitle = QStringLiteral("Deuxième titre");
    emit m_controls->changed();
    QVERIFY(hear(1));
    QCOMPARE(m_listener.heard.first().interface, QStringLiteral("org.mpris.MediaPlayer2.Player"));
    // Comparing the full key list shows two things: the five empty reports sent nothing, and a new
    // title does not drag other properties along.
    QCOMPARE(m_listener.heard.first().changed.keys(), QStringList{QStringLiteral("Metadata")});
    const QVariantMap metadata
        = metadataOf(m_listener.heard.first().changed.value(QStringLiteral("Metadata")));
    QCOMPARE(metadata.value(QStringLiteral("xesam:title")).toString(),
             QStringLiteral("Deuxième titre"));
    // The id must travel as a D-Bus object path; a plain string with the same text would fail
    // here.
    QVERIFY(metadata.value(QStringLiteral("mpris:trackid")).canConvert<QDBusObjectPath>());

    // A write from a client comes back as one Volume change, and the bar took it.
    QVERIFY(playerctl({QStringLiteral("volume"), QStringLiteral("0.2")}).exitCode == 0);
    QVERIFY(hear(2));
    // 0.2 on the bus is 20 on the bar, and the signal carries 20 / 100 back.
    QCOMPARE(m_controls->bar, 20);
    QCOMPARE(m_listener.heard.at(1).changed.keys(), QStringList{QStringLiteral("Volume")});
    QCOMPARE(m_listener.heard.at(1).changed.value(QStringLiteral("Volume")).toDouble(), 0.2);

    // Writing what already stands changes nothing, so nothing is said;
    // the stop after it is the next thing heard.
    QVERIFY(playerctl({QStringLiteral("volume"), QStringLiteral("0.2")}).exitCode == 0);
    QVERIFY(playerctl({QStringLiteral("stop")}).exitCode == 0);
    QVERIFY(hear(3));
    QCOMPARE(m_listener.heard.at(2).changed.keys(), QStringList{QStringLiteral("PlaybackStatus")});
    QCOMPARE(m_listener.heard.at(2).changed.value(QStringLiteral("PlaybackStatus")).toString(),
             QStringLiteral("Stopped"));

    // Several things at once: one signal carrying them all.
    m_controls->playing = true;
    // The stop above left playing false, so setting it changes the status, while the new station
    // changes the label and address in the metadata. Both are set before the one changed().
    m_controls->station = 9;
    emit m_controls->changed();
    QVERIFY(hear(4));
    QStringList keys = m_listener.heard.at(3).changed.keys();
    keys.sort();
    QCOMPARE(keys, (QStringList{QStringLiteral("Metadata"), QStringLiteral("PlaybackStatus")}));
    // hear(4) is satisfied as soon as four signals are in, so this gives a stray fifth one time to
    // arrive before the count is checked.
    QTest::qWait(200);
    QCOMPARE(m_listener.heard.size(), 4);
}

void tst_MprisService::volumeWritesStopAtTheEnds_data()
{
    QTest::addColumn<QString>("written");
    QTest::addColumn<int>("bar");
    // 1.7 would be 170 on the bar and is held at 100; -0.4 would be -40 and is held at 0.
    QTest::newRow("beyond the top") << "1.7" << 100;
    QTest::newRow("below zero") << "-0.4" << 0;
    // 45.6 must round to 46; cutting off the fraction would give 45.
    QTest::newRow("rounded to the bar's steps") << "0.456" << 46;
}

void tst_MprisService::volumeWritesStopAtTheEnds()
{
    QFETCH(QString, written);
    QFETCH(int, bar);
    const ClientRun run
        = dbusSend({QStringLiteral("org.freedesktop.DBus.Properties.Set"),
                    QStringLiteral("string:org.mpris.MediaPlayer2.Player"),
                    QStringLiteral("string:Volume"), QStringLiteral("variant:double:") + written});
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    // There is no wait for a signal: the case relies on the bar being set by the time the client
    // has its reply.
    QCOMPARE(m_controls->bar, bar);
}

void tst_MprisService::transportMethods()
{
    // The status before and after: Playing, Paused or Stopped.
    const struct
    {
        // A playerctl command, or "rate" and a number, which is written as a property through
        // dbus-send instead.
        const char *command;
        QLatin1String before;
        QLatin1String after;
        int stationAfter;
    } cases[] = {
        {"next", "Playing"_L1, "Playing"_L1, 1},       {"previous", "Playing"_L1, "Playing"_L1, -1},
        {"stop", "Playing"_L1, "Stopped"_L1, 0},       {"stop", "Paused"_L1, "Stopped"_L1, 0},
        {"pause", "Playing"_L1, "Paused"_L1, 0},       {"pause", "Stopped"_L1, "Stopped"_L1, 0},
        {"play-pause", "Playing"_L1, "Paused"_L1, 0},  {"play-pause", "Paused"_L1, "Playing"_L1, 0},
        {"play-pause", "Stopped"_L1, "Playing"_L1, 0}, {"play", "Paused"_L1, "Playing"_L1, 0},
        {"play", "Stopped"_L1, "Playing"_L1, 0},       {"rate 0", "Playing"_L1, "Paused"_L1, 0},
        {"rate 1", "Playing"_L1, "Playing"_L1, 0},
    };
    for (const auto &c : cases) {
        // init() runs once for the whole table, so each entry sets its own starting state. For
        // Stopped, both comparisons below give false.
        m_controls->station = 0;
        m_controls->playing = c.before == "Playing"_L1;
        m_controls->paused = c.before == "Paused"_L1;
        // The service has to know the new state before the command arrives, since play-pause
        // depends on it.
        emit m_controls->changed();
        const QString command = QLatin1String(c.command);
        // For "rate 0", section() returns the part after the space, which gives
        // "variant:double:0".
        const ClientRun run = command.startsWith("rate"_L1)
            ? dbusSend({QStringLiteral("org.freedesktop.DBus.Properties.Set"),
                        QStringLiteral("string:org.mpris.MediaPlayer2.Player"),
                        QStringLiteral("string:Rate"),
                        QStringLiteral("variant:double:") + command.section(u' ', 1)})
            : playerctl({command});
        QVERIFY2(run.finished && run.exitCode == 0, c.command);
        // Also shows that commands other than next and previous leave the station at 0.
        QVERIFY2(m_controls->station == c.stationAfter, c.command);
        QCOMPARE(playerctl({QStringLiteral("status")}).out, QString(c.after));
    }
}

void tst_MprisService::stepsThatLeadNowhere()
{
    // An island of one station, that station playing: neither step leads
    // anywhere, and a client hears so once, of both at once.
    QCOMPARE(playerProperty(QStringLiteral("CanGoNext")), QStringLiteral("boolean true"));
    m_controls->stepping = false;
    emit m_controls->changed();
    QVERIFY(hear(1));
    const QVariantMap neither{{QStringLiteral("CanGoNext"), false},
                              {QStringLiteral("CanGoPrevious"), false}};
    // Compares the whole map: both properties in one signal, with nothing else in it.
    QCOMPARE(m_listener.heard.first().changed, neither);
    QCOMPARE(playerProperty(QStringLiteral("CanGoNext")), QStringLiteral("boolean false"));
    QCOMPARE(playerProperty(QStringLiteral("CanGoPrevious")), QStringLiteral("boolean false"));

    // A client that calls all the same changes nothing.
    for (const char *method : {"Next", "Previous"}) {
        const ClientRun run = callPlayer(QLatin1String(method));
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
        // The calls must succeed and still leave the station alone. As step() would move it
        // regardless, they have to be dropped before they reach the controls.
        QVERIFY2(m_controls->station == 0, method);
    }

    m_controls->stepping = true;
    emit m_controls->changed();
    QVERIFY(hear(2));
    const QVariantMap both{{QStringLiteral("CanGoNext"), true},
                           {QStringLiteral("CanGoPrevious"), true}};
    QCOMPARE(m_listener.heard.at(1).changed, both);
    QTest::qWait(100);
    // Two signals in total also means that the refused Next and Previous calls announced nothing.
    QCOMPARE(m_listener.heard.size(), 2);
}

void tst_MprisService::positionIsTheTimePlayed()
{
    // Strips the type name from a reply such as "int64 1234". Anything else gives -1, which fails
    // the checks below.
    const auto position = [] {
        const QString read = playerProperty(QStringLiteral("Position"));
        return read.startsWith(QLatin1String("int64 ")) ? read.mid(6).toLongLong() : -1;
    };
    // Another station starts at 0 and counts while it plays. It began between
    // the change and its signal; a read falls between its call and its answer.
    QElapsedTimer clock;
    // Started before the station changes, so the time on this clock at the answer is an upper
    // bound for the time played.
    clock.start();
    m_controls->station = 5;
    emit m_controls->changed();
    QVERIFY(hear(1));
    const qint64 heardAt = clock.elapsed();
    QTest::qWait(300);
    const qint64 askedAt = clock.elapsed();
    const qint64 played = position();
    const qint64 answeredAt = clock.elapsed();
    // Position is in microseconds and the clock in whole milliseconds, hence the factor and the 1
    // ms of slack. Heard at 5, asked at 305 and answered at 315, the value must lie between 299000
    // and 316000.
    QVERIFY2(played >= (askedAt - heardAt - 1) * 1000 && played <= (answeredAt + 1) * 1000,
             qPrintable(QString::number(played)));

    // Held while stopped, however long.
    m_controls->playing = false;
    emit m_controls->changed();
    QVERIFY(hear(2));
    const qint64 held = position();
    // Not equal: the count went on between the earlier read and the stop.
    QVERIFY(held >= played);
    QTest::qWait(200);
    QCOMPARE(position(), held);

    // Play after a stop starts the station over, from live.
    const qint64 playAt = clock.elapsed();
    QVERIFY(playerctl({QStringLiteral("play")}).exitCode == 0);
    QVERIFY(hear(3));
    const qint64 again = position();
    QVERIFY2(again >= 0 && again <= (clock.elapsed() - playAt + 1) * 1000,
             qPrintable(QString::number(again)));
    // held covers at least the 300 ms wait, so a count that had carried on from it could not be
    // smaller.
    QVERIFY(again < held);

    // A station chosen while stopped reads 0.
    m_controls->playing = false;
    emit m_controls->changed();
    QVERIFY(hear(4));
    m_controls->station = 6;
    emit m_controls->changed();
    QVERIFY(hear(5));
    QCOMPARE(position(), 0);

    // A client reads it when it likes: never announced.
    QVERIFY(m_listener.valuesOf(QStringLiteral("Position")).isEmpty());
}

void tst_MprisService::playedTimeRuns_data()
{
    // What the player does, in turn: "ms:state[station]", the state being P
    // (heard), W (on its way: connecting, or waiting to reconnect) or S
    // (stopped); the station 1 unless said; J: a resume at live after a
    // pause. The time played is read at the last step's time.
    QTest::addColumn<QString>("steps");
    QTest::addColumn<int>("playedMs");
    QTest::newRow("nothing before it plays") << "0:W 2000:W" << 0;
    QTest::newRow("runs while heard") << "0:W 500:P 2000:P" << 1500;
    // 1000 ms before the drop plus 500 from 4000 to 4500; the 3000 ms on its way do not count.
    QTest::newRow("a drop holds it, the stream back goes on") << "0:P 1000:W 4000:P 4500:P" << 1500;
    QTest::newRow("held while stopped") << "0:P 1000:S 9000:S" << 1000;
    // The stop discards the first 1000 ms once play begins again, leaving 2500 to 3000.
    QTest::newRow("a stop's play starts over") << "0:P 1000:S 2000:W 2500:P 3000:P" << 500;
    QTest::newRow("another station starts at 0") << "0:P 1000:W2 1200:P2 1500:P2" << 300;
    QTest::newRow("another station chosen while stopped") << "0:P 1000:S 1500:S2 3000:S2" << 0;
    QTest::newRow("and then played") << "0:P 1000:S 1500:S2 3500:W2 4000:P2 4300:P2" << 300;
    QTest::newRow("a pause's play goes on") << "0:P 1000:W 6000:W 6500:P 7000:P" << 1500;
    // 1000 ms heard, 5000 skipped from 1000 to the resume at 6000, and 500 heard from 6500. The
    // wait between 6000 and 6500 is not counted.
    QTest::newRow("a resume at live skips the pause") << "0:P 1000:W 6000:J 6500:P 7000:P" << 6500;
    // Nothing was missed while heard, so J must not add time that is already being counted.
    QTest::newRow("no skip while heard") << "0:P 1000:J 2000:P" << 2000;
}

void tst_MprisService::playedTimeRuns()
{
    QFETCH(QString, steps);
    QFETCH(int, playedMs);
    qint64 nowMs = 0;
    // The clock captures nowMs by reference, so assigning nowMs moves time for PlayedTime. It
    // returns microseconds.
    PlayedTime played([&nowMs] { return nowMs * 1000; });
    for (const QString &step : steps.split(QLatin1Char(' '))) {
        // Time moves before the step is reported, so that the step takes effect at its own moment.
        nowMs = step.section(QLatin1Char(':'), 0, 0).toLongLong();
        const QString what = step.section(QLatin1Char(':'), 1);
        // "W2" gives station 2; a bare "W" has nothing after the letter and falls back to 1.
        const QString station = what.size() > 1 ? what.mid(1) : QStringLiteral("1");
        if (what.at(0) == QLatin1Char('J')) {
            played.caughtUp();
            // J carries no state or station, so follow() is skipped and the previous state stands.
            continue;
        }
        // W passes false for both flags: neither heard nor stopped.
        played.follow(station, what.at(0) == QLatin1Char('P'), what.at(0) == QLatin1Char('S'));
    }
    // Widened before multiplying, so the product is computed in 64 bits.
    QCOMPARE(played.microseconds(), qint64(playedMs) * 1000);
}

// Needs an event loop for D-Bus but no display, so the variant without a GUI application is
// enough.
QTEST_GUILESS_MAIN(tst_MprisService)
#include "tst_mprisservice.moc"
