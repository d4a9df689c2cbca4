// SPDX-License-Identifier: GPL-3.0-or-later
#include "PrivateBus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <sys/prctl.h>

// Gives the MPRIS tests a bus of their own, clients to drive the player over it and a recorder of
// the signals it sends. The constructor starts the daemon and keeps the address it prints. The
// caller must put that address in the environment before using playerctl or dbusSend, because
// neither passes one and the child processes inherit it. Both go through runClient, which keeps
// the event loop turning so that this process can answer its own client. PropertiesListener takes
// the address directly and hears signals on a separate connection.
PrivateBus::PrivateBus()
{
    if (!m_dir.isValid())
        return;
    m_daemon.setProgram(QStringLiteral("dbus-daemon"));
    // With --nofork the daemon stays the direct child of m_daemon, so its state and its
    // termination are the real ones.
    m_daemon.setArguments(
        {QStringLiteral("--session"), QStringLiteral("--nofork"),
         QStringLiteral("--print-address=1"),
         QStringLiteral("--address=unix:path=") + m_dir.path() + QStringLiteral("/bus")});
    // It complains it may not raise its file limit, which matters nothing here.
    m_daemon.setStandardErrorFile(QProcess::nullDevice());
    // A test that crashes must not leave its bus behind.
    m_daemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_daemon.start();
    if (!m_daemon.waitForStarted(5000))
        return;
    // The address may arrive in pieces, so output is gathered up to the newline. One ten-second
    // deadline covers all the reads, and a daemon that exits ends the wait early.
    const QDeadlineTimer deadline(10000);
    QByteArray line;
    while (!line.contains('\n') && !deadline.hasExpired()
           && m_daemon.state() == QProcess::Running) {
        m_daemon.waitForReadyRead(int(deadline.remainingTime()));
        line += m_daemon.readAllStandardOutput();
    }
    m_address = QString::fromUtf8(line).trimmed();
}

PrivateBus::~PrivateBus()
{
    // The daemon is gone before m_dir, destroyed after this body, removes the directory holding
    // its socket.
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(5000);
        }
    }
}

ClientRun runClient(const QString &program, const QStringList &args, int timeoutMs)
{
    ClientRun run;
    QProcess process;
    QEventLoop loop;
    // A program that cannot be started emits errorOccurred but never finished, so both must end
    // the loop.
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    process.start(program, args);
    // A start that failed at once has already called quit, which a loop not yet running ignores;
    // exec would then sit out the whole timeout.
    if (process.state() != QProcess::NotRunning)
        loop.exec();
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
        run.err = QString::fromUtf8(process.readAllStandardError());
        return run;
    }
    // A process that never started still reports NormalExit, hence the second test.
    run.finished = process.exitStatus() == QProcess::NormalExit
        && process.error() != QProcess::FailedToStart;
    run.exitCode = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

ClientRun playerctl(const QStringList &args)
{
    return runClient(QStringLiteral("playerctl"),
                     QStringList{QStringLiteral("-p"), QStringLiteral("tavilor")} + args);
}

void compareMetadata(const QString &title, const QString &artist, const QString &album,
                     const QString &url)
{
    const struct
    {
        const char *key;
        QString value;
    } cases[] = {
        {"title", title},
        {"artist", artist},
        {"album", album},
        {"xesam:url", url},
    };
    for (const auto &c : cases) {
        // Each key is a separate run, so what plays must not change between them.
        const ClientRun run = playerctl({QStringLiteral("metadata"), QLatin1String(c.key)});
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
        QCOMPARE(run.out, c.value);
    }
}

ClientRun dbusSend(const QStringList &args)
{
    return runClient(QStringLiteral("dbus-send"),
                     QStringList{QStringLiteral("--session"), QStringLiteral("--print-reply"),
                                 QStringLiteral("--dest=org.mpris.MediaPlayer2.tavilor"),
                                 QStringLiteral("/org/mpris/MediaPlayer2")}
                         + args);
}

ClientRun callPlayer(const QString &method)
{
    return dbusSend({QStringLiteral("org.mpris.MediaPlayer2.Player.") + method});
}

QString playerProperty(const QString &name)
{
    const ClientRun run = dbusSend({QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                                    QStringLiteral("string:org.mpris.MediaPlayer2.Player"),
                                    QStringLiteral("string:") + name});
    if (!run.finished || run.exitCode != 0)
        return {};
    // The reply's last line: "   variant       boolean true".
    const QString last = run.out.section(QLatin1Char('\n'), -1).trimmed();
    // From "variant       boolean true" the part after the word is kept and its blanks collapsed:
    // "boolean true".
    return last.section(QLatin1String("variant"), 1).simplified();
}

QVariantMap metadataOf(const QVariant &value)
{
    // A map nested in a signal's variant arrives still marshalled as a QDBusArgument and has to be
    // unpacked.
    return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
}

bool PropertiesListener::listen(const QString &address)
{
    // The object's own address makes the name unique among live listeners; connectToBus would hand
    // back an existing connection of the same name.
    m_connection = QStringLiteral("listener%1").arg(reinterpret_cast<quintptr>(this));
    QDBusConnection bus = QDBusConnection::connectToBus(address, m_connection);
    // The empty service name accepts the signals from any sender at this path.
    return bus.isConnected()
        && bus.connect(QString(), QStringLiteral("/org/mpris/MediaPlayer2"),
                       QStringLiteral("org.freedesktop.DBus.Properties"),
                       QStringLiteral("PropertiesChanged"), this,
                       SLOT(onChanged(QString, QVariantMap, QStringList)))
        && bus.connect(QString(), QStringLiteral("/org/mpris/MediaPlayer2"),
                       QStringLiteral("org.mpris.MediaPlayer2.Player"), QStringLiteral("Seeked"),
                       this, SLOT(onSeeked(qlonglong)));
}

PropertiesListener::~PropertiesListener()
{
    if (!m_connection.isEmpty())
        QDBusConnection::disconnectFromBus(m_connection);
}

bool PropertiesListener::hear(qsizetype count)
{
    // Counts everything in heard since it was last cleared, not only new arrivals.
    return QTest::qWaitFor([&] { return heard.size() >= count; }, 5000);
}

QList<QVariant> PropertiesListener::valuesOf(const QString &name) const
{
    QList<QVariant> values;
    for (const Heard &h : heard) {
        // Names listed only as invalidated are not counted.
        if (h.changed.contains(name))
            values.append(h.changed.value(name));
    }
    return values;
}

void PropertiesListener::onChanged(const QString &interface, const QVariantMap &changed,
                                   const QStringList &invalidated)
{
    heard.append({interface, changed, invalidated});
}
