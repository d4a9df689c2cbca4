// SPDX-License-Identifier: GPL-3.0-or-later
#include "MprisAdaptors.h"

#include <QCryptographicHash>
#include <QDBusMessage>
#include <QtGlobal>
#include <cmath>

namespace {

constexpr QLatin1String kPropertiesInterface("org.freedesktop.DBus.Properties");
constexpr QLatin1String kPlayerInterface("org.mpris.MediaPlayer2.Player");

// A track id must be an object path. One per station, from its address (the
// one thing that names a station uniquely), so that it stays the same while a
// station plays and changes when another one starts.
QDBusObjectPath trackId(const QString &url)
{
    if (url.isEmpty())
        return QDBusObjectPath(QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack"));
    const QByteArray digest
        = QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    return QDBusObjectPath(QStringLiteral("/org/tavilor/station/s") + QString::fromLatin1(digest));
}

} // namespace

MprisRootAdaptor::MprisRootAdaptor(QObject *object, PlayerControls *controls, QString desktopEntry)
    : QDBusAbstractAdaptor(object), m_controls(controls), m_desktopEntry(std::move(desktopEntry))
{ }

QString MprisRootAdaptor::identity() const
{
    return QStringLiteral("Tavilor");
}

void MprisRootAdaptor::Raise()
{
    if (m_controls)
        m_controls->raise();
}

void MprisRootAdaptor::Quit()
{
    if (m_controls)
        m_controls->quit();
}

MprisPlayerAdaptor::MprisPlayerAdaptor(QObject *object, PlayerControls *controls)
    : QDBusAbstractAdaptor(object), m_controls(controls), m_bus(QString())
{
    connect(controls, &QObject::destroyed, this, [this] { m_controls = nullptr; });
    m_told = current();
    follow(m_told);
    // Queued: a change seen in the middle of a window handler is told once
    // the handler is done, with the state it left behind.
    connect(controls, &PlayerControls::changed, this, &MprisPlayerAdaptor::signalChanges,
            Qt::QueuedConnection);
    connect(controls, &PlayerControls::resumedAtLive, this, &MprisPlayerAdaptor::caughtUp);
}

void MprisPlayerAdaptor::setConnection(const QDBusConnection &bus, const QString &path)
{
    m_bus = bus;
    m_path = path;
    m_told = current();
    follow(m_told);
}

MprisPlayerAdaptor::Told MprisPlayerAdaptor::current() const
{
    Told now;
    if (!m_controls)
        return now;
    if (m_controls->isPlaying())
        now.status = QStringLiteral("Playing");
    else if (m_controls->isPaused())
        now.status = QStringLiteral("Paused");
    else
        now.status = QStringLiteral("Stopped");
    now.url = m_controls->url();
    if (!now.url.isEmpty()) {
        now.title = m_controls->title();
        now.label = m_controls->stationLabel();
        now.island = m_controls->island();
    }
    now.volume = m_controls->volume();
    now.canGoNext = m_controls->canStep(1);
    now.canGoPrevious = m_controls->canStep(-1);
    now.stopped = m_controls->isStopped();
    return now;
}

void MprisPlayerAdaptor::follow(const Told &now)
{
    m_played.follow(now.url, now.status == QLatin1String("Playing"), now.stopped);
}

QString MprisPlayerAdaptor::playbackStatus() const
{
    return current().status;
}

QVariantMap MprisPlayerAdaptor::metadata() const
{
    const Told now = current();
    QVariantMap map;
    map.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(trackId(now.url)));
    if (now.url.isEmpty())
        return map;
    map.insert(QStringLiteral("xesam:url"), now.url);
    if (!now.title.isEmpty())
        map.insert(QStringLiteral("xesam:title"), now.title);
    // The station reads as the artist and its island as the album: that is
    // how the desktop's media panels lay out "who" and "from where" of a
    // stream under its title.
    if (!now.label.isEmpty())
        map.insert(QStringLiteral("xesam:artist"), QStringList{now.label});
    if (!now.island.isEmpty())
        map.insert(QStringLiteral("xesam:album"), now.island);
    return map;
}

bool MprisPlayerAdaptor::canGoNext() const
{
    return m_controls && m_controls->canStep(1);
}

bool MprisPlayerAdaptor::canGoPrevious() const
{
    return m_controls && m_controls->canStep(-1);
}

double MprisPlayerAdaptor::volume() const
{
    return m_controls ? m_controls->volume() / 100.0 : 0.0;
}

void MprisPlayerAdaptor::setVolume(double volume)
{
    if (!m_controls || std::isnan(volume))
        return;
    // The bar's range is the limit, as it is for the user's own hand.
    const double clamped = qBound(0.0, volume, 1.0);
    m_controls->setVolume(qRound(clamped * 100.0));
}

// A step that leads nowhere else would only reopen what plays: the client
// was told it cannot go there, and nothing happens.
void MprisPlayerAdaptor::Next()
{
    if (m_controls && m_controls->canStep(1))
        m_controls->next();
}

void MprisPlayerAdaptor::Previous()
{
    if (m_controls && m_controls->canStep(-1))
        m_controls->previous();
}

void MprisPlayerAdaptor::setRate(double rate)
{
    if (qFuzzyIsNull(rate))
        Pause();
}

void MprisPlayerAdaptor::Pause()
{
    if (m_controls)
        m_controls->pause();
}

void MprisPlayerAdaptor::PlayPause()
{
    // One media key both silences the radio and brings it back.
    if (m_controls && m_controls->isPlaying())
        Pause();
    else
        Play();
}

void MprisPlayerAdaptor::Stop()
{
    if (m_controls)
        m_controls->stop();
}

void MprisPlayerAdaptor::Play()
{
    if (m_controls)
        m_controls->play();
}

// Before the play state changes: the position jumps as the station opens
// again, at live.
void MprisPlayerAdaptor::caughtUp()
{
    m_played.caughtUp();
    emit Seeked(m_played.microseconds());
}

void MprisPlayerAdaptor::Seek(qlonglong) { }

void MprisPlayerAdaptor::SetPosition(const QDBusObjectPath &, qlonglong) { }

void MprisPlayerAdaptor::OpenUri(const QString &) { }

void MprisPlayerAdaptor::signalChanges()
{
    const Told now = current();
    QVariantMap changed;
    if (now.status != m_told.status)
        changed.insert(QStringLiteral("PlaybackStatus"), now.status);
    if (now.title != m_told.title || now.label != m_told.label || now.island != m_told.island
        || now.url != m_told.url)
        changed.insert(QStringLiteral("Metadata"), metadata());
    if (now.volume != m_told.volume)
        changed.insert(QStringLiteral("Volume"), volume());
    if (now.canGoNext != m_told.canGoNext)
        changed.insert(QStringLiteral("CanGoNext"), now.canGoNext);
    if (now.canGoPrevious != m_told.canGoPrevious)
        changed.insert(QStringLiteral("CanGoPrevious"), now.canGoPrevious);
    m_told = now;
    follow(now);
    if (changed.isEmpty() || !m_bus.isConnected())
        return;

    QDBusMessage signal = QDBusMessage::createSignal(m_path, kPropertiesInterface,
                                                     QStringLiteral("PropertiesChanged"));
    signal << QString(kPlayerInterface) << changed << QStringList();
    m_bus.send(signal);
}
