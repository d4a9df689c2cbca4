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
        // The server dropped a listener whose link fell behind its stream.
        FellBehind,
        Format, // what came is not audio the engine can read
        UnsafePlaylist, // a playlist named a local file or another protocol
        EmptyPlaylist, // a playlist named no stream
        NoAudioOutput, // the sound system refused
    };
    Kind kind = Unknown;
    int httpCode = 0;

    // Reads one of FFmpeg's warning or error messages. Returns Unknown for
    // messages that tell nothing about a cause.
    static FailureCause fromMessage(const QString &line);
    // Whether it passes by itself (the network, the server), so that even a
    // station that never played is tried again; what the station itself
    // answers (HTTP 4xx, no audio, a bad playlist) stays as it is.
    bool isPassing() const;
};

// Delays between attempts: schedule[0] before the first retry, and so on;
// the last one again and again after the end of the schedule.
int retryDelay(const QList<int> &schedule, int attempt);
