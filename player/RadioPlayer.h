// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CushionPolicy.h"
#include "EngineKeeper.h"
#include "MediaPlayer.h"
#include "RetryPolicy.h"
#include "StatusText.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QUrl>
#include <cmath>
#include <functional>
#include <memory>

class PlaylistFetch;
struct EngineEvent;

// The player for live radio: it opens a station, follows the playlist a
// station may answer with, keeps the stream going through drops and stalls,
// and tells every step in a French status text. The sound comes from an
// AudioEngine (the program's, on its own thread, or one a test gives),
// which EngineKeeper keeps answering.
//
// One phase at a time; transition() and its tables, one for each kind of
// input, list every move between them, and the status and PlayStateChange
// follow from the phase alone (describe()). What to do after a failed
// attempt is RetryPolicy's; what an end of the engine's stream amounts to,
// AttemptEnd's.
//
// Threads: the player lives on the thread that made it (the GUI thread) and
// is only ever called there; the engine's threads reach it through queued
// calls only. Re-entry: PlayStateChange is emitted once every way in is
// over, and its handler may call the player again, run the event loop
// (which brings engine events and timers) or destroy the player; a call
// made meanwhile is handled as a way in of its own.
class RadioPlayer : public MediaPlayer
{
    Q_OBJECT

public:
    // How long the player waits for the station, and for the engine.
    struct Timing : PlayerTiming, EngineDeadlines, CushionTiming
    {
    };
    using EngineFactory = EngineKeeper::Factory;

    RadioPlayer(QObject *owner, EngineFactory factory);
    ~RadioPlayer() override;

    void setURL(const QString &url) override;
    QString URL() const override;
    void setStationName(const QString &name) override;
    void stop() override;
    QString status() const override;
    State playState() const override;
    MediaItem *currentMedia() const override;
    PlayerSettings *settings() override;
    void networkAvailable() override;
    void resumedFromSleep() override;
    void pause() override;
    void resume() override;

    void setTiming(const Timing &timing);

private:
    class Item;
    class Volume;
    class Batch;

    enum class Phase {
        None, // not a phase: an input that changes nothing
        Idle, // no station asked for yet
        Stopped, // the user stopped
        Opening, // the engine opens the stream
        Fetching, // we read a playlist the engine could not
        Loaded, // the stream is open, playback not started
        Filling, // paused until the cache fills again
        Resuming, // playback (re)started, waiting for the sound to move
        Playing, // sound flows
        Ending, // the attempt ended: concluded with the engine's events of the moment
        Waiting, // for the next attempt
        NoOutput, // waiting for the sound output (or a stuck engine) to come back
        Failed,
        Paused, // the user paused: the engine keeps what the stream sends
        PausedLong, // paused for longer than the engine keeps: the stream is closed
    };
    enum class Input {
        Choose, // the user picks a station
        Stop, // the user stops
        Wake, // the machine woke from sleep
        RetryDue, // the wait is over
        NetworkBack,
        Loaded,
        Restart,
        CachePause, // the sound waits for the cache, or the engine's cushion
        CacheResume,
        Sound, // the audio clock moved
        End, // the engine ended the attempt
        Fetch, // not audio: perhaps a playlist only we read
        NextStream, // a playlist's stream, or MMS over TCP after MMS over HTTP
        Retry,
        OutputLost, // no sound output, or an engine stuck on it
        Fail,
        NewEngine, // the engine was replaced: the station opened again on the new one
        Pause, // the user pauses
        Resume, // the user plays what is paused
        PauseOutlived, // the pause outlived what the engine keeps of the stream
    };
    static bool streamOpen(Phase phase);
    static bool inAttempt(Phase phase);
    static Phase transition(Phase from, Input input);
    static Phase outsideTransition(Phase from, Input input);
    static Phase streamTransition(Phase from, Input input);
    static Phase attemptTransition(Phase from, Input input);
    static Phase pauseTransition(Phase from, Input input);
    bool move(Input input);
    void enter(Phase phase);
    void open();
    void fetchPlaylist();
    void listenForSound();
    void startPlaying();
    void stopWatching();
    void hold();
    void playOn();
    void refill();
    struct Shown
    {
        State state;
        QString text;
    };
    Shown describe() const;
    Shown describeOpening() const;
    Shown describeBuffering() const;
    Shown describeWaiting() const;
    void announce();

    // One attempt at the station: from a load to its end. Reset by assignment.
    struct Attempt
    {
        int number = 0; // its events carry it; 0 while none runs
        bool started = false; // the engine started its stream
        bool ended = false; // the engine said its last word on it
        bool played = false;
        FailureCause cause;
        bool overdue = false; // not open by its deadline: the engine asked if it is free
        // Of the cache or cushion waited for; it never drops back before the
        // sound moves again.
        int bufferPercent = -1;
        bool slowShown = false; // the wait names the link too slow
        QElapsedTimer since; // its load
        double audioTime = std::nan(""); // the last audio clock; none before the first
        // Since the stream loaded, its sound last moved, or the cushion it
        // waits for last grew: refilling with data still arriving is no stall.
        QElapsedTimer sinceProgress;
        qint64 keptMs = -1; // the engine's cushion, as it last said; -1: never
    };
    // The chosen station's run, from the user's choice. Reset by assignment.
    struct Run
    {
        QUrl stream; // the one tried now (after a playlist or the MMS fallback)
        bool everPlayed = false;
        bool triedTcp = false;
        int playlistDepth = 0;
        QList<QUrl> nextEntries; // of the playlist we read, after the stream tried now
        int attempts = 0; // failed, since it last played, or since it was chosen
        int outputAttempts = 0; // in a row that found no sound output
        int retryDelay = 0;
        FailureCause lastCause; // of the last failed attempt
        QString lastHost; //       and the host it tried
        QString failure; // the status once Failed
        QString name;
        QString codec;
        int kbps = 0;
        CushionPolicy cushion; // what the link showed, over every attempt
    };

    void drainEvents();
    void handle(const EngineEvent &event);
    void endFile(const EngineEvent &event);
    void property(const QByteArray &name, const QVariant &value);
    void metadata(const QVariantMap &metadata);
    void cushionReport(const QVariantMap &report);
    void progressTick();
    void settleEnd();
    void conclude(const FailureCause &cause);
    void fail(const QString &text);
    void playlistFetched(const QList<QUrl> &streams, const FailureCause &cause);
    void closeAttempt(bool stopEngine);
    QString host() const;

    void startTimers();
    void followKeeper();
    void load();
    void waitForOutput();
    void engineReplaced();

    // The engine, kept answering; the machine reads its health.
    EngineKeeper m_keeper;
    std::unique_ptr<Item> m_item;
    std::unique_ptr<Volume> m_volume;
    PlaylistFetch *m_fetch = nullptr;
    Timing m_timing;
    // Monotonic: it stands still while the machine sleeps.
    QElapsedTimer m_clock;

    Phase m_phase = Phase::Idle;
    int m_batch = 0; // Batch scopes open: announce when the last one closes
    Shown m_shown;

    QString m_url; // what the window asked for
    QString m_stationName; //  and what to call it in the mixer
    int m_lastAttempt = 0;
    Attempt m_attempt;
    Run m_run;

    QTimer m_openTimer;
    QTimer m_retryTimer;
    QTimer m_progressTimer;
    QTimer m_pauseTimer;
    bool m_enginePaused = false; // the attempt's stream is paused in the engine
    bool m_resumedAtLive = false; // to be told as the way in ends

    bool m_draining = false;
    bool m_drainAgain = false;
};
