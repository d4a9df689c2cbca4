// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AudioEngine.h"

#include <functional>
#include <memory>

// What an engine thread drives: one engine's library, called from that
// thread only. Each call may wait on the library, and the library on the
// sound server or the network; none of them is ever made on the player's
// thread.
class EngineSession
{
public:
    virtual ~EngineSession() = default;
    EngineSession(const EngineSession &) = delete;
    EngineSession &operator=(const EngineSession &) = delete;

    // Throws PlayerError when the engine refuses the address.
    virtual void load(const QString &url, int attempt) = 0;
    virtual void stop() = 0;
    virtual void setVolume(int volume) = 0;
    virtual void requestAudioTime() = 0;
    // The name the mixer shows for the stream.
    virtual void setStreamName(const QString &name) = 0;
    // See AudioEngine::setPaused.
    virtual void setPaused(bool paused) = 0;
    // See AudioEngine::setCushion.
    virtual void setCushion(int milliseconds) = 0;
    // Takes the next waiting event without blocking; false when none waits.
    virtual bool next(EngineEvent &event) = 0;

protected:
    EngineSession() = default;
};

// An engine on a thread of its own. The caller's thread only queues commands
// and reads the events the engine thread has turned into plain values. An
// engine that stops answering is left to end on its thread whenever it can
// (see shutDown).
class ThreadedEngine : public AudioEngine
{
public:
    // Made on the engine thread; wakeup, called from any thread, tells that
    // thread the session has events. Throws PlayerError.
    using SessionMaker
        = std::function<std::unique_ptr<EngineSession>(std::function<void()> wakeup)>;

    // Returns at once: the session starts on the engine thread meanwhile,
    // and the commands given wait for it. Its events wait for a wakeup.
    ThreadedEngine(SessionMaker makeSession, std::function<void()> wakeup);
    // Returns at once: the engine is shut down on its thread. At process exit
    // a little time is given to such shutdowns, never much.
    ~ThreadedEngine() override;

    // wakeup may be called from any thread whenever events wait: it must only
    // post a call to the thread that drains them.
    void setWakeup(std::function<void()> wakeup);

    void load(const QString &url, int attempt) override;
    void stop() override;
    void setVolume(int volume) override;
    void requestAudioTime() override;
    void shutDown() override;
    bool next(EngineEvent &event) override;
    QString startFailure(int timeoutMs) override;
    void setStreamName(const QString &name) override;
    void setPaused(bool paused) override;
    void setCushion(int milliseconds) override;

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};
