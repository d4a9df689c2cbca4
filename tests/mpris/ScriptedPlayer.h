#pragma once

#include "MediaPlayer.h"

#include <QStringList>

// Stand-in player: plays whatever it is given at once.
class ScriptedPlayer : public MediaPlayer, private PlayerSettings, private MediaItem
{
public:
    explicit ScriptedPlayer(QObject *owner) : MediaPlayer(owner) { }

    QStringList opened;
    int stops = 0;
    int vol = 0;
    QString nowTitle = QStringLiteral("Titre d'essai");
    QString nowStatus;
    State state = Stopped;

    void setURL(const QString &url) override
    {
        m_url = url;
        opened.append(url);
        setState(Playing, QStringLiteral("Lecture: ") + url);
    }
    QString URL() const override { return m_url; }
    void stop() override
    {
        ++stops;
        setState(Stopped, QStringLiteral("Arrêté"));
    }
    QString status() const override { return nowStatus; }
    State playState() const override { return state; }
    MediaItem *currentMedia() const override
    {
        // Null until a URL is set; stop() keeps the URL, so the media stays available afterwards.
        return m_url.isEmpty() ? nullptr : const_cast<ScriptedPlayer *>(this);
    }
    PlayerSettings *settings() override { return this; }
    void setVolume(int v) override { vol = v; }
    int volume() const override { return vol; }
    QString getItemInfo(const QString &) const override { return nowTitle; }

    void setState(State s, const QString &text)
    {
        // State and text are stored before the signal, so a slot that reads them back sees the new
        // values.
        state = s;
        nowStatus = text;
        emit PlayStateChange(int(s));
    }

private:
    QString m_url;
};
