// SPDX-License-Identifier: GPL-3.0-or-later
#include "FailureCause.h"

#include <QRegularExpression>
#include <algorithm>

FailureCause FailureCause::fromMessage(const QString &line)
{
    FailureCause cause;
    // ASCII digits only, and no code below 100: \d would take any script's
    // digits (which toInt() reads as 0), and "HTTP error 000" from a broken
    // server would be worded as an HTTP error 0.
    static const QRegularExpression http(QStringLiteral("HTTP error ([1-9][0-9]{2})"));
    const QRegularExpressionMatch match = http.match(line);
    if (match.hasMatch()) {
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
    }
    return cause;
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
