// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AudioEngine.h"

#include <functional>
#include <memory>

// libmpv's engine on a thread of its own. Every libmpv call can wait on the
// engine's core, and the core on the sound server or a name lookup with no
// deadline; so the caller's thread only queues commands and reads the events
// the engine thread has turned into plain values. An engine that stops
// answering is left to end on its thread whenever it can (see shutDown).
class MpvEngine final : public AudioEngine
{
public:
    // Returns at once: libmpv starts on the engine thread meanwhile, and the
    // commands given wait for it. Its events wait for a wakeup.
    MpvEngine();
    explicit MpvEngine(std::function<void()> wakeup);
    // Returns at once: the engine is shut down on its thread. At process exit
    // a little time is given to such shutdowns, never much.
    ~MpvEngine() override;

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

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};
