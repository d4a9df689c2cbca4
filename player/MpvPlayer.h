#pragma once

#include "MediaPlayer.h"
#include "StatusText.h"

#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>

class AudioEngine;
struct EngineEvent;
class QNetworkAccessManager;
class QNetworkReply;

// The player for live radio: it opens a station, follows the playlist a
// station may answer with, keeps the stream going through drops and stalls,
// and tells every step in a French status text. The sound comes from an
// AudioEngine (libmpv's, unless a test gives another).
//
// One phase at a time; transition() lists every move between them, and the
// status and PlayStateChange follow from the phase alone (describe()).
class MpvPlayer : public MediaPlayer
{
    Q_OBJECT

public:
    // How long the player waits for things, in milliseconds. The defaults are
    // the program's; tests shorten them.
    struct Timing
    {
        int openDeadline = 15000; // for a stream to start coming
        int stall = 10000; // without any sound before a restart
        // Before each new attempt at a station, in turn; then the last one
        // for as long as the station stays chosen.
        QList<int> retry{1000, 2000, 4000, 8000, 15000, 30000};
        // Before each new attempt at the sound output (a sound server that
        // restarts is back within seconds), the same way.
        QList<int> outputRetry{500, 1000, 1500};
        int causeWait = 1500; // for the log lines that tell why a stream ended
    };

    // Makes the engine; wakeup may be called from any thread.
    using EngineFactory = std::function<std::unique_ptr<AudioEngine>(std::function<void()> wakeup)>;

    explicit MpvPlayer(QObject *owner);
    MpvPlayer(QObject *owner, const EngineFactory &makeEngine);
    ~MpvPlayer() override;

    void setURL(const QString &url) override;
    QString URL() const override;
    void stop() override;
    QString status() const override;
    State playState() const override;
    MediaItem *currentMedia() const override;
    PlayerSettings *settings() override;
    void networkAvailable() override;
    void resumedFromSleep() override;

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
        Ending, // the attempt ended; waiting for the log to say why
        Waiting, // for the next attempt
        NoOutput, // waiting for the sound output to come back
        Failed,
    };
    enum class Input {
        Choose, // the user picks a station
        Stop, // the user stops
        Wake, // the machine woke from sleep
        RetryDue, // the wait is over
        NetworkBack,
        Loaded,
        Restart,
        CachePause,
        CacheResume,
        Sound, // the audio clock moved
        End, // the engine ended the attempt
        Fetch, // not audio: perhaps a playlist only we read
        NextStream, // a playlist's stream, or MMS over TCP after MMS over HTTP
        Retry,
        OutputLost,
        Fail,
    };
    static Phase transition(Phase from, Input input);
    bool move(Input input);
    void enter(Phase phase);
    struct Shown
    {
        State state;
        QString text;
    };
    Shown describe() const;
    void announce();

    void drainEvents();
    void handle(const EngineEvent &event);
    void endFile(const EngineEvent &event);
    void property(const QByteArray &name, const QVariant &value);
    void metadata(const QVariantMap &metadata);
    void progressTick();
    void settleEnd(bool waitedEnough);
    void conclude(const FailureCause &cause);
    void retryOrFail(const FailureCause &cause);
    void fail(const QString &text);
    void startFetch();
    void playlistFetched();
    void dropFetch();
    void closeAttempt(bool stopEngine);
    QString host() const;

    std::unique_ptr<AudioEngine> m_engine;
    std::unique_ptr<Item> m_item;
    std::unique_ptr<Volume> m_volume;
    QNetworkAccessManager *m_network = nullptr;
    QPointer<QNetworkReply> m_fetch;
    Timing m_timing;

    Phase m_phase = Phase::Idle;
    int m_batch = 0; // Batch scopes open: announce when the last one closes
    Shown m_shown;

    // What the window asked for, and the stream now tried for it (after a
    // playlist or the MMS fallback).
    QString m_url;
    QUrl m_stream;

    // The attempt now running. The entries are the engine's playlist entries
    // it covers (a playlist the engine reads itself adds entries); 0 when
    // none runs, so that events of older streams are told apart.
    qint64 m_entry = 0;
    qint64 m_lastEntry = 0;
    qint64 m_startedEntry = 0;
    bool m_attemptPlayed = false;
    FailureCause m_cause;
    bool m_explained = false; // the engine said all it will say about the end
    int m_bufferPercent = -1;

    // The station.
    bool m_everPlayed = false;
    bool m_triedTcp = false;
    int m_playlistDepth = 0;
    int m_attempt = 0; // since it last played, or since it was chosen
    int m_outputAttempt = 0; // in a row that found no sound output
    int m_retryDelay = 0;
    FailureCause m_lastCause; // of the last failed attempt
    QString m_lastHost; //       and the host it tried
    QString m_failure; // the status once Failed
    QString m_name;
    QString m_codec;
    int m_kbps = 0;

    QTimer m_openTimer;
    QTimer m_retryTimer;
    QTimer m_progressTimer;
    QTimer m_causeTimer;
    QElapsedTimer m_sinceProgress;
    double m_lastAudioTime = 0; // not a number until the first answer

    bool m_draining = false;
    bool m_drainAgain = false;
    std::atomic<bool> m_wakeupPosted{false};
};
