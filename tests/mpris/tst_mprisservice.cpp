// SPDX-License-Identifier: GPL-3.0-or-later
// The MPRIS service as desktop clients see it on the wire: a private session
// bus, the real playerctl and dbus-send, and a second connection listening to
// PropertiesChanged. The window behind it is a scripted PlayerControls here;
// the window's own binding is tested in tst_mpris.

#include "MprisService.h"
#include "PlayerControls.h"
#include "PrivateBus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QSignalSpy>
#include <QtTest>

namespace {

// The tests write these fields directly, which emits nothing, so they must emit changed()
// themselves afterwards. The transport and volume calls that the service makes emit it on their
// own.
class ScriptedControls : public PlayerControls
{
    Q_OBJECT

public:
    // Feeds both the label and the URL: 3 gives "Station 3" and a URL ending in /3.
    int station = 0;
    int bar = 50;
    bool playing = true;
    QString nowTitle = QStringLiteral("Premier titre");
    int raised = 0;
    int quitted = 0;

    void next() override { step(+1); }
    void previous() override { step(-1); }
    int volume() const override { return bar; }
    void setVolume(int v) override
    {
        // Stored as given, with no clamping, so the volume cases see exactly the number the
        // service passed on.
        bar = v;
        emit changed();
    }
    QString title() const override { return nowTitle; }
    QString stationLabel() const override { return QStringLiteral("Station %1").arg(station); }
    QString island() const override { return QStringLiteral("La Réunion"); }
    QString url() const override { return QStringLiteral("http://radio.example/%1").arg(station); }
    bool isPlaying() const override { return playing; }
    void stop() override
    {
        playing = false;
        emit changed();
    }
    void play() override
    {
        playing = true;
        emit changed();
    }
    void raise() override { ++raised; }
    void quit() override { ++quitted; }

private:
    void step(int by)
    {
        // There is no wrapping: previous() from station 0 gives -1, which transportMethods()
        // expects.
        station += by;
        emit changed();
    }
};

// What a second client of the bus hears.
class Listener : public QObject
{
    Q_OBJECT

public:
    struct Heard
    {
        QString interface;
        QVariantMap changed;
        QStringList invalidated;
    };
    // Kept in order of arrival; the cases look signals up by position, counted from the clearing
    // in init().
    QList<Heard> heard;

public slots:
    void onChanged(const QString &interface, const QVariantMap &changed,
                   const QStringList &invalidated)
    {
        heard.append({interface, changed, invalidated});
    }
};

QVariantMap metadataOf(const QVariant &value)
{
    // A map nested inside a signal's arguments arrives as a QDBusArgument still to be unpacked, so
    // a plain toMap() would not give its entries.
    return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
}

} // namespace

// All cases share one bus, one service and one listener, set up once in initTestCase(). What keeps
// them apart is init(), which puts the controls back to known values and empties the listener.
class tst_MprisService : public QObject
{
    Q_OBJECT

private slots:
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

private:
    ClientRun dbusSend(const QStringList &args);
    // Waits until the listener has heard count signals, or a few seconds.
    bool hear(int count);

    PrivateBus *m_bus = nullptr;
    ScriptedControls *m_controls = nullptr;
    MprisService *m_service = nullptr;
    Listener m_listener;
};

void tst_MprisService::initTestCase()
{
    m_bus = new PrivateBus;
    QVERIFY2(!m_bus->address().isEmpty(), "dbus-daemon did not start");
    // Before anything asks Qt for the session bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus->address().toUtf8());

    m_controls = new ScriptedControls;
    m_service = new MprisService(m_controls, QStringLiteral("tavilor"));
    QVERIFY(m_service->start());
    QCOMPARE(m_service->serviceName(), QStringLiteral("org.mpris.MediaPlayer2.tavilor"));

    // A connection of its own, apart from the one sessionBus() shares, so the signals are received
    // as another client would get them. The empty service name below matches any sender.
    QDBusConnection listener
        = QDBusConnection::connectToBus(m_bus->address(), QStringLiteral("listener"));
    QVERIFY(listener.isConnected());
    QVERIFY(listener.connect(QString(), QStringLiteral("/org/mpris/MediaPlayer2"),
                             QStringLiteral("org.freedesktop.DBus.Properties"),
                             QStringLiteral("PropertiesChanged"), &m_listener,
                             SLOT(onChanged(QString, QVariantMap, QStringList))));
}

void tst_MprisService::cleanupTestCase()
{
    // The listener leaves while the daemon still runs. The service goes next, before the controls
    // it was built on, and the bus last.
    QDBusConnection::disconnectFromBus(QStringLiteral("listener"));
    delete m_service;
    delete m_controls;
    delete m_bus;
}

// Runs before every test function and every data row. The raised and quitted counters are not
// reset here.
void tst_MprisService::init()
{
    m_controls->station = 0;
    m_controls->bar = 50;
    m_controls->playing = true;
    m_controls->nowTitle = QStringLiteral("Premier titre");
    emit m_controls->changed();
    // Whatever that told the bus is heard before the case begins.
    QVERIFY(playerctl({QStringLiteral("status")}).finished);
    // Runs the event loop a little longer, so that signals still on their way to the listener
    // arrive before the list is cleared.
    QTest::qWait(50);
    m_listener.heard.clear();
}

// The first argument is the method, the rest are its typed parameters. With --print-reply the
// client waits for the answer, so its exit code tells whether the call succeeded.
ClientRun tst_MprisService::dbusSend(const QStringList &args)
{
    return runClient(QStringLiteral("dbus-send"),
                     QStringList{QStringLiteral("--session"), QStringLiteral("--print-reply"),
                                 QStringLiteral("--dest=org.mpris.MediaPlayer2.tavilor"),
                                 QStringLiteral("/org/mpris/MediaPlayer2")}
                         + args);
}

bool tst_MprisService::hear(int count)
{
    // Tests for at least count signals, so a surplus one does not fail here; the callers find it
    // by checking the contents or the final size.
    return QTest::qWaitFor([&] { return m_listener.heard.size() >= count; }, 5000);
}

// The expected texts include dbus-send's own padding. An empty array prints as a bracket, a line
// break, six spaces and the closing bracket.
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
    // Only the end is compared, because the reply opens with a header that differs from run to
    // run. The trimming in runClient() removes the final line break that would otherwise spoil the
    // match.
    QVERIFY2(run.out.endsWith(reply), qPrintable(run.out));
}

void tst_MprisService::raiseAndQuit()
{
    QVERIFY(dbusSend({QStringLiteral("org.mpris.MediaPlayer2.Raise")}).exitCode == 0);
    // Checked without waiting, so raise() must have been called by the time the reply is out. The
    // exact count holds because no other case raises or quits.
    QCOMPARE(m_controls->raised, 1);
    QCOMPARE(m_controls->quitted, 0);
    QVERIFY(dbusSend({QStringLiteral("org.mpris.MediaPlayer2.Quit")}).exitCode == 0);
    QCOMPARE(m_controls->quitted, 1);
}

void tst_MprisService::playerctlReadsWhatPlays()
{
    m_controls->station = 3;
    m_controls->nowTitle = QStringLiteral("Séga <b>& maloya</b>");
    emit m_controls->changed();

    compareMetadata(QStringLiteral("Séga <b>& maloya</b>"), QStringLiteral("Station 3"),
                    QStringLiteral("La Réunion"), QStringLiteral("http://radio.example/3"));
    // A failed check inside compareMetadata() returns from that helper alone, so this case has to
    // stop itself.
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(playerctl({QStringLiteral("status")}).out, QStringLiteral("Playing"));
    // The bar's 50 out of 100 is 0.5 on the bus, which playerctl prints with six decimals.
    QCOMPARE(playerctl({QStringLiteral("volume")}).out, QStringLiteral("0.500000"));

    // One track id per station, a valid object path that changes with it.
    const QString first
        = playerctl({QStringLiteral("metadata"), QStringLiteral("mpris:trackid")}).out;
    m_controls->station = 4;
    emit m_controls->changed();
    const QString second
        = playerctl({QStringLiteral("metadata"), QStringLiteral("mpris:trackid")}).out;
    // playerctl prints an object path in single quotes, hence the quote before the slash. MPRIS
    // reserves paths under /org/mpris, so a track id must not start there.
    QVERIFY2(first.startsWith(QStringLiteral("'/"))
                 && !first.startsWith(QStringLiteral("'/org/mpris")),
             qPrintable(first));
    QVERIFY(first != second);
}

// The steps build on each other: the listener is not cleared between them, so each real change
// must land at the next position, 0 to 3. An unwanted signal would take the place of an expected
// one and fail the key check.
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
    QCOMPARE(m_listener.heard.first().changed.keys(), QStringList{QStringLiteral("Metadata")});
    const QVariantMap metadata
        = metadataOf(m_listener.heard.first().changed.value(QStringLiteral("Metadata")));
    QCOMPARE(metadata.value(QStringLiteral("xesam:title")).toString(),
             QStringLiteral("Deuxième titre"));
    // The id must travel as an object path; a plain string with the same text would not pass.
    QVERIFY(metadata.value(QStringLiteral("mpris:trackid")).canConvert<QDBusObjectPath>());

    // A write from a client comes back as one Volume change, and the bar took it.
    QVERIFY(playerctl({QStringLiteral("volume"), QStringLiteral("0.2")}).exitCode == 0);
    QVERIFY(hear(2));
    QCOMPARE(m_controls->bar, 20);
    QCOMPARE(m_listener.heard.at(1).changed.keys(), QStringList{QStringLiteral("Volume")});
    QCOMPARE(m_listener.heard.at(1).changed.value(QStringLiteral("Volume")).toDouble(), 0.2);

    // Writing what already stands changes nothing, so nothing is said;
    // the stop after it is the next thing heard.
    QVERIFY(playerctl({QStringLiteral("volume"), QStringLiteral("0.2")}).exitCode == 0);
    QVERIFY(playerctl({QStringLiteral("stop")}).exitCode == 0);
    QVERIFY(hear(3));
    // Had the repeated 0.2 been signalled, this entry would carry Volume instead.
    QCOMPARE(m_listener.heard.at(2).changed.keys(), QStringList{QStringLiteral("PlaybackStatus")});
    QCOMPARE(m_listener.heard.at(2).changed.value(QStringLiteral("PlaybackStatus")).toString(),
             QStringLiteral("Stopped"));

    // Several things at once: one signal carrying them all.
    m_controls->playing = true;
    m_controls->station = 9;
    // Both fields are set before the single emit. The new station shows up as Metadata, through
    // its label and URL.
    emit m_controls->changed();
    QVERIFY(hear(4));
    QStringList keys = m_listener.heard.at(3).changed.keys();
    keys.sort();
    QCOMPARE(keys, (QStringList{QStringLiteral("Metadata"), QStringLiteral("PlaybackStatus")}));
    // hear(4) returns at the fourth signal, so this pause gives a late fifth one time to show up.
    QTest::qWait(200);
    QCOMPARE(m_listener.heard.size(), 4);
}

// The double is scaled by 100 for the bar: 1.7 would be 170 and ends at 100, -0.4 would be -40 and
// ends at 0, and 0.456 is 45.6 and rounds to 46.
void tst_MprisService::volumeWritesStopAtTheEnds_data()
{
    QTest::addColumn<QString>("written");
    QTest::addColumn<int>("bar");
    QTest::newRow("beyond the top") << "1.7" << 100;
    QTest::newRow("below zero") << "-0.4" << 0;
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
    // A value out of range must still be accepted: the call succeeds and the volume is limited,
    // with no error sent back.
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    // init() set the bar to 50, which no row expects, so a write that was ignored cannot pass.
    QCOMPARE(m_controls->bar, bar);
}

// Pausing is expected to act as a stop: the status afterwards is "Stopped", not "Paused".
// play-pause appears twice, once from each starting state, to show that it toggles.
void tst_MprisService::transportMethods()
{
    const struct
    {
        const char *command;
        bool playingBefore;
        bool playingAfter;
        int stationAfter;
    } cases[] = {
        {"next", true, true, 1},   {"previous", true, true, -1},   {"stop", true, false, 0},
        {"pause", true, false, 0}, {"play-pause", true, false, 0}, {"play-pause", false, true, 0},
        {"play", false, true, 0},
    };
    for (const auto &c : cases) {
        m_controls->station = 0;
        m_controls->playing = c.playingBefore;
        // The fields were set behind the service's back, so it is told before the command;
        // play-pause, for one, depends on the state it starts from.
        emit m_controls->changed();
        const ClientRun run = playerctl({QLatin1String(c.command)});
        // The command serves as the failure message, since the rows of this loop have no names of
        // their own.
        QVERIFY2(run.finished && run.exitCode == 0, c.command);
        QVERIFY2(m_controls->playing == c.playingAfter, c.command);
        QVERIFY2(m_controls->station == c.stationAfter, c.command);
        QCOMPARE(playerctl({QStringLiteral("status")}).out,
                 c.playingAfter ? QStringLiteral("Playing") : QStringLiteral("Stopped"));
    }
}

QTEST_GUILESS_MAIN(tst_MprisService)
#include "tst_mprisservice.moc"
