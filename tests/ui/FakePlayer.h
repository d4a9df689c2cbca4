// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "MediaPlayer.h"

#include <QList>
#include <QStringList>
#include <memory>

// A player the tests steer: they set its status text and title, raise its
// event, make any of its operations fail, and read what the window asked.
class FakeMedia : public MediaItem
{
public:
    QString getItemInfo(const QString &attribute) const override;

    QString title;
    bool failTitle = false;
};

class FakeSettings : public PlayerSettings
{
public:
    void setVolume(int volume) override;
    int volume() const override { return volumes.isEmpty() ? 0 : volumes.last(); }

    QList<int> volumes;
    bool failVolume = false;
};

class FakePlayer : public MediaPlayer
{
    Q_OBJECT

public:
    explicit FakePlayer(QObject *owner);

    void setURL(const QString &url) override;
    QString URL() const override { return urls.isEmpty() ? QString() : urls.last(); }
    // Kept beside the address it names: names[i] was the name at urls[i].
    void setStationName(const QString &name) override { stationName = name; }
    void stop() override { ++stops; }
    QString status() const override;
    State playState() const override { return state; }
    MediaItem *currentMedia() const override { return media.get(); }
    PlayerSettings *settings() override { return &fakeSettings; }
    void networkAvailable() override { ++networkCalls; }
    void resumedFromSleep() override { ++resumeCalls; }
    void pause() override { ++pauses; }
    void resume() override { ++resumes; }

    // Sets the status text and the state and raises PlayStateChange, as a
    // player does at a change of state. Nothing of this object is touched
    // after the event: the window may destroy the player while handling it.
    void changeStatus(const QString &text, State newState);
    // The same, with the state a real player pairs with such a text: Playing
    // for a "Lecture" text, connecting otherwise.
    void changeStatus(const QString &text);

    QStringList urls;
    QStringList names;
    QString stationName;
    QString statusText;
    State state = Stopped;
    mutable int statusReads = 0;
    int stops = 0;
    int networkCalls = 0;
    int resumeCalls = 0;
    int pauses = 0;
    int resumes = 0;
    bool failStatus = false;
    bool failURL = false;
    std::unique_ptr<FakeMedia> media;
    FakeSettings fakeSettings;
};
