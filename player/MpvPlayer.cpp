#include "MpvPlayer.h"

#include "AudioEngine.h"
#include "MpvSession.h"
#include "Playlist.h"
#include "StreamText.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QVariantMap>
#include <algorithm>
#include <cmath>

namespace {

// A station's playlist is a few lines; anything bigger is not one.
constexpr qint64 maxPlaylistBytes = qint64{64} * 1024;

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

class MpvPlayer::Volume final : public PlayerSettings
{
public:
    explicit Volume(AudioEngine &engine) : m_engine(engine) { m_engine.setVolume(m_volume); }
    void setVolume(int volume) override
    {
        m_volume = std::clamp(volume, 0, 100);
        // The engine keeps it for every later stream, so a new station starts
        // at this volume from its first sample.
        m_engine.setVolume(m_volume);
    }
    int volume() const override { return m_volume; }

private:
    AudioEngine &m_engine;
    // A new player starts half-way, never at full loudness.
    int m_volume = 50;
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
        if (--m_player.m_batch == 0)
            m_player.announce();
    }
    Batch(const Batch &) = delete;
    Batch &operator=(const Batch &) = delete;

private:
    MpvPlayer &m_player;
};

MpvPlayer::MpvPlayer(QObject *owner)
    : MpvPlayer(owner, [](std::function<void()> wakeup) {
        return std::make_unique<MpvSession>(std::move(wakeup));
    })
{ }

MpvPlayer::MpvPlayer(QObject *owner, const EngineFactory &makeEngine)
    : MediaPlayer(owner), m_shown{Stopped, StatusText::ready()}
{
    // The engine calls this from its own threads: only post the drain to
    // ours, once until that drain has run.
    m_engine = makeEngine([this] {
        if (!m_wakeupPosted.exchange(true))
            QMetaObject::invokeMethod(this, &MpvPlayer::drainEvents, Qt::QueuedConnection);
    });
    m_volume = std::make_unique<Volume>(*m_engine);
    m_network = new QNetworkAccessManager(this);

    m_openTimer.setSingleShot(true);
    m_retryTimer.setSingleShot(true);
    m_causeTimer.setSingleShot(true);

    connect(&m_openTimer, &QTimer::timeout, this, [this] {
        // Nothing came in time: a server that trickles its headers is never
        // timed out by the engine itself.
        const Batch batch(*this);
        conclude(FailureCause{FailureCause::Timeout, 0});
    });
    connect(&m_retryTimer, &QTimer::timeout, this, [this] {
        const Batch batch(*this);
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
}

MpvPlayer::~MpvPlayer()
{
    dropFetch();
    // Returns at once; the engine mutes, then shuts down in the background.
    m_engine.reset();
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
        return attempt ? Phase::NoOutput : Phase::None;
    case Input::Fail:
        return attempt ? Phase::Failed : Phase::None;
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
        try {
            m_entry = m_engine->load(m_stream.toString(QUrl::FullyEncoded));
        } catch (const PlayerError &error) {
            fail(error.message());
            return;
        }
        m_lastEntry = m_entry;
        m_openTimer.start(m_timing.openDeadline);
        break;
    case Phase::Fetching:
        m_openTimer.stop();
        startFetch();
        break;
    case Phase::Loaded:
        m_openTimer.stop();
        m_lastAudioTime = std::nan("");
        m_sinceProgress.start();
        // A stall is seen within a second of its deadline.
        m_progressTimer.start(std::clamp(m_timing.stall / 4, 1, 1000));
        break;
    case Phase::Resuming:
        m_engine->requestAudioTime();
        break;
    case Phase::Playing:
        m_everPlayed = true;
        m_attemptPlayed = true;
        m_attempt = 0;
        m_outputAttempt = 0;
        break;
    case Phase::Ending:
        m_openTimer.stop();
        m_progressTimer.stop();
        // libmpv hands out the end of a stream before the messages that
        // explain it; the engine's own closing line usually ends the wait
        // much sooner.
        if (m_cause.kind == FailureCause::Unknown && !m_explained)
            m_causeTimer.start(m_timing.causeWait);
        break;
    case Phase::Waiting:
    case Phase::NoOutput:
        closeAttempt(true);
        m_retryTimer.start(m_retryDelay);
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
        if (m_outputAttempt > 0)
            return {Reconnecting, StatusText::outputRetrying()};
        if (m_attempt > 0 && m_everPlayed)
            return {Reconnecting, StatusText::reconnecting(m_lastCause, m_lastHost, m_attempt)};
        if (m_attempt > 0)
            return {Connecting, StatusText::retrying(host(), m_attempt)};
        if (m_stream.scheme().toLower() == u"mmst")
            return {Connecting, StatusText::connectingOverTcp(host())};
        return {Connecting, StatusText::connecting(host())};
    case Phase::Loaded:
    case Phase::Resuming:
        return {Buffering, StatusText::buffering(-1)};
    case Phase::Filling:
        return {Buffering, StatusText::buffering(m_bufferPercent)};
    case Phase::Playing:
        return {Playing, StatusText::playing(m_name.isEmpty() ? host() : m_name, m_codec, m_kbps)};
    case Phase::Ending:
        // Worded once the cause is known, a moment from now; but no longer
        // playing meanwhile.
        if (m_shown.state == Playing)
            return {Reconnecting, StatusText::interrupted()};
        return m_shown;
    case Phase::Waiting:
        if (m_everPlayed)
            return {Reconnecting,
                    StatusText::reconnectingIn(m_lastCause, m_lastHost, m_attempt, m_retryDelay)};
        return {Reconnecting, StatusText::waiting(m_lastCause, m_lastHost, m_retryDelay)};
    case Phase::NoOutput:
        return {Reconnecting, StatusText::outputWaiting(m_retryDelay)};
    case Phase::Failed:
        return {Failed, m_failure};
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
    m_stream = stream;
    m_everPlayed = false;
    m_triedTcp = false;
    m_playlistDepth = 0;
    m_attempt = 0;
    m_outputAttempt = 0;
    m_name.clear();
    m_codec.clear();
    m_kbps = 0;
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
    m_attempt = 0;
    m_outputAttempt = 0;
    move(Input::Wake);
}

QString MpvPlayer::host() const
{
    return m_stream.host();
}

// Forgets the attempt now running; the engine stops it, and its last events
// no longer match m_entry.
void MpvPlayer::closeAttempt(bool stopEngine)
{
    if (stopEngine && m_entry != 0)
        m_engine->stop();
    dropFetch();
    m_entry = 0;
    m_lastEntry = 0;
    m_attemptPlayed = false;
    m_bufferPercent = -1;
    m_cause = FailureCause();
    m_explained = false;
    m_openTimer.stop();
    m_causeTimer.stop();
    m_progressTimer.stop();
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
    switch (event.kind) {
    case EngineEvent::StartFile:
        m_startedEntry = event.entry;
        if (m_entry != 0 && event.entry >= m_entry && event.entry <= m_lastEntry)
            m_entry = event.entry;
        break;
    case EngineEvent::FileLoaded:
        if (m_entry != 0 && m_startedEntry == m_entry)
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
        // Log lines carry no entry: take the first telling one while an
        // attempt runs or its end is being worded.
        if (m_entry == 0 && m_phase != Phase::Ending)
            break;
        if (m_cause.kind == FailureCause::Unknown)
            m_cause = FailureCause::fromLogLine(event.logLine);
        // It may come before or after the end it explains.
        if (FailureCause::endsExplanation(event.logLine))
            m_explained = true;
        break;
    case EngineEvent::Other:
        break;
    }
}

void MpvPlayer::endFile(const EngineEvent &event)
{
    // The end of an older stream (stopped by a switch) is none of ours.
    if (m_entry == 0 || event.entry != m_entry)
        return;
    switch (event.endReason) {
    case EngineEvent::Redirect:
        // The station answered with a playlist the engine read itself; it goes
        // on with the entries it added.
        if (event.insertedCount > 0) {
            m_entry = event.insertedEntry;
            m_lastEntry = event.insertedEntry + event.insertedCount - 1;
        } else {
            m_entry = 0;
            m_cause.kind = FailureCause::EmptyPlaylist;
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
    // The engine moves on to the next entry of such a playlist by itself.
    if (event.entry < m_lastEntry) {
        m_cause = FailureCause();
        m_explained = false;
        return;
    }
    m_entry = 0;
    if (event.endReason == EngineEvent::Error && event.unknownFormat && m_phase == Phase::Opening
        && m_playlistDepth < 2) {
        // Perhaps a playlist the engine does not read (ASX, Windows Media's
        // reference form): fetch it and look, over HTTP only.
        const QString scheme = m_stream.scheme().toLower();
        if (scheme == u"http" || scheme == u"https") {
            move(Input::Fetch);
            return;
        }
    }
    if (event.noAudioOutput)
        m_cause.kind = FailureCause::NoAudioOutput;
    else if (event.unknownFormat)
        m_cause.kind = FailureCause::Format;
    else if (event.endReason == EngineEvent::Eof && m_attemptPlayed)
        m_cause.kind = FailureCause::Ended;
    move(Input::End);
}

// Words the end of an attempt once its cause is known, or once the log had
// time enough to tell it.
void MpvPlayer::settleEnd(bool waitedEnough)
{
    if (m_phase != Phase::Ending
        || (m_cause.kind == FailureCause::Unknown && !waitedEnough && !m_explained))
        return;
    conclude(m_cause);
}

// The attempt is over, for this cause: another protocol, another attempt, or
// the end.
void MpvPlayer::conclude(const FailureCause &cause)
{
    // The sound server may be restarting: wait for it, whatever the station.
    if (cause.kind == FailureCause::NoAudioOutput) {
        ++m_outputAttempt;
        m_retryDelay = retryDelay(m_timing.outputRetry, m_outputAttempt);
        move(Input::OutputLost);
        return;
    }
    m_outputAttempt = 0;
    // mms:// is MMS over HTTP first; a Windows Media server that speaks only
    // the older MMS over TCP gets a second chance.
    if (isMms(m_stream) && !m_triedTcp && !m_everPlayed
        && cause.kind != FailureCause::UnknownHost) {
        m_triedTcp = true;
        m_stream.setScheme(QStringLiteral("mmst"));
        move(Input::NextStream);
        return;
    }
    retryOrFail(cause);
}

// A station that played is tried for as long as it stays chosen: an Icecast
// mount whose source dropped answers 404 until the source is back. One that
// never played is tried again only while the cause may pass by itself (the
// network often comes up after the program, at login).
void MpvPlayer::retryOrFail(const FailureCause &cause)
{
    if (!m_everPlayed && !cause.isPassing()) {
        fail(StatusText::failed(cause, host()));
        return;
    }
    ++m_attempt;
    m_lastCause = cause;
    m_lastHost = host();
    m_retryDelay = retryDelay(m_timing.retry, m_attempt);
    if (!m_everPlayed) {
        // Each new try at a station that never played starts from its own
        // address again: its playlist and both MMS protocols.
        m_stream = QUrl(m_url.trimmed(), QUrl::StrictMode);
        m_triedTcp = false;
        m_playlistDepth = 0;
    }
    move(Input::Retry);
}

void MpvPlayer::fail(const QString &text)
{
    m_failure = text;
    move(Input::Fail);
}

void MpvPlayer::progressTick()
{
    if (m_entry == 0)
        return;
    if (m_sinceProgress.elapsed() < m_timing.stall) {
        m_engine->requestAudioTime();
        return;
    }
    // No sound for too long, though the connection stays open.
    conclude(FailureCause{m_everPlayed ? FailureCause::Stalled : FailureCause::Timeout, 0});
}

void MpvPlayer::startFetch()
{
    ++m_playlistDepth;
    QNetworkRequest request(m_stream);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral(TAVILOR_USER_AGENT));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setTransferTimeout(m_timing.openDeadline);
    QNetworkReply *reply = m_network->get(request);
    m_fetch = reply;
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > maxPlaylistBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, &MpvPlayer::playlistFetched);
}

void MpvPlayer::dropFetch()
{
    QNetworkReply *reply = m_fetch.data();
    m_fetch = nullptr;
    if (!reply)
        return;
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
}

void MpvPlayer::playlistFetched()
{
    QNetworkReply *reply = m_fetch.data();
    m_fetch = nullptr;
    if (!reply)
        return;
    reply->deleteLater();
    const Batch batch(*this);
    const QByteArray data = reply->read(maxPlaylistBytes);
    const QStringList entries
        = Playlist::read(data, reply->header(QNetworkRequest::ContentTypeHeader).toString());
    const QList<QUrl> streams = Playlist::streams(entries, reply->url());
    if (entries.isEmpty()) {
        conclude(FailureCause{FailureCause::Format, 0});
    } else if (streams.isEmpty()) {
        conclude(FailureCause{FailureCause::UnsafePlaylist, 0});
    } else {
        m_stream = streams.first();
        move(Input::NextStream);
    }
}

void MpvPlayer::property(const QByteArray &name, const QVariant &value)
{
    if (name == "metadata") {
        if (m_entry != 0 && m_startedEntry == m_entry && value.isValid())
            metadata(value.toMap());
    } else if (name == "paused-for-cache") {
        move(value.toBool() ? Input::CachePause : Input::CacheResume);
    } else if (name == "cache-buffering-state") {
        m_bufferPercent = value.isValid() ? value.toInt() : -1;
    } else if (name == "audio-codec-name") {
        if (value.isValid())
            m_codec = QString::fromUtf8(value.toByteArray());
    } else if (name == "audio-pts") {
        // Any move counts: a chained Ogg stream may start its clock again.
        if (value.isValid()
            && (std::isnan(m_lastAudioTime)
                || std::abs(value.toDouble() - m_lastAudioTime) > 0.05)) {
            m_lastAudioTime = value.toDouble();
            m_sinceProgress.start();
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
        m_name = name;
    if (title.isEmpty())
        title = m_name;
    if (m_item)
        m_item->title = title;
    const int kbps = metadataText(metadata, QLatin1String("icy-br")).section(u',', 0, 0).toInt();
    if (kbps > 0)
        m_kbps = kbps;
}
