// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AudioEngine.h"
#include "FailureCause.h"

#include <optional>

// What the engine's end of an attempt amounts to: a pure function of the end
// and of what the attempt did before it, so that the player only acts on it.
namespace AttemptEnd {

struct Facts
{
    EngineEvent::EndReason reason = EngineEvent::Eof;
    bool unknownFormat = false; // the bytes were not audio
    bool noAudioOutput = false; // the sound system refused
    bool moreEntries = false; // the playlist we read names more streams after this one
    bool opening = false; // no stream of the attempt opened yet
    bool overHttp = false; // the address tried is http or https
    int playlistDepth = 0; // playlists we read ourselves on the way to it
    bool played = false; // the attempt's sound moved
    qint64 silentMs = -1; // since the stream loaded or its sound last moved; -1: never
    int stallMs = 10000; // the player's own stall deadline
};

struct Verdict
{
    enum Kind {
        Ignore, // not the attempt's end: stopped by us
        NextEntry, // a dead entry of a playlist: its next one is tried
        Fetch, // perhaps a playlist only we read
        End, // the attempt is over
    };
    Kind kind = Ignore;
    // End: what the end itself says it was; none when only the log can tell.
    std::optional<FailureCause::Kind> cause;
};

Verdict classify(const Facts &facts);

} // namespace AttemptEnd
