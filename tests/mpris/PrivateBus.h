// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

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
