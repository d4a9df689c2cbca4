// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <exception>

// What the window knows of the player: an address to play, a status text, the
// item now playing with its title, a volume, and one event at every change of
// state. Nothing of the engine behind it shows through.

// A refused or failed player operation. The message is French: it reaches the
// user as it stands.
class PlayerError : public std::exception
{
public:
    explicit PlayerError(QString message);
    const char *what() const noexcept override;
    const QString &message() const noexcept { return m_message; }

private:
    QString m_message;
    QByteArray m_utf8;
};

// The item being played.
class MediaItem
{
public:
    virtual ~MediaItem() = default;
    // "Title" gives the title now playing (empty when the stream names none).
    virtual QString getItemInfo(const QString &attribute) const = 0;

protected:
    MediaItem() = default;
    MediaItem(const MediaItem &) = default;
    MediaItem &operator=(const MediaItem &) = default;
};

class PlayerSettings
{
public:
    virtual ~PlayerSettings() = default;
    // 0 to 100; applies to the stream now playing and to every later one.
    virtual void setVolume(int volume) = 0;
    virtual int volume() const = 0;

protected:
    PlayerSettings() = default;
    PlayerSettings(const PlayerSettings &) = default;
    PlayerSettings &operator=(const PlayerSettings &) = default;
};

class MediaPlayer : public QObject
{
    Q_OBJECT

public:
    // The play states carried by PlayStateChange.
    enum State {
        Stopped = 1,
        Connecting = 2,
        Buffering = 3,
        Playing = 4,
        Reconnecting = 5,
        Failed = 6,
        Paused = 7,
    };
    Q_ENUM(State)

    explicit MediaPlayer(QObject *owner = nullptr);
    ~MediaPlayer() override;

    // Drops what plays, opens url and starts playing it by itself.
    virtual void setURL(const QString &url) = 0;
    virtual QString URL() const = 0;
    // What the desktop's mixer calls the stream of every later setURL: the
    // station's label; empty, the name the station announces.
    virtual void setStationName(const QString &name) = 0;

    // Stops the sound; the address is kept so that setURL(URL()) plays again.
    virtual void stop() = 0;

    // French, human-readable. Contains "Lecture" while, and only while, a
    // stream plays; it then begins with "Lecture: ". Paused, it never does.
    virtual QString status() const = 0;
    virtual State playState() const = 0;

    // nullptr before any item exists.
    virtual MediaItem *currentMedia() const = 0;

    virtual PlayerSettings *settings() = 0;

    // The desktop says the network is back: a try that waits for its delay
    // happens now. Nothing changes while a stream plays or nothing was asked.
    virtual void networkAvailable() = 0;
    // The machine woke from sleep: the connection and the buffered sound are
    // stale, so the chosen station is opened again now. Nothing changes when
    // it was stopped, or before any station.
    virtual void resumedFromSleep() = 0;

    // Silences what plays at once and keeps the station, time-shifted: the
    // stream stays open and what it sends meanwhile is kept, for up to ten
    // minutes. Nothing changes when stopped or paused.
    virtual void pause() = 0;
    // Plays on from where it paused; after a pause longer than what is kept,
    // or one begun before the station played, from live (resumedAtLive).
    // Nothing changes unless paused.
    virtual void resume() = 0;

signals:
    // Emitted on the GUI thread at every change of the play state.
    void PlayStateChange(int newState);
    // A resume skipped what was said during the pause: the station plays
    // from live. Emitted on the GUI thread, before the PlayStateChange.
    void resumedAtLive();
};
