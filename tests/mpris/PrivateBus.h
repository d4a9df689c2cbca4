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
