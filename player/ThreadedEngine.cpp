// SPDX-License-Identifier: GPL-3.0-or-later
#include "ThreadedEngine.h"

#include "MediaPlayer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

// Engine threads alive in the process, from the engine's start to the end
// of its thread. Never freed: an engine thread may still end after exit
// began.
struct LiveEngines
{
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;

    void add()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        ++count;
    }
    void remove()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        --count;
        changed.notify_all();
    }
    // Whether no more than atMost are alive, waiting at most timeout for it.
    bool waitFor(int atMost, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [this, atMost] { return count <= atMost; });
    }
};

LiveEngines &liveEngines()
{
    static auto *instance = new LiveEngines;
    return *instance;
}

// At process exit we wait a little for the engine threads, so that an
// engine's threads do not outlive the libraries they run in (one shuts down in tens
// of milliseconds); an engine stuck on a sound server that never answers
// must not hold the exit for long either.
struct ExitWait
{
    ExitWait() = default;
    ExitWait(const ExitWait &) = delete;
    ExitWait &operator=(const ExitWait &) = delete;
    ~ExitWait() { liveEngines().waitFor(0, std::chrono::milliseconds(500)); }
};

struct Command
{
    enum Kind { Load, Stop, Volume, AudioTime, StreamName, Pause, Cushion };
    Kind kind;
    quint64 number;
    QString url; // StreamName: the name
    int value = 0; // Load: the attempt; Volume: the volume; Pause: 1 to pause;
                   // Cushion: milliseconds
};

} // namespace

// What the two threads share; every member under the mutex. The engine
// thread never holds it across a call of its session.
struct ThreadedEngine::Shared
{
    SessionMaker makeSession;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Command> commands;
    quint64 given = 0; // commands numbered so far
    bool engineWoken = false; // the session has events
    bool quit = false;
    bool started = false; // the session started, or failed to
    QString failure; //        why it failed
    std::condition_variable startedOrNot;
    bool closedEvent = false; // Closed once gone
    std::deque<EngineEvent> events;
    std::function<void()> wakeup;

    void give(Command command);
    quint64 doneSoFar();
    void post(std::vector<EngineEvent> &batch);
    std::unique_ptr<EngineSession> startSession(std::vector<EngineEvent> &out);
    bool awaitWork(std::optional<Command> &command, bool &drain);
    void run();
    void carryOut(EngineSession &session, const Command &command, std::vector<EngineEvent> &out);
};

// A later command makes some waiting ones pointless: a load or a stop
// replaces whatever the engine was to play, a volume the one before it. An
// engine held up by its sound server then comes back to the last of them
// only, not to everything the user did meanwhile. A volume takes the place
// of the one waiting, not a place behind a load given since: the station
// starts at it.
void ThreadedEngine::Shared::give(Command command)
{
    const std::lock_guard<std::mutex> lock(mutex);
    if (quit)
        return;
    command.number = ++given;
    const auto plays = [](const Command &c) {
        return c.kind == Command::Load || c.kind == Command::Stop;
    };
    // A pause is never merged into one given before a load: it would then
    // act on the stream the load replaces.
    if (!plays(command) && command.kind != Command::Pause) {
        for (Command &waiting : commands) {
            if (waiting.kind == command.kind) {
                waiting.value = command.value;
                waiting.url = command.url;
                return;
            }
        }
    } else {
        commands.erase(std::remove_if(commands.begin(), commands.end(), plays), commands.end());
    }
    commands.push_back(std::move(command));
    wake.notify_one();
}

// Commands are numbered as given and waiting ones kept in that order, so
// all given before the first one still waiting are done.
quint64 ThreadedEngine::Shared::doneSoFar()
{
    const std::lock_guard<std::mutex> lock(mutex);
    return commands.empty() ? given : commands.front().number - 1;
}

void ThreadedEngine::Shared::post(std::vector<EngineEvent> &batch)
{
    if (batch.empty())
        return;
    const std::lock_guard<std::mutex> lock(mutex);
    for (EngineEvent &event : batch) {
        if (event.kind == EngineEvent::Done && !events.empty()
            && events.back().kind == EngineEvent::Done)
            events.back().done = event.done;
        else
            events.push_back(std::move(event));
    }
    batch.clear();
    if (wakeup)
        wakeup();
}

void ThreadedEngine::Shared::carryOut(EngineSession &session, const Command &command,
                                      std::vector<EngineEvent> &out)
{
    switch (command.kind) {
    case Command::Load:
        try {
            session.load(command.url, command.value);
        } catch (const PlayerError &error) {
            EngineEvent refused;
            refused.kind = EngineEvent::Refused;
            refused.attempt = command.value;
            refused.text = error.message();
            out.push_back(std::move(refused));
        }
        break;
    case Command::Stop:
        session.stop();
        break;
    case Command::Volume:
        session.setVolume(command.value);
        break;
    case Command::AudioTime:
        session.requestAudioTime();
        break;
    case Command::StreamName:
        session.setStreamName(command.url);
        break;
    case Command::Pause:
        session.setPaused(command.value != 0);
        break;
    case Command::Cushion:
        session.setCushion(command.value);
        break;
    }
}

// Never waits for an engine being replaced: every moment here is silence
// after the player replaced a stuck one.
std::unique_ptr<EngineSession> ThreadedEngine::Shared::startSession(std::vector<EngineEvent> &out)
{
    std::unique_ptr<EngineSession> session;
    try {
        session = makeSession([this] {
            const std::lock_guard<std::mutex> lock(mutex);
            engineWoken = true;
            wake.notify_one();
        });
        EngineEvent ready;
        ready.kind = EngineEvent::Ready;
        out.push_back(std::move(ready));
    } catch (const PlayerError &error) {
        EngineEvent broken;
        broken.kind = EngineEvent::Broken;
        broken.text = error.message();
        out.push_back(std::move(broken));
    }
    const std::lock_guard<std::mutex> lock(mutex);
    started = true;
    if (!session)
        failure = out.back().text;
    startedOrNot.notify_all();
    return session;
}

// Waits for a command or for the session's events; false once the engine
// quits.
bool ThreadedEngine::Shared::awaitWork(std::optional<Command> &command, bool &drain)
{
    std::unique_lock<std::mutex> lock(mutex);
    wake.wait(lock, [this] { return quit || !commands.empty() || engineWoken; });
    if (quit)
        return false;
    if (!commands.empty()) {
        command = std::move(commands.front());
        commands.pop_front();
    }
    drain = engineWoken;
    engineWoken = false;
    return true;
}

// The engine thread: one command at a time, in order, then whatever the
// session has to say.
void ThreadedEngine::Shared::run()
{
    std::vector<EngineEvent> out;
    std::unique_ptr<EngineSession> session = startSession(out);
    post(out);
    std::optional<Command> command;
    bool drain = false;
    while (awaitWork(command, drain)) {
        if (command) {
            if (session)
                carryOut(*session, *command, out);
            EngineEvent done;
            done.kind = EngineEvent::Done;
            done.done = doneSoFar();
            out.push_back(std::move(done));
        }
        if (drain && session) {
            EngineEvent event;
            while (session->next(event)) {
                if (event.kind != EngineEvent::Other)
                    out.push_back(std::move(event));
            }
        }
        post(out);
        command.reset();
        drain = false;
    }
    session.reset();
    EngineEvent closed;
    closed.kind = EngineEvent::Closed;
    const std::lock_guard<std::mutex> lock(mutex);
    if (closedEvent && wakeup) {
        events.push_back(std::move(closed));
        wakeup();
    }
}

ThreadedEngine::ThreadedEngine(SessionMaker makeSession, std::function<void()> wakeup)
    : m_shared(std::make_shared<Shared>())
{
    static const ExitWait exitWait;
    m_shared->makeSession = std::move(makeSession);
    m_shared->wakeup = std::move(wakeup);
    LiveEngines &live = liveEngines();
    live.add();
    std::thread([shared = m_shared, &live] {
        shared->run();
        live.remove();
    }).detach();
}

ThreadedEngine::~ThreadedEngine()
{
    const std::lock_guard<std::mutex> lock(m_shared->mutex);
    // After this the engine thread calls no wakeup of ours any more.
    m_shared->wakeup = nullptr;
    m_shared->quit = true;
    m_shared->commands.clear();
    m_shared->wake.notify_one();
}

void ThreadedEngine::setWakeup(std::function<void()> wakeup)
{
    const std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->wakeup = std::move(wakeup);
    if (!m_shared->events.empty() && m_shared->wakeup)
        m_shared->wakeup();
}

void ThreadedEngine::load(const QString &url, int attempt)
{
    m_shared->give(Command{Command::Load, 0, url, attempt});
}

void ThreadedEngine::stop()
{
    m_shared->give(Command{Command::Stop, 0, {}, 0});
}

void ThreadedEngine::setVolume(int volume)
{
    m_shared->give(Command{Command::Volume, 0, {}, volume});
}

void ThreadedEngine::requestAudioTime()
{
    m_shared->give(Command{Command::AudioTime, 0, {}, 0});
}

void ThreadedEngine::shutDown()
{
    const std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->quit = true;
    m_shared->closedEvent = true;
    m_shared->commands.clear();
    m_shared->events.clear();
    m_shared->wake.notify_one();
}

QString ThreadedEngine::startFailure(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    m_shared->startedOrNot.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [this] { return m_shared->started; });
    return m_shared->failure;
}

bool ThreadedEngine::next(EngineEvent &event)
{
    const std::lock_guard<std::mutex> lock(m_shared->mutex);
    if (m_shared->events.empty())
        return false;
    event = std::move(m_shared->events.front());
    m_shared->events.pop_front();
    return true;
}

void ThreadedEngine::setPaused(bool paused)
{
    m_shared->give(Command{Command::Pause, 0, {}, paused ? 1 : 0});
}

void ThreadedEngine::setCushion(int milliseconds)
{
    m_shared->give(Command{Command::Cushion, 0, {}, milliseconds});
}

void ThreadedEngine::setStreamName(const QString &name)
{
    m_shared->give(Command{Command::StreamName, 0, name, 0});
}
