#pragma once

#include "MediaPlayer.h"
#include "StatusText.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <memory>

class MpvSession;
struct EngineEvent;
class QNetworkAccessManager;
class QNetworkReply;

// The player on libmpv, for live radio: it opens a station, follows the
// playlist a station may answer with, keeps the stream going through drops
// and stalls, and tells every step in a French status text.
//
// States: Stopped -> Connecting -> Buffering <-> Playing; a stream that drops
// or stalls after it played goes Reconnecting -> Buffering -> Playing again,
// until it has been gone for too long; then, as for a station that never
// played, Failed with the cause in the status.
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
        int firstRetry = 1000; // doubles at each attempt...
        int maxRetry = 10000; // ...up to this
        int giveUp = 60000; // of reconnecting before giving up
    };

    explicit MpvPlayer(QObject *owner);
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

    void drainEvents();
    void handle(const EngineEvent &event);
    void handleEndFile(const EngineEvent &event);
    void handleProperty(const QByteArray &name, const QVariant &value);
    void handleMetadata(const QVariantMap &metadata);

    void open();
    void closeAttempt(bool stopEngine = true);
    void settleEnd(bool waitedEnough);
    void attemptEnded(FailureCause cause);
    void reconnect(const FailureCause &cause);
    void fail(const QString &text);
    void fetchPlaylist();
    void playlistFetched();
    void dropFetch();
    void checkProgress();
    void openTimedOut();
    void refreshPlaying();
    void applyVolume(int volume);

    void setState(State state, const QString &text);
    void publish();
    QString host() const;

    std::unique_ptr<MpvSession> m_session;
    std::unique_ptr<Item> m_item;
    std::unique_ptr<Volume> m_volume;
    QNetworkAccessManager *m_network = nullptr;
    QPointer<QNetworkReply> m_fetch;
    Timing m_timing;

    // What the window asked for, and the stream now tried for it (after a
    // playlist or the MMS fallback).
    QString m_url;
    QUrl m_stream;

    // The engine's playlist entries of the attempt now running (a playlist
    // the engine reads itself adds entries); 0 when no attempt runs.
    qint64 m_entry = 0;
    qint64 m_lastEntry = 0;
    qint64 m_startedEntry = 0;
    bool m_loaded = false;
    bool m_restarted = false;
    bool m_pausedForCache = false;
    bool m_awaitingSound = false; // playing again once the sound moves on
    bool m_soundCame = false; // this attempt has played
    int m_bufferPercent = -1;
    bool m_endPending = false;
    bool m_explained = false; // the engine said all it will say about the end
    FailureCause m_cause;

    // Per station.
    bool m_everPlayed = false;
    bool m_triedTcp = false;
    int m_playlistDepth = 0;
    int m_attempt = 0;
    QElapsedTimer m_lostSince;
    QString m_name;
    QString m_codec;
    int m_kbps = 0;

    QTimer m_openTimer;
    QTimer m_retryTimer;
    QTimer m_progressTimer;
    QTimer m_causeTimer;
    QElapsedTimer m_sinceProgress;
    double m_lastAudioTime = 0; // not a number until the first answer

    State m_state = Stopped;
    QString m_status;
    State m_publishedState = Stopped;
    QString m_publishedStatus;

    bool m_draining = false;
    bool m_drainAgain = false;
    std::atomic<bool> m_wakeupPosted{false};
};
