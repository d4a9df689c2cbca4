#pragma once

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
};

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
QString reconnecting(int attempt);
QString failed(const FailureCause &cause, const QString &host);
QString lost(const FailureCause &cause, const QString &host);

} // namespace StatusText
