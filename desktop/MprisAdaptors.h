// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PlayedTime.h"
#include "PlayerControls.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QStringList>
#include <QVariantMap>

// The two interfaces of an MPRIS 2 player, written by hand: each property and
// method maps onto one operation of PlayerControls, nothing is kept here but
// the last values told to the bus and how long the station has played.

// org.mpris.MediaPlayer2: who we are, and bringing the window forward.
class MprisRootAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)

public:
    MprisRootAdaptor(QObject *object, PlayerControls *controls, QString desktopEntry);

    bool canQuit() const { return true; }
    bool canRaise() const { return true; }
    bool hasTrackList() const { return false; }
    QString identity() const;
    QString desktopEntry() const { return m_desktopEntry; }
    // Only the compiled-in stations play: nothing can be opened from outside.
    QStringList supportedUriSchemes() const { return {}; }
    QStringList supportedMimeTypes() const { return {}; }

public slots:
    void Raise();
    void Quit();

private:
    PlayerControls *m_controls; // cleared when the controls go
    QString m_desktopEntry;
};

// org.mpris.MediaPlayer2.Player: stepping stations, the volume bar, what
// plays. A live stream's position is how long it has played: it only goes
// forward, so nothing seeks; a pause keeps the stream, time-shifted.
class MprisPlayerAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ rate WRITE setRate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    Q_PROPERTY(bool CanGoNext READ canGoNext)
    Q_PROPERTY(bool CanGoPrevious READ canGoPrevious)
    Q_PROPERTY(bool CanPlay READ canControl)
    Q_PROPERTY(bool CanPause READ canControl)
    Q_PROPERTY(bool CanSeek READ canSeek)
    Q_PROPERTY(bool CanControl READ canControl)

public:
    MprisPlayerAdaptor(QObject *object, PlayerControls *controls);

    // The bus this object is published on: changes are signalled there.
    void setConnection(const QDBusConnection &bus, const QString &path);

    QString playbackStatus() const;
    double rate() const { return 1.0; }
    // 0.0 is no rate: MPRIS takes it for Pause.
    void setRate(double rate);
    QVariantMap metadata() const;
    double volume() const;
    void setVolume(double volume);
    // Never announced: a client reads it and counts on from there at the
    // rate, which is what it does while the station plays.
    qlonglong position() const { return m_played.microseconds(); }
    bool canGoNext() const;
    bool canGoPrevious() const;
    bool canControl() const { return true; }
    bool canSeek() const { return false; }

public slots:
    void Next();
    void Previous();
    void Pause();
    void PlayPause();
    void Stop();
    void Play();
    void Seek(qlonglong Offset);
    void SetPosition(const QDBusObjectPath &TrackId, qlonglong Position);
    void OpenUri(const QString &Uri);

signals:
    void Seeked(qlonglong Position);

private:
    // What the bus was last told; PropertiesChanged carries only what differs.
    struct Told
    {
        QString status;
        QString title;
        QString label;
        QString island;
        QString url;
        int volume = -1;
        bool canGoNext = false;
        bool canGoPrevious = false;
        bool stopped = true; // not told: it tells Position when to start over
    };

    Told current() const;
    void follow(const Told &now);
    void signalChanges();
    void caughtUp();

    PlayerControls *m_controls; // cleared when the controls go
    QDBusConnection m_bus;
    QString m_path;
    Told m_told;
    PlayedTime m_played;
};
