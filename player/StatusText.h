// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>

// Why a stream could not be opened or went away, as far as the engine's
// messages tell.
struct FailureCause
{
    enum Kind {
        Unknown,
        Refused, // nothing listens on the port
        UnknownHost, // the name does not resolve
        Unreachable, // no route to the host
        HttpError, // the server answered with an HTTP error: see httpCode
        Timeout, // no answer within the deadline
        Stalled, // the stream stopped bringing sound
        Ended, // the server closed the stream
        Format, // what came is not audio the engine can read
        UnsafePlaylist, // a playlist named a local file or another protocol
        EmptyPlaylist, // a playlist named no stream
        NoAudioOutput, // the sound system refused
    };
    Kind kind = Unknown;
    int httpCode = 0;

    // Reads one warning or error line of the engine's log. Returns Unknown for
    // lines that tell nothing about a cause.
    static FailureCause fromLogLine(const QString &line);
    // The engine's last line about a failed opening: what explains it came before.
    static bool endsExplanation(const QString &line);
    // Whether it passes by itself (the network, the server), so that even a
    // station that never played is tried again; what the station itself
    // answers (HTTP 4xx, no audio, a bad playlist) stays as it is.
    bool isPassing() const;
};

// Delays between attempts: schedule[0] before the first retry, and so on;
// the last one again and again after the end of the schedule.
int retryDelay(const QList<int> &schedule, int attempt);

// Every text the player's status shows, in one place. Only playing() contains
// "Lecture"; it starts with the nine characters "Lecture: " so that the rest
// reads on its own.
namespace StatusText {

QString ready();
QString stopped();
QString connecting(const QString &host);
QString connectingOverTcp(const QString &host);
QString buffering(int percent); // percent < 0: not known yet
// name: the station's announced name, else its host; codec and kbps may be
// empty or 0.
QString playing(const QString &name, const QString &codec, int kbps);
// Another attempt at a station that never played, while and before it runs.
QString retrying(const QString &host, int attempt);
QString waiting(const FailureCause &cause, const QString &host, int delayMs);
// A stream that played ended, why is not known yet.
QString interrupted();
// Another attempt at a stream that played and was lost.
QString reconnecting(const FailureCause &cause, const QString &host, int attempt);
QString reconnectingIn(const FailureCause &cause, const QString &host, int attempt, int delayMs);
// The sound output could not be opened: the stream is opened again with it.
QString outputRetrying();
QString outputWaiting(int delayMs);
QString failed(const FailureCause &cause, const QString &host);
// The engine stopped answering (its sound server hangs): a new one opens the
// station, or, while the old one is still stuck, waits to.
QString engineRestarting();
QString engineWaiting(int delayMs);

} // namespace StatusText
