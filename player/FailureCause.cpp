// SPDX-License-Identifier: GPL-3.0-or-later
#include "FailureCause.h"

#include "Playlist.h"

#include <QRegularExpression>
#include <QUrl>
#include <algorithm>

// Newer engines word a playlist's local file as an address that no protocol
// opens. The player itself only ever loads network addresses, so such an
// address came from a playlist; a network one the engine cannot open (a build
// without TLS) is no playlist's fault and keeps no named cause.
static bool refusedEntry(const QString &line)
{
    static const QLatin1String words("No protocol handler found to open URL ");
    const qsizetype at = line.indexOf(words);
    if (at < 0)
        return false;
    const QUrl url(line.mid(at + words.size()).trimmed(), QUrl::TolerantMode);
    return !Playlist::isNetworkStream(url);
}

FailureCause FailureCause::fromLogLine(const QString &line)
{
    FailureCause cause;
    // ASCII digits only, and no code below 100: \d would take any script's
    // digits (which toInt() reads as 0), and "HTTP error 000" from a broken
    // server would be worded as an HTTP error 0.
    static const QRegularExpression http(QStringLiteral("HTTP error ([1-9][0-9]{2})"));
    const QRegularExpressionMatch match = http.match(line);
    // The sound system's own refusals first: "ao/pulse: Init failed:
    // Connection refused" is not about the station.
    if (line.startsWith(QLatin1String("ao:")) || line.startsWith(QLatin1String("ao/"))
        || line.contains(QLatin1String("initialize audio device"))) {
        cause.kind = NoAudioOutput;
    } else if (match.hasMatch()) {
        cause.kind = HttpError;
        cause.httpCode = match.captured(1).toInt();
    } else if (line.contains(QLatin1String("Connection refused"))) {
        cause.kind = Refused;
    } else if (line.contains(QLatin1String("Failed to resolve hostname"))
               || line.contains(QLatin1String("Name or service not known"))) {
        cause.kind = UnknownHost;
    } else if (line.contains(QLatin1String("No route to host"))
               || line.contains(QLatin1String("Network is unreachable"))) {
        cause.kind = Unreachable;
    } else if (line.contains(QLatin1String("timed out"), Qt::CaseInsensitive)) {
        cause.kind = Timeout;
    } else if (line.contains(QLatin1String("potentially unsafe URL")) || refusedEntry(line)) {
        cause.kind = UnsafePlaylist;
    } else if (line.contains(QLatin1String("Failed to recognize file format"))) {
        cause.kind = Format;
    }
    return cause;
}

bool FailureCause::endsExplanation(const QString &line)
{
    return line.startsWith(QLatin1String("stream: Failed to open"))
        || line.startsWith(QLatin1String("cplayer: Opening failed"));
}

bool FailureCause::isPassing() const
{
    switch (kind) {
    case Refused:
    case UnknownHost:
    case Unreachable:
    case Timeout:
    case Stalled:
    case Ended:
    case FellBehind:
    case NoAudioOutput:
        return true;
    case HttpError:
        return httpCode >= 500;
    case Unknown:
    case Format:
    case UnsafePlaylist:
    case EmptyPlaylist:
        break;
    }
    return false;
}

int retryDelay(const QList<int> &schedule, int attempt)
{
    if (schedule.isEmpty())
        return 1000;
    return schedule.at(std::clamp(attempt, 1, int(schedule.size())) - 1);
}
