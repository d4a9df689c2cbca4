// SPDX-License-Identifier: GPL-3.0-or-later
// The network and sleep watch against Qt's real NetworkManager backend and a
// real dbus-daemon standing for the system bus, with stand-ins for logind and
// NetworkManager (tests/world/systembus.py) that send those services' own
// signals. Qt loads one network backend per process, so each case runs in a
// process of its own (ctest names the function).

#include "FakePlayer.h"
#include "SystemWatch.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <sys/prctl.h>

namespace {

QStringList said;

void remember(QtMsgType, const QMessageLogContext &, const QString &message)
{
    said.append(message);
}

QByteArray readLine(QProcess &process, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!process.canReadLine() && !deadline.hasExpired() && process.state() == QProcess::Running)
        process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    return process.readLine().trimmed();
}

void dieWithTest(QProcess &process)
{
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

} // namespace

class tst_SystemWatch : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void networkBackAndWaking();
    void noSystemBus();

private:
    bool startBus();
    bool send(const QByteArray &command);

    QTemporaryDir m_dir;
    QProcess m_daemon;
    QProcess m_services;
    QtMessageHandler m_previous = nullptr;
};

void tst_SystemWatch::init()
{
    said.clear();
    m_previous = qInstallMessageHandler(remember);
}

void tst_SystemWatch::cleanup()
{
    qInstallMessageHandler(m_previous);
    for (QProcess *process : {&m_services, &m_daemon}) {
        if (process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(5000))
                process->kill();
            process->waitForFinished(5000);
        }
    }
}

bool tst_SystemWatch::startBus()
{
    const QString socket = m_dir.path() + QStringLiteral("/system_bus_socket");
    const QString config = m_dir.path() + QStringLiteral("/system.conf");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("<busconfig><type>system</type><listen>unix:path=" + socket.toUtf8()
               + "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
                 "<allow own=\"*\"/><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                 "</policy></busconfig>\n");
    file.close();
    m_daemon.setProgram(QStringLiteral("dbus-daemon"));
    m_daemon.setArguments({QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                           QStringLiteral("--print-address=1")});
    m_daemon.setStandardErrorFile(QProcess::nullDevice());
    dieWithTest(m_daemon);
    m_daemon.start();
    if (!m_daemon.waitForStarted(5000) || readLine(m_daemon, 10000).isEmpty())
        return false;
    const QString address = QStringLiteral("unix:path=") + socket;
    // Before anything of Qt opens the system bus.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address.toUtf8());

    m_services.setProgram(QStringLiteral(TAVILOR_PYTHON3));
    m_services.setArguments({QStringLiteral(TAVILOR_SYSTEMBUS_PY), QStringLiteral("serve"), address,
                             QStringLiteral("--logind"), QStringLiteral("--networkmanager"),
                             QStringLiteral("70")});
    m_services.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    dieWithTest(m_services);
    m_services.start();
    return m_services.waitForStarted(5000) && readLine(m_services, 10000) == "ready";
}

bool tst_SystemWatch::send(const QByteArray &command)
{
    m_services.write(command + '\n');
    return readLine(m_services, 5000) == "ok";
}

void tst_SystemWatch::networkBackAndWaking()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(startBus(), "the system bus and its stand-in services did not start");

    FakePlayer player(nullptr);
    SystemWatch watch(&player);
    watch.start();
    QVERIFY(watch.watchesNetwork());
    QVERIFY(watch.watchesSleep());
    QCOMPARE(QNetworkInformation::instance()->backendName(), QStringLiteral("networkmanager"));

    // Each step: a command to the services, then how many calls the player
    // has had of each kind. Only the way back to the internet counts, once;
    // only waking counts, not going to sleep.
    const struct
    {
        const char *command;
        int network;
        int resume;
    } steps[] = {
        {"state 20", 0, 0}, // disconnected
        {"state 70", 1, 0}, // connected to the internet: a waiting try now
        {"state 70", 1, 0}, // the same state again says nothing new
        {"state 60", 1, 0}, // site only: no internet yet
        {"state 70", 2, 0},    {"sleep true", 2, 0}, {"sleep false", 2, 1},
        {"sleep false", 2, 2}, // a second wake-up without a sleep in between still reopens
    };
    for (const auto &step : steps) {
        QVERIFY2(send(step.command), step.command);
        // qWaitFor, not QTRY_*: Qt 6.8's narrow their timeout to int in our code.
        (void)QTest::qWaitFor([&] { return player.networkCalls == step.network; }, 5000);
        QCOMPARE(player.networkCalls, step.network);
        (void)QTest::qWaitFor([&] { return player.resumeCalls == step.resume; }, 5000);
        QCOMPARE(player.resumeCalls, step.resume);
        // Nothing more arrives later either.
        QTest::qWait(200);
        QCOMPARE(player.networkCalls, step.network);
        QCOMPARE(player.resumeCalls, step.resume);
    }
    QVERIFY2(said.isEmpty(), qPrintable(said.join(QLatin1Char('\n'))));
}

void tst_SystemWatch::noSystemBus()
{
    // The environment points the system bus at a socket that does not exist.
    QVERIFY(qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS").contains(QStringLiteral("no-bus")));
    FakePlayer player(nullptr);
    SystemWatch watch(&player);
    watch.start();
    QVERIFY(!watch.watchesSleep());
    QTest::qWait(200);
    QCOMPARE(player.networkCalls, 0);
    QCOMPARE(player.resumeCalls, 0);
    QVERIFY2(said.isEmpty(), qPrintable(said.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(tst_SystemWatch)
#include "tst_systemwatch.moc"
