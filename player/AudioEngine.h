// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "FailureCause.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

// One event of the engine, as plain values.
struct EngineEvent
{
    enum Kind {
        StartFile,
        FileLoaded,
        EndFile,
        PlaybackRestart,
        Property,
        // The engine's own life, about no attempt:
        Done, // it carried out every command up to `done`
        Ready, // it started
        Broken, // it could not start: see text
        Closed, // after shutDown(), it is gone
        Refused, // it refused the attempt's address: see text
        Other,
    };
    enum EndReason { Eof, Stop, Quit, Error };

    Kind kind = Other;
    int attempt = 0; // the load it belongs to, as the player numbered it; 0: none
    EndReason endReason = Stop; // EndFile
    bool unknownFormat = false; // EndFile, Error: the bytes were not audio
    bool noAudioOutput = false; // EndFile, Error: the sound system refused
    quint64 done = 0; // Done
    QByteArray property; // Property: its name
    QVariant value; // Property: bool, qint64, double, QByteArray or a
                    //   QVariantMap of QByteArray; invalid when unavailable
    QString text; // Broken, Refused: French, for the user
    // EndFile, Eof or Error: why, as far as the engine can tell; all it
    // will say about the end.
    FailureCause cause;
};

// What the player needs of a sound engine. The engine is made with a wakeup
// function, which it may call from any thread whenever events wait; every
// other call comes from the player's thread, and none of them waits: the
// commands are carried out in the order given, and each one counts, from 1,
// towards the Done events that say how far the engine got.
class AudioEngine
{
public:
    virtual ~AudioEngine() = default;
    AudioEngine(const AudioEngine &) = delete;
    AudioEngine &operator=(const AudioEngine &) = delete;

    // Replaces what plays; the events of the new stream carry attempt.
    virtual void load(const QString &url, int attempt) = 0;
    virtual void stop() = 0;
    // 0 to 100, on a perceptual curve; kept for every later stream.
    virtual void setVolume(int volume) = 0;
    // The answer comes as a Property event for "audio-pts".
    virtual void requestAudioTime() = 0;
    // Silences the engine and ends it in the background, without waiting:
    // a Closed event comes when it is gone, however long it takes. Commands
    // not yet carried out are dropped. Destroying the engine does the same,
    // with no event.
    virtual void shutDown() = 0;
    // Takes the next waiting event without blocking; false when none waits.
    virtual bool next(EngineEvent &event) = 0;
    // Why the engine could not start, once it has tried (never more than
    // timeoutMs from now); empty when it started or is still starting.
    // Starting waits on nothing outside the process.
    virtual QString startFailure(int timeoutMs)
    {
        (void)timeoutMs;
        return {};
    }
    // The name the sound server shows for the streams of later loads (its
    // mixer's stream name): plain text, never read as a pattern; empty, the
    // name the station announces. A command like the others: it counts.
    virtual void setStreamName(const QString &name) = 0;
    // Paused, the sound stops at once (what the sound server already holds
    // is kept, not played) and the stream stays open: what arrives is kept,
    // up to at least 10 minutes of a 320 kbit/s stream, and bounded in
    // memory (about 40 MiB at the most). Unpaused, it plays on from where it
    // paused, time-shifted for as long as that stream lasts. An end or
    // failure of the stream while paused is reported once what was kept
    // before it has played, as any end; no other event marks the pause.
    // load() and stop() end it: a new stream plays at once, and keeps only
    // the usual few seconds again.
    virtual void setPaused(bool paused) = 0;
    // The cushion: the sound of a stream starts, and starts again after it
    // ran dry, only once this much of it is kept ahead (decoded or not, in
    // the engine and the sound server); 0, the engine's default, plays from
    // the first sound. Kept for every later stream; one given while the
    // sound waits counts for that wait (the player raises it as an underrun
    // begins, and lowers it to what is kept when a stream's first data
    // comes as a burst: the sound starts then, and the wait ends with its
    // report as any). A command like the others.
    // An engine that keeps a cushion reports it as a Property event
    // "cushion" (a QVariantMap: "kept", the seconds kept ahead; "arrival",
    // the stream's bytes a second arriving, over the last seconds, or since
    // its first byte while it is younger than that; "rate",
    // the stream's own bytes a second, 0 when unknown; "held", a bool:
    // its sound waits for the cushion), some four times a second while its
    // sound waits, the first as soon as it keeps any of the stream (a
    // burst is told from it), and once when the wait ends. An engine that
    // keeps none reports nothing and ignores it.
    virtual void setCushion(int milliseconds) = 0;

protected:
    AudioEngine() = default;
};
