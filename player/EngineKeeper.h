// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>

class AudioEngine;
struct EngineEvent;

// How long an engine may take to answer before it is taken for stuck, in
// milliseconds. The defaults are the program's; tests shorten them.
struct EngineDeadlines
{
    // For the engine to answer a command, or to start a stream it was given,
    // before it is taken for stuck and replaced.
    int engineAnswer = 3000;
    // For the audio clock: the core reads it at once, unless its sound output
    // holds it (a sound server gone from under it), when the station is
    // silent though it reads as playing.
    int audioAnswer = 750;
};

// Keeps one engine answering for the player: it gives the engine the
// player's commands, watches that it carries them out, and replaces one that
// stops answering (its sound server hangs), leaving that one to end on its
// thread. Never more than one such engine ends beside the one in use: while
// it does, a stuck engine is waited for instead.
//
// Lives on the player's (GUI) thread; every signal is emitted there, from
// inside a call of the player's, a timer of its own, or the queued call an
// engine's wakeup posts: a slot may call the keeper again.
class EngineKeeper : public QObject
{
    Q_OBJECT

public:
    // Makes an engine; wakeup may be called from any thread. Called again
    // whenever an engine stops answering.
    using Factory = std::function<std::unique_ptr<AudioEngine>(std::function<void()> wakeup)>;

    enum class Health {
        Answering,
        Restarting, // a new engine replaced one that stopped answering
        Stuck, // the engine does not answer and cannot be replaced yet
        Broken, // an engine could not start: see failure()
    };

    // What to do with the engine in use. A pure function of its state.
    enum class Choice { Keep, Replace, Wait };
    // answering: it carries out what it is given; abandonedEnding: the one
    // it replaced is still ending.
    static Choice choose(bool answering, bool abandonedEnding);

    explicit EngineKeeper(Factory factory, QObject *parent = nullptr);
    // Returns at once; the engines mute, then shut down on their threads.
    ~EngineKeeper() override;

    void setDeadlines(const EngineDeadlines &deadlines);
    // Why the first engine could not start, waiting at most timeoutMs.
    QString startFailure(int timeoutMs);

    void load(const QString &url, int attempt);
    void stop();
    void setVolume(int volume);
    void requestAudioTime();
    void setStreamName(const QString &name);
    void setPaused(bool paused);
    void setCushion(int milliseconds);
    // The attempt is over: neither its start nor its clock is awaited.
    void attemptClosed();

    // Before a load: replaces the engine where it should be. False when it
    // is stuck and the one before it still ends: nothing given would be done.
    bool readyForLoad();
    // Sound flows on the engine in use: the one it replaced is let go.
    void playing();
    // The restart is no longer news (the attempt ended, the user acted).
    void forgetRestart();

    // The next event of the engine in use that is the player's; the
    // engines' own life (commands done, start, end) is the keeper's.
    bool next(EngineEvent &event);
    // Arms the answer deadline for what is awaited now.
    void watch();

    Health health() const;
    QString failure() const { return m_broken; }

signals:
    void eventsWaiting();
    // The engine in use answered again after it was stuck.
    void answeredAgain();
    // A new engine replaced one that stopped answering: the station again.
    void replaced();
    // The engine stopped answering and cannot be replaced yet.
    void stuck();

private:
    void make();
    void replace();
    void give();
    void hung();
    void abandonedClosed();
    void done(quint64 count);
    void wake();

    Factory m_factory;
    std::unique_ptr<AudioEngine> m_engine;
    // One that stopped answering, still ending on its thread.
    std::unique_ptr<AudioEngine> m_abandoned;
    EngineDeadlines m_deadlines;
    Health m_health = Health::Answering;
    QString m_broken; // an engine could not start
    int m_volume = -1; // the last one given; none yet
    int m_cushion = -1; //  and the same
    quint64 m_given = 0; // commands given to m_engine
    quint64 m_done = 0; //  and carried out
    int m_awaitedAttempt = 0; // a load whose stream is to start; 0: none
    bool m_awaitAudioTime = false;
    // Since when each of those three is awaited.
    QElapsedTimer m_commandClock;
    QElapsedTimer m_startClock;
    QElapsedTimer m_audioClock;
    QTimer m_answerTimer;
    std::atomic<bool> m_wakeupPosted{false};
};
