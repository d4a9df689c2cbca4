// SPDX-License-Identifier: GPL-3.0-or-later
#include "MpvPlayer.h"

#include "AudioEngine.h"
#include "BuiltInEngine.h"
#include "Playlist.h"
#include "PlaylistFetch.h"
#include "StreamText.h"

#include <QVariantMap>
#include <algorithm>
#include <cmath>

namespace {

bool isMms(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == u"mms" || scheme == u"mmsh";
}

QString metadataText(const QVariantMap &metadata, QLatin1String key)
{
    for (auto it = metadata.begin(); it != metadata.end(); ++it) {
        if (it.key().compare(key, Qt::CaseInsensitive) == 0)
            return StreamText::decode(it.value().toByteArray());
    }
    return {};
}

} // namespace

class MpvPlayer::Item final : public MediaItem
{
public:
    QString getItemInfo(const QString &attribute) const override
    {
        if (attribute.compare(QLatin1String("Title"), Qt::CaseInsensitive) == 0)
            return title;
        if (attribute.compare(QLatin1String("SourceURL"), Qt::CaseInsensitive) == 0)
            return url;
        return {};
    }

    QString title;
    QString url;
};

// Every way into the player (a call, a timer, a round of engine events) runs
// as one batch, and the window hears of the outcome when the batch is over,
// never half-way: its handler may run the event loop, which brings further
// calls, or even destroy the player.
class MpvPlayer::Batch
{
public:
    explicit Batch(MpvPlayer &player) : m_player(player) { ++m_player.m_batch; }
    ~Batch()
    {
        if (--m_player.m_batch != 0)
            return;
        m_player.watchEngine();
        m_player.announce();
    }
    Batch(const Batch &) = delete;
    Batch &operator=(const Batch &) = delete;

private:
    MpvPlayer &m_player;
};

class MpvPlayer::Volume final : public PlayerSettings
{
public:
    explicit Volume(MpvPlayer &player) : m_player(player) { m_player.sendVolume(m_volume); }
    void setVolume(int volume) override
    {
        m_volume = std::clamp(volume, 0, 100);
        // The engine keeps it for every later stream, so a new station starts
        // at this volume from its first sample.
        const Batch batch(m_player);
        m_player.sendVolume(m_volume);
    }
    int volume() const override { return m_volume; }

private:
    MpvPlayer &m_player;
    // A new player starts half-way, never at full loudness.
    int m_volume = 50;
};

MpvPlayer::MpvPlayer(QObject *owner)
    : MpvPlayer(owner, [](std::function<void()> wakeup) {
        return std::make_unique<BuiltInEngine>(std::move(wakeup));
    })
{ }

MpvPlayer::EngineFactory MpvPlayer::startEngine()
{
    auto early
        = std::make_shared<std::unique_ptr<BuiltInEngine>>(std::make_unique<BuiltInEngine>());
    return [early](std::function<void()> wakeup) -> std::unique_ptr<AudioEngine> {
        if (std::unique_ptr<BuiltInEngine> engine = std::move(*early)) {
            engine->setWakeup(std::move(wakeup));
            return engine;
        }
        return std::make_unique<BuiltInEngine>(std::move(wakeup));
    };
}

MpvPlayer::MpvPlayer(QObject *owner, EngineFactory factory)
    : MediaPlayer(owner), m_makeEngine(std::move(factory)), m_shown{Stopped, StatusText::ready()}
{
    makeEngine();
    // The window reports an engine that cannot start at all as it opens, so
    // this waits for libmpv to start (started early, it has by now). Bounded
    // all the same: a late failure is told in the status instead.
    const QString failure = m_engine->startFailure(2000);
    if (!failure.isEmpty())
        throw PlayerError(failure);
    m_volume = std::make_unique<Volume>(*this);
    m_fetch = new PlaylistFetch(this, [this](const QUrl &stream, const FailureCause &cause) {
        playlistFetched(stream, cause);
    });

    m_openTimer.setSingleShot(true);
    m_retryTimer.setSingleShot(true);
    m_causeTimer.setSingleShot(true);
    m_answerTimer.setSingleShot(true);

    connect(&m_openTimer, &QTimer::timeout, this, [this] {
        // Nothing came in time: a server that trickles its headers is never
        // timed out by the engine itself. Nor is a stream held up by its own
        // sound output opening on a server that takes the stream and never
        // starts it (pipewire-pulse over a stopped PipeWire): then the engine
        // itself does not answer. So the station is blamed only once the
        // engine answers; one that does not is stuck (see watchEngine).
        const Batch batch(*this);
        m_attempt.overdue = true;
        requestAudioTime();
    });
    connect(&m_retryTimer, &QTimer::timeout, this, [this] {
        const Batch batch(*this);
        if (m_phase == Phase::NoOutput && m_engineStuck) {
            if (abandonedEnding()) {
                // The one before is stuck too: wait on, rather than pile up
                // engines on a sound server that does not answer.
                ++m_run.outputAttempts;
                m_run.retryDelay = retryDelay(m_timing.outputRetry, m_run.outputAttempts);
                m_retryTimer.start(m_run.retryDelay);
                return;
            }
            replaceEngine();
        }
        move(Input::RetryDue);
    });
    connect(&m_causeTimer, &QTimer::timeout, this, [this] {
        const Batch batch(*this);
        settleEnd(true);
    });
    connect(&m_progressTimer, &QTimer::timeout, this, [this] {
        const Batch batch(*this);
        progressTick();
    });
    connect(&m_answerTimer, &QTimer::timeout, this, [this] {
        const Batch batch(*this);
        engineHung();
    });
}

MpvPlayer::~MpvPlayer()
{
    m_fetch->drop();
    // Return at once; the engines mute, then shut down on their threads.
    m_engine.reset();
    m_abandoned.reset();
}

void MpvPlayer::setTiming(const Timing &timing)
{
    m_timing = timing;
}

// The machine. Every move between phases is here; an input that a phase does
// not take changes nothing (stale events of a stream already left, a timer
// that fired as its phase ended).
MpvPlayer::Phase MpvPlayer::transition(Phase from, Input input)
{
    const bool streamOpen = from == Phase::Loaded || from == Phase::Filling
        || from == Phase::Resuming || from == Phase::Playing;
    const bool attempt
        = streamOpen || from == Phase::Opening || from == Phase::Fetching || from == Phase::Ending;
    switch (input) {
    case Input::Choose:
        return Phase::Opening;
    case Input::Stop:
        return Phase::Stopped;
    case Input::Wake:
        return from == Phase::Idle || from == Phase::Stopped ? Phase::None : Phase::Opening;
    case Input::RetryDue:
        return from == Phase::Waiting || from == Phase::NoOutput ? Phase::Opening : Phase::None;
    case Input::NetworkBack:
        // A try still opening was started without the network: it may hang
        // until the engine's own time-out, so it starts again now.
        return from == Phase::Waiting || from == Phase::Opening ? Phase::Opening : Phase::None;
    case Input::Loaded:
        return from == Phase::Opening ? Phase::Loaded : Phase::None;
    case Input::Restart:
        // Sound must then move: the engine also restarts with no sound at all
        // when the sound system refuses.
        return from == Phase::Loaded || from == Phase::Resuming || from == Phase::Playing
            ? Phase::Resuming
            : Phase::None;
    case Input::CachePause:
        return streamOpen ? Phase::Filling : Phase::None;
    case Input::CacheResume:
        // The engine also clears the pause when a stream ends: only sound
        // coming again means playing again.
        return from == Phase::Filling ? Phase::Resuming : Phase::None;
    case Input::Sound:
        return from == Phase::Resuming ? Phase::Playing : Phase::None;
    case Input::End:
        return streamOpen || from == Phase::Opening ? Phase::Ending : Phase::None;
    case Input::Fetch:
        return from == Phase::Opening ? Phase::Fetching : Phase::None;
    case Input::NextStream:
        return attempt ? Phase::Opening : Phase::None;
    case Input::Retry:
        return attempt ? Phase::Waiting : Phase::None;
    case Input::OutputLost:
        return attempt || from == Phase::Waiting || from == Phase::NoOutput ? Phase::NoOutput
                                                                            : Phase::None;
    case Input::Fail:
        return attempt ? Phase::Failed : Phase::None;
    case Input::NewEngine:
        return attempt || from == Phase::Waiting || from == Phase::NoOutput ? Phase::Opening
                                                                            : Phase::None;
    }
    return Phase::None;
}

bool MpvPlayer::move(Input input)
{
    const Phase to = transition(m_phase, input);
    if (to == Phase::None)
        return false;
    m_phase = to;
    enter(to);
    return true;
}

// What a phase does as it starts.
void MpvPlayer::enter(Phase phase)
{
    if (phase != Phase::Waiting && phase != Phase::NoOutput)
        m_retryTimer.stop();
    switch (phase) {
    case Phase::Opening:
        // No stop first: loading replaces what plays.
        closeAttempt(false);
        if (!m_broken.isEmpty()) {
            fail(m_broken);
            return;
        }
        if (m_engineStuck) {
            if (abandonedEnding()) {
                // Nothing given to it would be carried out: wait for it.
                ++m_run.outputAttempts;
                m_run.retryDelay = retryDelay(m_timing.outputRetry, m_run.outputAttempts);
                move(Input::OutputLost);
                return;
            }
            replaceEngine();
        }
        // An engine made beside a stuck one cannot tell why a stream fails;
        // now that that one is gone, a new one can.
        if (m_freshEngine && !m_abandoned)
            replaceEngine();
        load();
        m_openTimer.start(m_timing.openDeadline);
        break;
    case Phase::Fetching:
        m_openTimer.stop();
        ++m_run.playlistDepth;
        m_fetch->start(m_run.stream, m_timing.openDeadline);
        break;
    case Phase::Loaded:
        m_openTimer.stop();
        m_attempt.audioTime = std::nan("");
        m_attempt.sinceSound.start();
        // A stall is seen within a second of its deadline.
        m_progressTimer.start(std::clamp(m_timing.stall / 4, 1, 1000));
        break;
    case Phase::Resuming:
        requestAudioTime();
        break;
    case Phase::Playing:
        m_run.everPlayed = true;
        m_attempt.played = true;
        m_run.attempts = 0;
        m_run.outputAttempts = 0;
        m_restarting = false;
        // Sound flows on the new engine while the one it replaced is still
        // stuck: that one waits on a server that has gone (mpv 0.35's
        // PipeWire output waits for good on one) and is let go, a sleeping
        // thread rather than a sound. Until then a stall leaves the player
        // waiting on the two, never making a third beside them.
        m_abandoned.reset();
        break;
    case Phase::Ending:
        m_openTimer.stop();
        m_progressTimer.stop();
        // libmpv hands out the end of a stream before the messages that
        // explain it; the engine's own closing line usually ends the wait
        // much sooner.
        if (m_attempt.cause.kind == FailureCause::Unknown && !m_attempt.explained)
            m_causeTimer.start(m_timing.causeWait);
        break;
    case Phase::Waiting:
    case Phase::NoOutput:
        closeAttempt(true);
        m_retryTimer.start(m_run.retryDelay);
        break;
    case Phase::Failed:
    case Phase::Stopped:
        closeAttempt(true);
        break;
    case Phase::None:
    case Phase::Idle:
    case Phase::Filling:
        break;
    }
}

// The status of each phase; the window is told whenever it changes.
MpvPlayer::Shown MpvPlayer::describe() const
{
    switch (m_phase) {
    case Phase::None:
    case Phase::Idle:
        return {Stopped, StatusText::ready()};
    case Phase::Stopped:
        return {Stopped, StatusText::stopped()};
    case Phase::Opening:
    case Phase::Fetching:
        if (m_restarting)
            return {Reconnecting, StatusText::engineRestarting()};
        if (m_run.outputAttempts > 0)
            return {Reconnecting, StatusText::outputRetrying()};
        if (m_run.attempts > 0 && m_run.everPlayed)
            return {Reconnecting,
                    StatusText::reconnecting(m_run.lastCause, m_run.lastHost, m_run.attempts)};
        if (m_run.attempts > 0)
            return {Connecting, StatusText::retrying(host(), m_run.attempts)};
        if (m_run.stream.scheme().toLower() == u"mmst")
            return {Connecting, StatusText::connectingOverTcp(host())};
        return {Connecting, StatusText::connecting(host())};
    case Phase::Loaded:
    case Phase::Resuming:
        return {Buffering, StatusText::buffering(-1)};
    case Phase::Filling:
        return {Buffering, StatusText::buffering(m_attempt.bufferPercent)};
    case Phase::Playing:
        return {Playing,
                StatusText::playing(m_run.name.isEmpty() ? host() : m_run.name, m_run.codec,
                                    m_run.kbps)};
    case Phase::Ending:
        // Worded once the cause is known, a moment from now; but no longer
        // playing meanwhile.
        if (m_shown.state == Playing)
            return {Reconnecting, StatusText::interrupted()};
        return m_shown;
    case Phase::Waiting:
        if (m_run.everPlayed)
            return {Reconnecting,
                    StatusText::reconnectingIn(m_run.lastCause, m_run.lastHost, m_run.attempts,
                                               m_run.retryDelay)};
        return {Reconnecting,
                StatusText::waiting(m_run.lastCause, m_run.lastHost, m_run.retryDelay)};
    case Phase::NoOutput:
        if (m_engineStuck)
            return {Reconnecting, StatusText::engineWaiting(m_run.retryDelay)};
        return {Reconnecting, StatusText::outputWaiting(m_run.retryDelay)};
    case Phase::Failed:
        return {Failed, m_run.failure};
    }
    return m_shown;
}

// Tells the window, once per change of state or text.
void MpvPlayer::announce()
{
    const Shown now = describe();
    if (now.state == m_shown.state && now.text == m_shown.text)
        return;
    m_shown = now;
    // May destroy the player: nothing after this.
    emit PlayStateChange(now.state);
}

void MpvPlayer::setURL(const QString &url)
{
    const QUrl stream(url.trimmed(), QUrl::StrictMode);
    if (!Playlist::isNetworkStream(stream))
        throw PlayerError(QStringLiteral("Adresse de station invalide : %1").arg(url));

    const Batch batch(*this);
    m_url = url;
    m_run = Run{};
    m_run.stream = stream;
    m_restarting = false;
    if (!m_item)
        m_item = std::make_unique<Item>();
    m_item->title.clear();
    m_item->url = url;
    move(Input::Choose);
}

QString MpvPlayer::URL() const
{
    return m_url;
}

void MpvPlayer::stop()
{
    const Batch batch(*this);
    m_restarting = false;
    move(Input::Stop);
}

QString MpvPlayer::status() const
{
    return m_shown.text;
}

MediaPlayer::State MpvPlayer::playState() const
{
    return m_shown.state;
}

MediaItem *MpvPlayer::currentMedia() const
{
    return m_item.get();
}

PlayerSettings *MpvPlayer::settings()
{
    return m_volume.get();
}

void MpvPlayer::networkAvailable()
{
    const Batch batch(*this);
    move(Input::NetworkBack);
}

void MpvPlayer::resumedFromSleep()
{
    const Batch batch(*this);
    if (transition(m_phase, Input::Wake) == Phase::None)
        return;
    // A new start: what failed before the sleep tells nothing of now.
    m_run.attempts = 0;
    m_run.outputAttempts = 0;
    move(Input::Wake);
}

QString MpvPlayer::host() const
{
    return m_run.stream.host();
}

// Forgets the attempt now running; the engine stops it, and its last events
// no longer carry the attempt's number.
void MpvPlayer::closeAttempt(bool stopEngine)
{
    if (stopEngine && m_attempt.number != 0)
        this->stopEngine();
    m_fetch->drop();
    m_attempt = Attempt{};
    m_awaitStart = false;
    m_awaitAudioTime = false;
    m_openTimer.stop();
    m_causeTimer.stop();
    m_progressTimer.stop();
}

void MpvPlayer::give()
{
    if (m_given == m_done)
        m_commandClock.start();
    ++m_given;
}

void MpvPlayer::load()
{
    m_attempt.number = ++m_lastAttempt;
    m_attempt.since.start();
    m_awaitStart = true;
    m_startClock.start();
    give();
    m_engine->load(m_run.stream.toString(QUrl::FullyEncoded), m_attempt.number);
}

void MpvPlayer::stopEngine()
{
    give();
    m_engine->stop();
}

void MpvPlayer::requestAudioTime()
{
    if (!m_awaitAudioTime)
        m_audioClock.start();
    m_awaitAudioTime = true;
    give();
    m_engine->requestAudioTime();
}

void MpvPlayer::sendVolume(int volume)
{
    give();
    m_engine->setVolume(volume);
}

void MpvPlayer::makeEngine()
{
    // The engine calls this from its own threads: only post the drain to
    // ours, once until that drain has run.
    m_engine = m_makeEngine([this] {
        if (!m_wakeupPosted.exchange(true))
            QMetaObject::invokeMethod(this, &MpvPlayer::drainEvents, Qt::QueuedConnection);
    });
    m_given = 0;
    m_done = 0;
    m_awaitStart = false;
    m_awaitAudioTime = false;
    m_engineStuck = false;
    m_engineHears = true;
    m_freshEngine = false;
}

// The stuck engine is left to end on its thread whenever its sound server
// lets it; the new one gets the volume first, so the station it opens next
// starts at it.
void MpvPlayer::replaceEngine()
{
    m_abandoned = std::move(m_engine);
    m_abandoned->shutDown();
    makeEngine();
    if (m_volume)
        sendVolume(m_volume->volume());
}

// The engine is expected to answer: every command, the start of a stream it
// was given, every audio clock asked for. It answers in milliseconds unless
// its core waits on something that may never come.
void MpvPlayer::watchEngine()
{
    qint64 left = -1;
    const auto waited = [&left](bool awaited, const QElapsedTimer &clock, int deadline) {
        if (awaited && clock.isValid()) {
            const qint64 more = std::max<qint64>(0, deadline - clock.elapsed());
            left = left < 0 ? more : std::min(left, more);
        }
    };
    waited(m_given > m_done, m_commandClock, m_timing.engineAnswer);
    waited(m_awaitStart, m_startClock, m_timing.engineAnswer);
    waited(m_awaitAudioTime, m_audioClock, m_timing.audioAnswer);
    if (m_engineStuck || left < 0)
        m_answerTimer.stop();
    else
        m_answerTimer.start(int(left));
}

void MpvPlayer::engineAnswered()
{
    if (!m_engineStuck || m_given > m_done)
        return;
    // Its sound server answered again: the station now, not after the wait.
    m_engineStuck = false;
    m_run.outputAttempts = 0;
    move(Input::RetryDue);
}

void MpvPlayer::engineHung()
{
    if (!abandonedEnding()) {
        replaceEngine();
        if (transition(m_phase, Input::NewEngine) != Phase::None) {
            m_restarting = true;
            move(Input::NewEngine);
        }
        return;
    }
    m_engineStuck = true;
    m_restarting = false;
    ++m_run.outputAttempts;
    m_run.retryDelay = retryDelay(m_timing.outputRetry, m_run.outputAttempts);
    move(Input::OutputLost);
}

bool MpvPlayer::abandonedEnding() const
{
    return m_abandoned != nullptr;
}

void MpvPlayer::abandonedClosed()
{
    m_abandoned.reset();
    if (!m_engineHears)
        m_freshEngine = true;
    // The engine now in use is stuck as well: replaced at once.
    if (!m_engineStuck)
        return;
    replaceEngine();
    if (m_phase == Phase::NoOutput) {
        m_restarting = true;
        move(Input::NewEngine);
    }
}

// Re-entered when a PlayStateChange handler runs the event loop: the nested
// call only asks the outer one to go round again, so events are handled in
// order and one at a time.
void MpvPlayer::drainEvents()
{
    m_wakeupPosted = false;
    if (m_draining) {
        m_drainAgain = true;
        return;
    }
    m_draining = true;
    // A handler may even destroy the player from inside its event loop.
    const QPointer<MpvPlayer> alive(this);
    do {
        m_drainAgain = false;
        {
            const Batch batch(*this);
            EngineEvent event;
            // All an abandoned engine has left to say is that it is gone.
            while (m_abandoned && m_abandoned->next(event)) {
                if (event.kind == EngineEvent::Closed)
                    abandonedClosed();
            }
            while (m_engine->next(event))
                handle(event);
            settleEnd(false);
        }
        if (!alive)
            return;
    } while (m_drainAgain);
    m_draining = false;
}

void MpvPlayer::handle(const EngineEvent &event)
{
    // The engine's own life first: these are about no attempt.
    switch (event.kind) {
    case EngineEvent::Done:
        if (event.done > m_done) {
            m_done = event.done;
            // The engine moves: the commands left are counted from now.
            m_commandClock.start();
            engineAnswered();
        }
        return;
    case EngineEvent::Ready:
        m_engineHears = event.hearsCauses;
        return;
    case EngineEvent::Broken:
        m_broken = event.text;
        fail(m_broken);
        return;
    case EngineEvent::Closed:
        return;
    case EngineEvent::Property:
        if (event.property == "audio-pts") {
            m_awaitAudioTime = false;
            if (m_attempt.overdue && m_phase == Phase::Opening) {
                conclude(FailureCause{FailureCause::Timeout, 0});
                return;
            }
        }
        break;
    default:
        break;
    }
    // The events of an attempt already left are none of ours.
    if (m_attempt.number == 0 || event.attempt != m_attempt.number)
        return;
    switch (event.kind) {
    case EngineEvent::StartFile:
        m_attempt.started = true;
        m_awaitStart = false;
        break;
    case EngineEvent::Refused:
        m_awaitStart = false;
        fail(event.text);
        break;
    case EngineEvent::FileLoaded:
        if (m_attempt.started)
            move(Input::Loaded);
        break;
    case EngineEvent::PlaybackRestart:
        move(Input::Restart);
        break;
    case EngineEvent::EndFile:
        endFile(event);
        break;
    case EngineEvent::Property:
        property(event.property, event.value);
        break;
    case EngineEvent::Log:
        if (m_attempt.cause.kind == FailureCause::Unknown)
            m_attempt.cause = FailureCause::fromLogLine(event.logLine);
        // It may come before or after the end it explains.
        if (FailureCause::endsExplanation(event.logLine))
            m_attempt.explained = true;
        break;
    default:
        break;
    }
}

void MpvPlayer::endFile(const EngineEvent &event)
{
    if (m_attempt.ended)
        return;
    switch (event.endReason) {
    case EngineEvent::Redirect:
        // The station answered with a playlist the engine read itself; it goes
        // on with the entries it added.
        if (event.insertedCount == 0) {
            m_attempt.ended = true;
            m_attempt.cause.kind = FailureCause::EmptyPlaylist;
            move(Input::End);
        }
        return;
    case EngineEvent::Stop:
    case EngineEvent::Quit:
        return;
    case EngineEvent::Eof:
    case EngineEvent::Error:
        break;
    }
    if (event.moreEntries) {
        m_attempt.cause = FailureCause();
        m_attempt.explained = false;
        return;
    }
    m_attempt.ended = true;
    if (event.endReason == EngineEvent::Error && event.unknownFormat && m_phase == Phase::Opening
        && m_run.playlistDepth < 2) {
        // Perhaps a playlist the engine does not read (ASX, Windows Media's
        // reference form): fetch it and look, over HTTP only.
        const QString scheme = m_run.stream.scheme().toLower();
        if (scheme == u"http" || scheme == u"https") {
            move(Input::Fetch);
            return;
        }
    }
    if (event.cause.kind != FailureCause::Unknown) {
        m_attempt.cause = event.cause; // no log line to wait for
        m_attempt.explained = true;
    }
    if (event.noAudioOutput)
        m_attempt.cause.kind = FailureCause::NoAudioOutput;
    else if (event.unknownFormat)
        m_attempt.cause.kind = FailureCause::Format;
    else if (event.endReason == EngineEvent::Eof && m_attempt.played)
        m_attempt.cause.kind = endedSilent() ? FailureCause::Stalled : FailureCause::Ended;
    move(Input::End);
}

// Words the end of an attempt once its cause is known, or once the log had
// time enough to tell it.
void MpvPlayer::settleEnd(bool waitedEnough)
{
    if (m_phase != Phase::Ending
        || (m_attempt.cause.kind == FailureCause::Unknown && !waitedEnough && !m_attempt.explained))
        return;
    conclude(m_attempt.cause);
}

// The attempt is over, for this cause: what next is the policy's.
void MpvPlayer::conclude(const FailureCause &cause)
{
    m_restarting = false;
    RetryPolicy::Ending ending;
    ending.cause = cause;
    ending.ranMs = m_attempt.since.isValid() ? int(m_attempt.since.elapsed()) : 0;
    ending.causesHeard = m_engineHears;
    RetryPolicy::Station station;
    station.everPlayed = m_run.everPlayed;
    station.mmsOverHttp = isMms(m_run.stream) && !m_run.triedTcp;
    station.attempts = m_run.attempts;
    station.outputAttempts = m_run.outputAttempts;
    const RetryPolicy::Decision decision = RetryPolicy::decide(ending, station, m_timing, host());

    if (decision.action != RetryPolicy::Decision::WaitForOutput)
        m_run.outputAttempts = 0;
    switch (decision.action) {
    case RetryPolicy::Decision::WaitForOutput:
        ++m_run.outputAttempts;
        m_run.retryDelay = decision.delayMs;
        move(Input::OutputLost);
        return;
    case RetryPolicy::Decision::TryTcp:
        m_run.triedTcp = true;
        m_run.stream.setScheme(QStringLiteral("mmst"));
        move(Input::NextStream);
        return;
    case RetryPolicy::Decision::Fail:
        fail(decision.text);
        return;
    case RetryPolicy::Decision::Retry:
        break;
    }
    ++m_run.attempts;
    m_run.lastCause = decision.cause;
    m_run.lastHost = host();
    m_run.retryDelay = decision.delayMs;
    if (!m_run.everPlayed) {
        // Each new try at a station that never played starts from its own
        // address again: its playlist and both MMS protocols.
        m_run.stream = QUrl(m_url.trimmed(), QUrl::StrictMode);
        m_run.triedTcp = false;
        m_run.playlistDepth = 0;
    }
    move(Input::Retry);
}

void MpvPlayer::fail(const QString &text)
{
    m_run.failure = text;
    move(Input::Fail);
}

// The engine ends a stream whose server went silent (its network time-out,
// counted from the last byte received) with a clean end, seconds before our
// own stall deadline, counted from the last sound, can see it: the cache
// still played meanwhile. A station that closes its stream sounds until its
// last second, so a clean end long after the sound last moved is a stall.
bool MpvPlayer::endedSilent() const
{
    return m_attempt.sinceSound.isValid() && m_attempt.sinceSound.elapsed() >= m_timing.stall / 4;
}

void MpvPlayer::progressTick()
{
    if (m_attempt.ended || m_attempt.number == 0)
        return;
    if (m_attempt.sinceSound.elapsed() < m_timing.stall) {
        requestAudioTime();
        return;
    }
    // No sound for too long, though the connection stays open.
    conclude(FailureCause{m_run.everPlayed ? FailureCause::Stalled : FailureCause::Timeout, 0});
}

void MpvPlayer::playlistFetched(const QUrl &stream, const FailureCause &cause)
{
    const Batch batch(*this);
    if (stream.isEmpty()) {
        conclude(cause);
        return;
    }
    m_run.stream = stream;
    move(Input::NextStream);
}

void MpvPlayer::property(const QByteArray &name, const QVariant &value)
{
    if (name == "metadata") {
        if (value.isValid())
            metadata(value.toMap());
    } else if (name == "paused-for-cache") {
        move(value.toBool() ? Input::CachePause : Input::CacheResume);
    } else if (name == "cache-buffering-state") {
        m_attempt.bufferPercent = value.isValid() ? value.toInt() : -1;
    } else if (name == "audio-codec-name") {
        if (value.isValid())
            m_run.codec = QString::fromUtf8(value.toByteArray());
    } else if (name == "audio-pts") {
        // Any move counts: a chained Ogg stream may start its clock again.
        const double last = m_attempt.audioTime;
        if (value.isValid() && (std::isnan(last) || std::abs(value.toDouble() - last) > 0.05)) {
            m_attempt.audioTime = value.toDouble();
            m_attempt.sinceSound.start();
            move(Input::Sound);
        }
    }
}

void MpvPlayer::metadata(const QVariantMap &metadata)
{
    // An ICY stream's StreamTitle, else an Ogg stream's own tags.
    QString title = metadataText(metadata, QLatin1String("icy-title"));
    if (title.isEmpty()) {
        title = metadataText(metadata, QLatin1String("title"));
        const QString artist = metadataText(metadata, QLatin1String("artist"));
        if (!title.isEmpty() && !artist.isEmpty())
            title = artist + QStringLiteral(" - ") + title;
    }
    const QString name = metadataText(metadata, QLatin1String("icy-name"));
    if (!name.isEmpty())
        m_run.name = name;
    if (title.isEmpty())
        title = m_run.name;
    if (m_item)
        m_item->title = title;
    const int kbps = metadataText(metadata, QLatin1String("icy-br")).section(u',', 0, 0).toInt();
    if (kbps > 0)
        m_run.kbps = kbps;
}
