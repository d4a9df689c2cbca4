#include "MpvPlayer.h"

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
constexpr qint64 maxPlaylistBytes = 64 * 1024;
// How long a failure waits for the log lines that name its cause: libmpv
// hands out the end of a stream before the messages that explain it. The
// engine's own closing line usually ends the wait much sooner.
constexpr int causeWaitMs = 1500;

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
    explicit Volume(MpvPlayer &player) : m_player(player) { }
    void setVolume(int volume) override
    {
        m_volume = std::clamp(volume, 0, 100);
        m_player.applyVolume(m_volume);
    }
    int volume() const override { return m_volume; }

private:
    MpvPlayer &m_player;
    // A new player starts half-way, never at full loudness.
    int m_volume = 50;
};

MpvPlayer::MpvPlayer(QObject *owner)
    : MediaPlayer(owner)
    , m_volume(std::make_unique<Volume>(*this))
    , m_status(StatusText::ready())
    , m_publishedStatus(m_status)
{
    // libmpv calls this from its own threads: only post the drain to ours,
    // once until that drain has run.
    m_session = std::make_unique<MpvSession>([this] {
        if (!m_wakeupPosted.exchange(true))
            QMetaObject::invokeMethod(this, &MpvPlayer::drainEvents, Qt::QueuedConnection);
    });
    m_session->setVolume(m_volume->volume());
    m_network = new QNetworkAccessManager(this);

    m_openTimer.setSingleShot(true);
    m_retryTimer.setSingleShot(true);
    m_causeTimer.setSingleShot(true);
    m_progressTimer.setInterval(1000);
    connect(&m_openTimer, &QTimer::timeout, this, &MpvPlayer::openTimedOut);
    connect(&m_retryTimer, &QTimer::timeout, this, [this] {
        open();
        publish();
    });
    connect(&m_causeTimer, &QTimer::timeout, this, [this] {
        settleEnd(true);
        publish();
    });
    connect(&m_progressTimer, &QTimer::timeout, this, &MpvPlayer::checkProgress);
}

MpvPlayer::~MpvPlayer()
{
    dropFetch();
    // Returns at once; the engine mutes, then shuts down in the background.
    m_session.reset();
}

void MpvPlayer::setTiming(const Timing &timing)
{
    m_timing = timing;
}

void MpvPlayer::setURL(const QString &url)
{
    const QUrl stream(url.trimmed(), QUrl::StrictMode);
    if (!Playlist::isNetworkStream(stream))
        throw PlayerError(QStringLiteral("Adresse de station invalide : %1").arg(url));

    closeAttempt(false);
    m_retryTimer.stop();
    m_url = url;
    m_stream = stream;
    m_everPlayed = false;
    m_triedTcp = false;
    m_playlistDepth = 0;
    m_attempt = 0;
    m_lostSince.invalidate();
    m_name.clear();
    m_codec.clear();
    m_kbps = 0;
    if (!m_item)
        m_item = std::make_unique<Item>();
    m_item->title.clear();
    m_item->url = url;
    open();
    publish();
}

QString MpvPlayer::URL() const
{
    return m_url;
}

void MpvPlayer::stop()
{
    closeAttempt();
    m_retryTimer.stop();
    setState(Stopped, StatusText::stopped());
    publish();
}

QString MpvPlayer::status() const
{
    return m_status;
}

MediaPlayer::State MpvPlayer::playState() const
{
    return m_state;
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
    if (!m_retryTimer.isActive())
        return;
    m_retryTimer.stop();
    open();
    publish();
}

void MpvPlayer::resumedFromSleep()
{
    if (m_url.isEmpty() || m_state == Stopped)
        return;
    closeAttempt();
    m_retryTimer.stop();
    open();
    publish();
}

void MpvPlayer::applyVolume(int volume)
{
    // The engine keeps it for every later stream, so a new station starts at
    // this volume from its first sample.
    m_session->setVolume(volume);
}

QString MpvPlayer::host() const
{
    return m_stream.host();
}

// Starts one attempt at m_stream.
void MpvPlayer::open()
{
    // No stop first: loading replaces what plays.
    closeAttempt(false);
    QUrl address = m_stream;
    try {
        m_entry = m_session->load(address.toString(QUrl::FullyEncoded));
    } catch (const PlayerError &error) {
        fail(error.message());
        return;
    }
    m_lastEntry = m_entry;
    m_openTimer.start(m_timing.openDeadline);
    if (m_attempt > 0)
        setState(Reconnecting, StatusText::reconnecting(m_attempt));
    else if (m_stream.scheme().toLower() == u"mmst")
        setState(Connecting, StatusText::connectingOverTcp(host()));
    else
        setState(Connecting, StatusText::connecting(host()));
}

// Forgets the attempt now running; the engine stops it, and its last events
// no longer match m_entry.
void MpvPlayer::closeAttempt(bool stopEngine)
{
    if (stopEngine && m_entry != 0)
        m_session->stop();
    dropFetch();
    m_entry = 0;
    m_lastEntry = 0;
    m_loaded = false;
    m_restarted = false;
    m_pausedForCache = false;
    m_awaitingSound = false;
    m_soundCame = false;
    m_bufferPercent = -1;
    m_endPending = false;
    m_explained = false;
    m_cause = FailureCause();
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
        EngineEvent event;
        while (m_session->next(event))
            handle(event);
        settleEnd(false);
        publish();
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
        if (m_entry == 0 || m_startedEntry != m_entry)
            break;
        m_loaded = true;
        m_openTimer.stop();
        m_lastAudioTime = std::nan("");
        m_sinceProgress.start();
        m_progressTimer.start();
        refreshPlaying();
        break;
    case EngineEvent::PlaybackRestart:
        // Playing once sound flows: the engine also restarts playback with
        // no sound at all when the sound system refuses.
        if (m_loaded) {
            m_restarted = true;
            m_awaitingSound = true;
            m_session->requestAudioTime();
            refreshPlaying();
        }
        break;
    case EngineEvent::EndFile:
        handleEndFile(event);
        break;
    case EngineEvent::Property:
        handleProperty(event.property, event.value);
        break;
    case EngineEvent::Log:
        // Log lines carry no entry: take the first telling one while an
        // attempt runs or its end is being worded.
        if ((m_entry != 0 || m_endPending) && m_cause.kind == FailureCause::Unknown)
            m_cause = FailureCause::fromLogLine(event.logLine);
        // It may come before or after the end it explains.
        if ((m_entry != 0 || m_endPending) && FailureCause::endsExplanation(event.logLine))
            m_explained = true;
        break;
    case EngineEvent::Other:
        break;
    }
}

void MpvPlayer::handleEndFile(const EngineEvent &event)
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
            m_endPending = true;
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
    const bool loaded = m_loaded;
    m_entry = 0;
    m_openTimer.stop();
    m_progressTimer.stop();
    if (event.endReason == EngineEvent::Error && event.unknownFormat && !loaded
        && m_playlistDepth < 2) {
        // Perhaps a playlist the engine does not read (ASX, Windows Media's
        // reference form): fetch it and look.
        fetchPlaylist();
        return;
    }
    if (event.noAudioOutput)
        m_cause.kind = FailureCause::NoAudioOutput;
    else if (event.unknownFormat)
        m_cause.kind = FailureCause::Format;
    else if (event.endReason == EngineEvent::Eof && m_soundCame)
        m_cause.kind = FailureCause::Ended;
    m_endPending = true;
    if (m_cause.kind == FailureCause::Unknown)
        m_causeTimer.start(causeWaitMs);
}

// Words the end of an attempt once its cause is known, or once the log had
// time enough to tell it.
void MpvPlayer::settleEnd(bool waitedEnough)
{
    if (!m_endPending || (m_cause.kind == FailureCause::Unknown && !waitedEnough && !m_explained))
        return;
    m_endPending = false;
    m_explained = false;
    m_causeTimer.stop();
    const FailureCause cause = m_cause;
    m_cause = FailureCause();
    attemptEnded(cause);
}

void MpvPlayer::attemptEnded(FailureCause cause)
{
    // Neither another protocol nor another attempt helps there.
    if (cause.kind == FailureCause::NoAudioOutput) {
        fail(StatusText::failed(cause, host()));
        return;
    }
    // mms:// is MMS over HTTP first; a Windows Media server that speaks only
    // the older MMS over TCP gets a second chance.
    if (isMms(m_stream) && !m_triedTcp && !m_everPlayed
        && cause.kind != FailureCause::UnknownHost) {
        m_triedTcp = true;
        m_stream.setScheme(QStringLiteral("mmst"));
        open();
        return;
    }
    if (m_everPlayed)
        reconnect(cause);
    else
        fail(StatusText::failed(cause, host()));
}

void MpvPlayer::reconnect(const FailureCause &cause)
{
    if (!m_lostSince.isValid())
        m_lostSince.start();
    if (m_lostSince.elapsed() >= m_timing.giveUp) {
        fail(StatusText::lost(cause, host()));
        return;
    }
    ++m_attempt;
    int delay = m_timing.firstRetry;
    for (int i = 1; i < m_attempt && delay < m_timing.maxRetry; ++i)
        delay *= 2;
    delay = std::min(delay, m_timing.maxRetry);
    setState(Reconnecting, StatusText::reconnecting(m_attempt));
    m_retryTimer.start(delay);
}

void MpvPlayer::fail(const QString &text)
{
    closeAttempt();
    m_retryTimer.stop();
    setState(Failed, text);
}

void MpvPlayer::openTimedOut()
{
    // Nothing came in time: a server that trickles its headers is never
    // timed out by the engine itself.
    closeAttempt();
    attemptEnded(FailureCause{FailureCause::Timeout, 0});
    publish();
}

void MpvPlayer::checkProgress()
{
    if (m_entry == 0 || !m_loaded)
        return;
    if (m_sinceProgress.elapsed() < m_timing.stall) {
        m_session->requestAudioTime();
        return;
    }
    // No sound for too long, though the connection stays open.
    closeAttempt();
    if (m_everPlayed)
        reconnect(FailureCause{FailureCause::Stalled, 0});
    else
        fail(StatusText::failed(FailureCause{FailureCause::Timeout, 0}, host()));
    publish();
}

void MpvPlayer::fetchPlaylist()
{
    const QString scheme = m_stream.scheme().toLower();
    if (scheme != u"http" && scheme != u"https") {
        m_cause.kind = FailureCause::Format;
        m_endPending = true;
        return;
    }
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
    const QByteArray data = reply->read(maxPlaylistBytes);
    const QStringList entries
        = Playlist::read(data, reply->header(QNetworkRequest::ContentTypeHeader).toString());
    const QList<QUrl> streams = Playlist::streams(entries, reply->url());
    if (entries.isEmpty()) {
        attemptEnded(FailureCause{FailureCause::Format, 0});
    } else if (streams.isEmpty()) {
        attemptEnded(FailureCause{FailureCause::UnsafePlaylist, 0});
    } else {
        m_stream = streams.first();
        open();
    }
    publish();
}

void MpvPlayer::handleProperty(const QByteArray &name, const QVariant &value)
{
    if (name == "metadata") {
        if (m_entry != 0 && m_startedEntry == m_entry && value.isValid())
            handleMetadata(value.toMap());
    } else if (name == "paused-for-cache") {
        const bool paused = value.toBool();
        // The engine also clears the flag when a stream ends: only sound
        // coming again means playing again.
        if (m_pausedForCache && !paused) {
            m_awaitingSound = true;
            m_session->requestAudioTime();
        }
        m_pausedForCache = paused;
        refreshPlaying();
    } else if (name == "cache-buffering-state") {
        m_bufferPercent = value.isValid() ? value.toInt() : -1;
        if (m_loaded && m_state == Buffering)
            refreshPlaying();
    } else if (name == "audio-codec-name") {
        if (!value.isValid())
            return;
        m_codec = QString::fromUtf8(value.toByteArray());
        if (m_state == Playing)
            refreshPlaying();
    } else if (name == "audio-pts") {
        // Any move counts: a chained Ogg stream may start its clock again.
        if (value.isValid()
            && (std::isnan(m_lastAudioTime)
                || std::abs(value.toDouble() - m_lastAudioTime) > 0.05)) {
            m_lastAudioTime = value.toDouble();
            m_sinceProgress.start();
            if (m_awaitingSound) {
                m_awaitingSound = false;
                refreshPlaying();
            }
        }
    }
}

void MpvPlayer::handleMetadata(const QVariantMap &metadata)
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
    if (m_state == Playing)
        refreshPlaying();
}

// Buffering or playing, from what the engine said last.
void MpvPlayer::refreshPlaying()
{
    if (m_entry == 0 || !m_loaded)
        return;
    if (m_pausedForCache || m_awaitingSound || !m_restarted) {
        setState(Buffering, StatusText::buffering(m_pausedForCache ? m_bufferPercent : -1));
        return;
    }
    m_everPlayed = true;
    m_soundCame = true;
    m_attempt = 0;
    m_lostSince.invalidate();
    setState(Playing, StatusText::playing(m_name.isEmpty() ? host() : m_name, m_codec, m_kbps));
}

void MpvPlayer::setState(State state, const QString &text)
{
    m_state = state;
    m_status = text;
}

// Tells the window, once per change of state or text.
void MpvPlayer::publish()
{
    if (m_state == m_publishedState && m_status == m_publishedStatus)
        return;
    m_publishedState = m_state;
    m_publishedStatus = m_status;
    emit PlayStateChange(m_state);
}
