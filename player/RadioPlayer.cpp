// SPDX-License-Identifier: GPL-3.0-or-later
#include "RadioPlayer.h"

#include "AttemptEnd.h"
#include "AudioEngine.h"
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

class RadioPlayer::Item final : public MediaItem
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
class RadioPlayer::Batch
{
public:
    explicit Batch(RadioPlayer &player) : m_player(player) { ++m_player.m_batch; }
    ~Batch()
    {
        if (--m_player.m_batch != 0)
            return;
        m_player.m_keeper.watch();
        m_player.announce();
    }
    Batch(const Batch &) = delete;
    Batch &operator=(const Batch &) = delete;

private:
    RadioPlayer &m_player;
};

class RadioPlayer::Volume final : public PlayerSettings
{
public:
    explicit Volume(RadioPlayer &player) : m_player(player)
    {
        m_player.m_keeper.setVolume(m_volume);
    }
    void setVolume(int volume) override
    {
        m_volume = std::clamp(volume, 0, 100);
        // The engine keeps it for every later stream, so a new station starts
        // at this volume from its first sample.
        const Batch batch(m_player);
        m_player.m_keeper.setVolume(m_volume);
    }
    int volume() const override { return m_volume; }

private:
    RadioPlayer &m_player;
    // A new player starts half-way, never at full loudness.
    int m_volume = 50;
};

RadioPlayer::RadioPlayer(QObject *owner, EngineFactory factory)
    : MediaPlayer(owner), m_keeper(std::move(factory)), m_shown{Stopped, StatusText::ready()}
{
    // The window reports an engine that cannot start at all as it opens, so
    // this waits for the engine to start (started early, it has by now). Bounded
    // all the same: a late failure is told in the status instead.
    const QString failure = m_keeper.startFailure(2000);
    if (!failure.isEmpty())
        throw PlayerError(failure);
    m_volume = std::make_unique<Volume>(*this);
    m_fetch
        = new PlaylistFetch(this, [this](const QList<QUrl> &streams, const FailureCause &cause) {
              playlistFetched(streams, cause);
          });

    m_clock.start();
    startTimers();
    followKeeper();
}

void RadioPlayer::startTimers()
{
    m_openTimer.setSingleShot(true);
    m_retryTimer.setSingleShot(true);
    m_pauseTimer.setSingleShot(true);

    connect(&m_openTimer, &QTimer::timeout, this, [this] {
        // Nothing came in time: a server that trickles its headers is never
        // timed out by the engine itself. Nor is a stream held up by its own
        // sound output opening on a server that takes the stream and never
        // starts it (pipewire-pulse over a stopped PipeWire): then the engine
        // itself does not answer. So the station is blamed only once the
        // engine answers; one that does not is stuck (see EngineKeeper).
        const Batch batch(*this);
        m_attempt.overdue = true;
        m_keeper.requestAudioTime();
    });
    connect(&m_retryTimer, &QTimer::timeout, this, [this] {
        // An engine stuck meanwhile is replaced as the station opens, or
        // waited for again (see open()).
        const Batch batch(*this);
        move(Input::RetryDue);
    });
    connect(&m_pauseTimer, &QTimer::timeout, this, [this] {
        const Batch batch(*this);
        move(Input::PauseOutlived);
    });
    connect(&m_progressTimer, &QTimer::timeout, this, [this] {
        const Batch batch(*this);
        progressTick();
    });
}

// What the keeper tells maps onto the machine's inputs.
void RadioPlayer::followKeeper()
{
    connect(&m_keeper, &EngineKeeper::eventsWaiting, this, &RadioPlayer::drainEvents);
    connect(&m_keeper, &EngineKeeper::answeredAgain, this, [this] {
        const Batch batch(*this);
        m_run.outputAttempts = 0;
        move(Input::RetryDue);
    });
    connect(&m_keeper, &EngineKeeper::replaced, this, &RadioPlayer::engineReplaced);
    connect(&m_keeper, &EngineKeeper::stuck, this, [this] {
        const Batch batch(*this);
        waitForOutput();
    });
}

RadioPlayer::~RadioPlayer()
{
    m_fetch->drop();
}

void RadioPlayer::setTiming(const Timing &timing)
{
    m_timing = timing;
    m_keeper.setDeadlines(timing);
}

bool RadioPlayer::streamOpen(Phase phase)
{
    return phase == Phase::Loaded || phase == Phase::Filling || phase == Phase::Resuming
        || phase == Phase::Playing;
}

bool RadioPlayer::inAttempt(Phase phase)
{
    return streamOpen(phase) || phase == Phase::Opening || phase == Phase::Fetching
        || phase == Phase::Ending;
}

// The machine. Every move between phases is here and in the tables below,
// one for each kind of input; an input that a phase does not take changes
// nothing (stale events of a stream already left, a timer that fired as its
// phase ended).
RadioPlayer::Phase RadioPlayer::transition(Phase from, Input input)
{
    switch (input) {
    case Input::Choose:
    case Input::Stop:
    case Input::Wake:
    case Input::RetryDue:
    case Input::NetworkBack:
    case Input::OutputLost:
    case Input::NewEngine:
        return outsideTransition(from, input);
    case Input::Loaded:
    case Input::Restart:
    case Input::CachePause:
    case Input::CacheResume:
    case Input::Sound:
    case Input::End:
        return streamTransition(from, input);
    case Input::Fetch:
    case Input::NextStream:
    case Input::Retry:
    case Input::Fail:
        return attemptTransition(from, input);
    case Input::Pause:
    case Input::Resume:
    case Input::PauseOutlived:
        return pauseTransition(from, input);
    }
    return Phase::None;
}

// What the user, the machine, the network and the engine's keeper tell.
RadioPlayer::Phase RadioPlayer::outsideTransition(Phase from, Input input)
{
    const bool attempt = inAttempt(from);
    switch (input) {
    case Input::Choose:
        return Phase::Opening;
    case Input::Stop:
        return Phase::Stopped;
    case Input::Wake:
        // A pause stays a pause; but what was kept is as stale as the
        // connection.
        if (from == Phase::Paused)
            return Phase::PausedLong;
        return from == Phase::Idle || from == Phase::Stopped || from == Phase::PausedLong
            ? Phase::None
            : Phase::Opening;
    case Input::RetryDue:
        return from == Phase::Waiting || from == Phase::NoOutput ? Phase::Opening : Phase::None;
    case Input::NetworkBack:
        // A try still opening was started without the network: it may hang
        // until the engine's own time-out, so it starts again now.
        return from == Phase::Waiting || from == Phase::Opening ? Phase::Opening : Phase::None;
    case Input::OutputLost:
        if (from == Phase::Paused)
            return Phase::PausedLong;
        return attempt || from == Phase::Waiting || from == Phase::NoOutput ? Phase::NoOutput
                                                                            : Phase::None;
    case Input::NewEngine:
        if (from == Phase::Paused)
            return Phase::PausedLong;
        return attempt || from == Phase::Waiting || from == Phase::NoOutput ? Phase::Opening
                                                                            : Phase::None;
    default:
        return Phase::None;
    }
}

// What the engine tells of the stream it opened.
RadioPlayer::Phase RadioPlayer::streamTransition(Phase from, Input input)
{
    switch (input) {
    case Input::Loaded:
        return from == Phase::Opening ? Phase::Loaded : Phase::None;
    case Input::Restart:
        // Sound must then move: the engine also restarts with no sound at all
        // when the sound system refuses.
        return from == Phase::Loaded || from == Phase::Resuming || from == Phase::Playing
            ? Phase::Resuming
            : Phase::None;
    case Input::CachePause:
        // The engine tells of its cushion again and again while it waits.
        return streamOpen(from) && from != Phase::Filling ? Phase::Filling : Phase::None;
    case Input::CacheResume:
        // The engine also clears the pause when a stream ends: only sound
        // coming again means playing again.
        return from == Phase::Filling ? Phase::Resuming : Phase::None;
    case Input::Sound:
        return from == Phase::Resuming ? Phase::Playing : Phase::None;
    case Input::End:
        // An engine tells of an end while paused only once what it kept has
        // played: one that tells it earlier has kept nothing.
        if (from == Phase::Paused)
            return Phase::PausedLong;
        return streamOpen(from) || from == Phase::Opening ? Phase::Ending : Phase::None;
    default:
        return Phase::None;
    }
}

// What the player decides once an attempt has ended or turned out no stream.
RadioPlayer::Phase RadioPlayer::attemptTransition(Phase from, Input input)
{
    if (!inAttempt(from))
        return Phase::None;
    switch (input) {
    case Input::Fetch:
        return from == Phase::Opening ? Phase::Fetching : Phase::None;
    case Input::NextStream:
        return Phase::Opening;
    case Input::Retry:
        return Phase::Waiting;
    case Input::Fail:
        return Phase::Failed;
    default:
        return Phase::None;
    }
}

RadioPlayer::Phase RadioPlayer::pauseTransition(Phase from, Input input)
{
    switch (input) {
    case Input::Pause:
        // Nothing is kept of a station not open yet: it opens at live.
        if (streamOpen(from))
            return Phase::Paused;
        return inAttempt(from) || from == Phase::Waiting || from == Phase::NoOutput
            ? Phase::PausedLong
            : Phase::None;
    case Input::Resume:
        if (from == Phase::Paused)
            return Phase::Resuming;
        return from == Phase::PausedLong ? Phase::Opening : Phase::None;
    case Input::PauseOutlived:
        return from == Phase::Paused ? Phase::PausedLong : Phase::None;
    default:
        return Phase::None;
    }
}

bool RadioPlayer::move(Input input)
{
    const Phase to = transition(m_phase, input);
    if (to == Phase::None)
        return false;
    m_phase = to;
    enter(to);
    return true;
}

// What a phase does as it starts.
void RadioPlayer::enter(Phase phase)
{
    if (phase != Phase::Waiting && phase != Phase::NoOutput)
        m_retryTimer.stop();
    if (phase != Phase::Paused)
        m_pauseTimer.stop();
    switch (phase) {
    case Phase::Opening:
        open();
        break;
    case Phase::Fetching:
        fetchPlaylist();
        break;
    case Phase::Loaded:
        listenForSound();
        break;
    case Phase::Resuming:
        if (m_enginePaused)
            playOn();
        m_keeper.requestAudioTime();
        break;
    case Phase::Paused:
        hold();
        break;
    case Phase::PausedLong:
        closeAttempt(true);
        break;
    case Phase::Playing:
        startPlaying();
        break;
    case Phase::Ending:
        stopWatching();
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
    case Phase::Filling:
        refill();
        break;
    case Phase::None:
    case Phase::Idle:
        break;
    }
}

// The playlist is read by us, under the opening's own deadline.
void RadioPlayer::fetchPlaylist()
{
    m_openTimer.stop();
    ++m_run.playlistDepth;
    m_fetch->start(m_run.stream, m_timing.openDeadline);
}

// A new attempt, unless the engine cannot take it: then the player moves on
// from here to Failed or NoOutput.
void RadioPlayer::open()
{
    // No stop first: loading replaces what plays.
    closeAttempt(false);
    if (m_keeper.health() == EngineKeeper::Health::Broken) {
        fail(m_keeper.failure());
        return;
    }
    if (!m_keeper.readyForLoad()) {
        // Nothing given to it would be carried out: wait for it.
        waitForOutput();
        return;
    }
    load();
    m_openTimer.start(m_timing.openDeadline);
}

void RadioPlayer::listenForSound()
{
    m_openTimer.stop();
    m_attempt.audioTime = std::nan("");
    m_attempt.sinceProgress.start();
    // A stall is seen within a second of its deadline.
    m_progressTimer.start(std::clamp(m_timing.stall / 4, 1, 1000));
}

void RadioPlayer::startPlaying()
{
    m_attempt.bufferPercent = -1;
    m_run.everPlayed = true;
    m_attempt.played = true;
    m_run.attempts = 0;
    m_run.outputAttempts = 0;
    m_keeper.playing();
}

// The attempt is over: neither its opening nor its sound is watched for.
void RadioPlayer::stopWatching()
{
    m_openTimer.stop();
    m_progressTimer.stop();
}

// Neither the stall nor the opening deadline runs while paused: no sound is
// what a pause is.
void RadioPlayer::hold()
{
    stopWatching();
    m_enginePaused = true;
    m_keeper.setPaused(true);
    m_pauseTimer.start(m_timing.pauseKept);
}

// The sound is to move again from where it paused; the audio clock stands
// where it was, so only a move of it counts as sound.
void RadioPlayer::playOn()
{
    m_enginePaused = false;
    m_keeper.setPaused(false);
    m_attempt.sinceProgress.start();
    m_progressTimer.start(std::clamp(m_timing.stall / 4, 1, 1000));
}

// The sound waits: for a stream's first cushion, or, once it played, for
// the cushion again after it ran dry, which the engine is given at once (it
// counts for the wait under way).
void RadioPlayer::refill()
{
    // Named as the wait starts: a wait that ends is no time to change words.
    m_attempt.slowShown = m_run.cushion.slowLink();
    if (m_attempt.played)
        m_keeper.setCushion(m_run.cushion.ranDry(m_clock.elapsed()));
}

// The status of each phase; the window is told whenever it changes.
RadioPlayer::Shown RadioPlayer::describe() const
{
    switch (m_phase) {
    case Phase::None:
    case Phase::Idle:
        return {Stopped, StatusText::ready()};
    case Phase::Stopped:
        return {Stopped, StatusText::stopped()};
    case Phase::Opening:
    case Phase::Fetching:
        return describeOpening();
    case Phase::Loaded:
    case Phase::Resuming:
    case Phase::Filling:
        return describeBuffering();
    case Phase::Playing:
        return {Playing,
                StatusText::playing(m_run.name.isEmpty() ? host() : m_run.name, m_run.codec,
                                    m_run.kbps)};
    case Phase::Ending:
        // Worded once the engine's events of the moment are in; but no
        // longer playing meanwhile.
        if (m_shown.state == Playing)
            return {Reconnecting, StatusText::interrupted()};
        return m_shown;
    case Phase::Waiting:
    case Phase::NoOutput:
        return describeWaiting();
    case Phase::Failed:
        return {Failed, m_run.failure};
    case Phase::Paused:
    case Phase::PausedLong:
        return {Paused, StatusText::paused()};
    }
    return m_shown;
}

// An attempt under way: worded after what came before it.
RadioPlayer::Shown RadioPlayer::describeOpening() const
{
    if (m_keeper.health() == EngineKeeper::Health::Restarting)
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
}

// The share kept stays shown from the wait until the sound moves, never
// dropping back to an unknown one in between; and the link is named once a
// refill showed it slower than the stream.
RadioPlayer::Shown RadioPlayer::describeBuffering() const
{
    if (m_phase != Phase::Filling && m_attempt.bufferPercent < 0)
        return {Buffering, StatusText::buffering(-1)};
    if (m_attempt.slowShown)
        return {Buffering, StatusText::slowLink(m_attempt.bufferPercent)};
    return {Buffering, StatusText::buffering(m_attempt.bufferPercent)};
}

// Between attempts: for the network and the station, or for the output.
RadioPlayer::Shown RadioPlayer::describeWaiting() const
{
    if (m_phase == Phase::Waiting) {
        if (m_run.everPlayed)
            return {Reconnecting,
                    StatusText::reconnectingIn(m_run.lastCause, m_run.lastHost, m_run.attempts,
                                               m_run.retryDelay)};
        return {Reconnecting,
                StatusText::waiting(m_run.lastCause, m_run.lastHost, m_run.retryDelay)};
    }
    if (m_keeper.health() == EngineKeeper::Health::Stuck)
        return {Reconnecting, StatusText::engineWaiting(m_run.retryDelay)};
    return {Reconnecting, StatusText::outputWaiting(m_run.retryDelay)};
}

// Tells the window, once per change of state or text.
void RadioPlayer::announce()
{
    if (m_resumedAtLive) {
        m_resumedAtLive = false;
        const QPointer<RadioPlayer> alive(this);
        emit resumedAtLive();
        if (!alive)
            return;
    }
    const Shown now = describe();
    if (now.state == m_shown.state && now.text == m_shown.text)
        return;
    m_shown = now;
    // May destroy the player: nothing after this.
    emit PlayStateChange(now.state);
}

void RadioPlayer::setStationName(const QString &name)
{
    m_stationName = name;
}

void RadioPlayer::setURL(const QString &url)
{
    const QUrl stream(url.trimmed(), QUrl::StrictMode);
    if (!Playlist::isNetworkStream(stream))
        throw PlayerError(QStringLiteral("Adresse de station invalide : %1").arg(url));

    const Batch batch(*this);
    m_url = url;
    m_run = Run{};
    m_run.stream = stream;
    m_run.cushion = CushionPolicy(m_timing);
    m_keeper.forgetRestart();
    if (!m_item)
        m_item = std::make_unique<Item>();
    m_item->title.clear();
    m_item->url = url;
    move(Input::Choose);
}

QString RadioPlayer::URL() const
{
    return m_url;
}

void RadioPlayer::stop()
{
    const Batch batch(*this);
    m_keeper.forgetRestart();
    move(Input::Stop);
}

QString RadioPlayer::status() const
{
    return m_shown.text;
}

MediaPlayer::State RadioPlayer::playState() const
{
    return m_shown.state;
}

MediaItem *RadioPlayer::currentMedia() const
{
    return m_item.get();
}

PlayerSettings *RadioPlayer::settings()
{
    return m_volume.get();
}

void RadioPlayer::networkAvailable()
{
    const Batch batch(*this);
    move(Input::NetworkBack);
}

void RadioPlayer::resumedFromSleep()
{
    const Batch batch(*this);
    if (transition(m_phase, Input::Wake) == Phase::None)
        return;
    // A new start: what failed before the sleep tells nothing of now.
    m_run.attempts = 0;
    m_run.outputAttempts = 0;
    move(Input::Wake);
}

void RadioPlayer::pause()
{
    const Batch batch(*this);
    move(Input::Pause);
}

void RadioPlayer::resume()
{
    const Batch batch(*this);
    const bool atLive = m_phase == Phase::PausedLong;
    if (!move(Input::Resume) || !atLive)
        return;
    // What was not heard is skipped: the station plays from now on.
    m_run.attempts = 0;
    m_run.outputAttempts = 0;
    m_resumedAtLive = true;
}

QString RadioPlayer::host() const
{
    return m_run.stream.host();
}

// Forgets the attempt now running; the engine stops it, and its last events
// no longer carry the attempt's number.
void RadioPlayer::closeAttempt(bool stopEngine)
{
    if (stopEngine && m_attempt.number != 0)
        m_keeper.stop();
    m_fetch->drop();
    // Loading or stopping ends the engine's pause.
    m_enginePaused = false;
    m_attempt = Attempt{};
    m_keeper.attemptClosed();
    m_openTimer.stop();
    m_progressTimer.stop();
}

void RadioPlayer::load()
{
    m_attempt.number = ++m_lastAttempt;
    m_attempt.since.start();
    // Each time: an engine made since (one replaced) knows no name yet.
    m_keeper.setStreamName(m_stationName);
    m_keeper.setCushion(m_run.cushion.opened(m_clock.elapsed()));
    m_keeper.load(m_run.stream.toString(QUrl::FullyEncoded), m_attempt.number);
}

// The sound output, or an engine stuck on it, is waited for.
void RadioPlayer::waitForOutput()
{
    ++m_run.outputAttempts;
    m_run.retryDelay = RetryPolicy::outputWait(m_timing, m_run.outputAttempts);
    move(Input::OutputLost);
}

void RadioPlayer::engineReplaced()
{
    const Batch batch(*this);
    if (!move(Input::NewEngine))
        m_keeper.forgetRestart();
}

// Re-entered when a PlayStateChange handler runs the event loop: the nested
// call only asks the outer one to go round again, so events are handled in
// order and one at a time.
void RadioPlayer::drainEvents()
{
    if (m_draining) {
        m_drainAgain = true;
        return;
    }
    m_draining = true;
    // A handler may even destroy the player from inside its event loop.
    const QPointer<RadioPlayer> alive(this);
    do {
        m_drainAgain = false;
        {
            const Batch batch(*this);
            EngineEvent event;
            while (m_keeper.next(event))
                handle(event);
            settleEnd();
        }
        if (!alive)
            return;
    } while (m_drainAgain);
    m_draining = false;
}

void RadioPlayer::handle(const EngineEvent &event)
{
    // About no attempt: the engine could not start.
    if (event.kind == EngineEvent::Broken) {
        fail(event.text);
        return;
    }
    // The engine answered an opening overdue: the station is to blame.
    if (event.kind == EngineEvent::Property && event.property == "audio-pts" && m_attempt.overdue
        && m_phase == Phase::Opening) {
        conclude(FailureCause{FailureCause::Timeout, 0});
        return;
    }
    // The events of an attempt already left are none of ours.
    if (m_attempt.number == 0 || event.attempt != m_attempt.number)
        return;
    switch (event.kind) {
    case EngineEvent::StartFile:
        m_attempt.started = true;
        break;
    case EngineEvent::Refused:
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
    default:
        break;
    }
}

void RadioPlayer::endFile(const EngineEvent &event)
{
    if (m_attempt.ended)
        return;
    AttemptEnd::Facts facts;
    facts.reason = event.endReason;
    facts.unknownFormat = event.unknownFormat;
    facts.noAudioOutput = event.noAudioOutput;
    facts.moreEntries = !m_run.nextEntries.isEmpty();
    facts.opening = m_phase == Phase::Opening;
    const QString scheme = m_run.stream.scheme().toLower();
    facts.overHttp = scheme == u"http" || scheme == u"https";
    facts.playlistDepth = m_run.playlistDepth;
    facts.played = m_attempt.played;
    facts.silentMs = m_attempt.sinceProgress.isValid() ? m_attempt.sinceProgress.elapsed() : -1;
    facts.stallMs = m_timing.stall;
    facts.behind = m_run.cushion.behind(m_clock.elapsed());
    const AttemptEnd::Verdict verdict = AttemptEnd::classify(facts);
    switch (verdict.kind) {
    case AttemptEnd::Verdict::Ignore:
        return;
    case AttemptEnd::Verdict::NextEntry:
        m_attempt.ended = true;
        m_run.stream = m_run.nextEntries.takeFirst();
        move(Input::NextStream);
        return;
    case AttemptEnd::Verdict::Fetch:
        m_attempt.ended = true;
        move(Input::Fetch);
        return;
    case AttemptEnd::Verdict::End:
        m_attempt.ended = true;
        m_attempt.cause = event.cause;
        if (verdict.cause)
            m_attempt.cause.kind = *verdict.cause;
        move(Input::End);
        return;
    }
}

// Words the end of an attempt once the engine's events of the moment are
// in: the end carries all the engine can tell of its cause.
void RadioPlayer::settleEnd()
{
    if (m_phase == Phase::Ending)
        conclude(m_attempt.cause);
}

// The attempt is over, for this cause: what next is the policy's.
void RadioPlayer::conclude(const FailureCause &cause)
{
    m_keeper.forgetRestart();
    RetryPolicy::Ending ending;
    ending.cause = cause;
    ending.ranMs = m_attempt.since.isValid() ? int(m_attempt.since.elapsed()) : 0;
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
        m_run.nextEntries.clear();
    }
    move(Input::Retry);
}

void RadioPlayer::fail(const QString &text)
{
    m_run.failure = text;
    move(Input::Fail);
}

void RadioPlayer::progressTick()
{
    if (m_attempt.ended || m_attempt.number == 0)
        return;
    if (m_attempt.sinceProgress.elapsed() < m_timing.stall) {
        m_keeper.requestAudioTime();
        return;
    }
    // No sound for too long, though the connection stays open.
    conclude(FailureCause{m_run.everPlayed ? FailureCause::Stalled : FailureCause::Timeout, 0});
}

void RadioPlayer::playlistFetched(const QList<QUrl> &streams, const FailureCause &cause)
{
    const Batch batch(*this);
    if (streams.isEmpty()) {
        conclude(cause);
        return;
    }
    m_run.stream = streams.first();
    m_run.nextEntries = streams.mid(1);
    move(Input::NextStream);
}

void RadioPlayer::property(const QByteArray &name, const QVariant &value)
{
    if (name == "metadata") {
        if (value.isValid())
            metadata(value.toMap());
    } else if (name == "paused-for-cache") {
        move(value.toBool() ? Input::CachePause : Input::CacheResume);
    } else if (name == "cache-buffering-state") {
        // An engine that tells of its cushion tells the share of its own
        // cushion, which may be the one before the player raised it.
        if (value.isValid() && m_phase == Phase::Filling && m_attempt.keptMs < 0)
            m_attempt.bufferPercent = std::max(m_attempt.bufferPercent, value.toInt());
    } else if (name == "cushion") {
        cushionReport(value.toMap());
    } else if (name == "audio-codec-name") {
        if (value.isValid())
            m_run.codec = QString::fromUtf8(value.toByteArray());
    } else if (name == "audio-pts") {
        // Any move counts: a chained Ogg stream may start its clock again.
        const double last = m_attempt.audioTime;
        if (value.isValid() && (std::isnan(last) || std::abs(value.toDouble() - last) > 0.05)) {
            m_attempt.audioTime = value.toDouble();
            m_attempt.sinceProgress.start();
            move(Input::Sound);
        }
    }
}

void RadioPlayer::metadata(const QVariantMap &metadata)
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

// An engine that keeps a cushion tells of it while its sound waits, and once
// as the wait ends.
void RadioPlayer::cushionReport(const QVariantMap &report)
{
    CushionPolicy::Report told;
    told.keptMs = qint64(report.value(QStringLiteral("kept")).toDouble() * 1000);
    told.arrival = report.value(QStringLiteral("arrival")).toDouble();
    told.nowMs = m_clock.elapsed();
    told.sinceOpenMs = m_attempt.since.elapsed();
    // The station's own word first: the engine's may be the decoder's guess.
    told.rate = m_run.kbps > 0 ? m_run.kbps * 1000.0 / 8
                               : report.value(QStringLiteral("rate")).toDouble();
    if (m_attempt.keptMs >= 0 && told.keptMs > m_attempt.keptMs)
        m_attempt.sinceProgress.start();
    m_attempt.keptMs = told.keptMs;
    if (!report.value(QStringLiteral("held")).toBool()) {
        m_run.cushion.refilled(told.arrival, told.rate);
        move(Input::CacheResume);
        return;
    }
    move(Input::CachePause);
    if (m_phase != Phase::Filling)
        return;
    const int cushion = m_run.cushion.cushion();
    const int percent = m_run.cushion.waiting(told);
    m_attempt.bufferPercent = std::max(m_attempt.bufferPercent, percent);
    if (m_run.cushion.cushion() != cushion)
        m_keeper.setCushion(m_run.cushion.cushion());
}
