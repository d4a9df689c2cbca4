// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

// A session bus of the test's own: a dbus-daemon listening on a socket in a
// fresh directory, so that nothing of the machine's session (or of another
// test running at the same time) is seen or disturbed.
class PrivateBus
{
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    // Empty when the daemon did not come up.
    QString address() const { return m_address; }
    QString dir() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
};

// The outcome of one run of a command-line client.
struct ClientRun
{
    bool finished = false;
    int exitCode = -1;
    QString out; // trimmed
    QString err;
};

// Runs program with args and waits for it at most timeoutMs, the event loop
// running meanwhile: the client usually talks to an object of this very
// process, which must stay able to answer.
ClientRun runClient(const QString &program, const QStringList &args, int timeoutMs = 10000);

// playerctl on the program's player.
ClientRun playerctl(const QStringList &args);

// What a desktop shows of what plays, read with playerctl key by key: the
// title, the artist (the station's label), the album (its island) and the
// stream's address. Every read must succeed and match; the caller returns
// when QTest::currentTestFailed() says one did not.
void compareMetadata(const QString &title, const QString &artist, const QString &album,
                     const QString &url);

// dbus-send to the program's player object, waiting for the reply: the
// interface's member and its arguments follow.
ClientRun dbusSend(const QStringList &args);

// A method of the player interface called with dbus-send, which (unlike
// playerctl) calls it whatever the player's Can* properties say.
ClientRun callPlayer(const QString &method);

// A property of the player interface as dbus-send prints it, its type first:
// "boolean true", "int64 1500000". Empty when the call failed.
QString playerProperty(const QString &name);

// The Metadata property as a PropertiesChanged signal carries it.
QVariantMap metadataOf(const QVariant &value);

// What a second client of the bus hears: every PropertiesChanged of the
// player's object, in order, and every Seeked.
class PropertiesListener : public QObject
{
    Q_OBJECT

public:
    struct Heard
    {
        QString interface;
        QVariantMap changed;
        QStringList invalidated;
    };
    QList<Heard> heard;
    QList<qlonglong> seeked;

    // Connects to the bus at address under a name of its own.
    bool listen(const QString &address);
    ~PropertiesListener() override;

    // Waits until count signals were heard, or a few seconds.
    bool hear(qsizetype count);
    // The signals heard that carry property name, in order.
    QList<QVariant> valuesOf(const QString &name) const;

public slots:
    void onChanged(const QString &interface, const QVariantMap &changed,
                   const QStringList &invalidated);
    void onSeeked(qlonglong position) { seeked.append(position); }

private:
    QString m_connection;
};
