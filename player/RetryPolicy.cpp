// SPDX-License-Identifier: GPL-3.0-or-later
#include "RetryPolicy.h"

#include "StatusText.h"

namespace RetryPolicy {

// A station that played is tried for as long as it stays chosen: an Icecast
// mount whose source dropped answers 404 until the source is back. One that
// never played is tried again only while the cause may pass by itself (the
// network often comes up after the program, at login).
Decision decide(const Ending &ending, const Station &station, const PlayerTiming &timing,
                const QString &host)
{
    Decision decision;
    decision.cause = ending.cause;
    // The sound server may be restarting: wait for it, whatever the station.
    if (ending.cause.kind == FailureCause::NoAudioOutput) {
        decision.action = Decision::WaitForOutput;
        decision.delayMs = outputWait(timing, station.outputAttempts + 1);
        return decision;
    }
    // mms:// is MMS over HTTP first; a Windows Media server that speaks only
    // the older MMS over TCP gets a second chance.
    if (station.mmsOverHttp && !station.everPlayed
        && ending.cause.kind != FailureCause::UnknownHost) {
        decision.action = Decision::TryTcp;
        return decision;
    }
    bool passing = ending.cause.isPassing();
    if (ending.cause.kind == FailureCause::Unknown) {
        // A server that took the connection and then said nothing: the
        // engine gives up on it without a word.
        if (ending.ranMs >= timing.networkTimeout * 9 / 10) {
            decision.cause = FailureCause{FailureCause::Timeout, 0};
            passing = true;
        }
    }
    if (!station.everPlayed && !passing) {
        decision.action = Decision::Fail;
        decision.text = StatusText::failed(decision.cause, host);
        return decision;
    }
    decision.action = Decision::Retry;
    decision.delayMs = retryDelay(timing.retry, station.attempts + 1);
    return decision;
}

int outputWait(const PlayerTiming &timing, int outputAttempts)
{
    return retryDelay(timing.outputRetry, outputAttempts);
}

} // namespace RetryPolicy
