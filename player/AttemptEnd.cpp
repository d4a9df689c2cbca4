// SPDX-License-Identifier: GPL-3.0-or-later
#include "AttemptEnd.h"

namespace AttemptEnd {

namespace {

// The engine ends a stream whose server went silent (its network time-out,
// counted from the last byte received) with a clean end, seconds before our
// own stall deadline, counted from the last sound, can see it: the cache
// still played meanwhile. A station that closes its stream sounds until its
// last second, so a clean end long after the sound last moved is a stall.
bool endedSilent(const Facts &facts)
{
    return facts.silentMs >= 0 && facts.silentMs >= facts.stallMs / 4;
}

Verdict ended(std::optional<FailureCause::Kind> cause = std::nullopt)
{
    return Verdict{Verdict::End, cause};
}

} // namespace

Verdict classify(const Facts &facts)
{
    switch (facts.reason) {
    case EngineEvent::Stop:
    case EngineEvent::Quit:
        return {};
    case EngineEvent::Eof:
    case EngineEvent::Error:
        break;
    }
    // Perhaps a playlist the engine does not read (ASX, Windows Media's
    // reference form): fetched and looked at, over HTTP only.
    if (facts.reason == EngineEvent::Error && facts.unknownFormat && facts.opening
        && facts.playlistDepth < 2 && facts.overHttp)
        return Verdict{Verdict::Fetch, std::nullopt};
    if (facts.noAudioOutput)
        return ended(FailureCause::NoAudioOutput);
    // Stations list spares after a stream that may be gone for good. One that
    // played is the station's own and dropped: it is the one opened again.
    if (facts.moreEntries && !facts.played)
        return Verdict{Verdict::NextEntry, std::nullopt};
    if (facts.unknownFormat)
        return ended(FailureCause::Format);
    if (facts.reason == EngineEvent::Eof && facts.played)
        return ended(endedSilent(facts) ? FailureCause::Stalled : FailureCause::Ended);
    return ended();
}

} // namespace AttemptEnd
