// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>

// What the desktop's remote controls (media keys, the shell's media panel,
// playerctl) may see and do in the window. The window's own controls stay the
// one place where playback is steered: every operation here goes through
// them, so that what the window shows never disagrees with what the desktop
// was told.
class PlayerControls : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~PlayerControls() override;

    // The window's ">>" and "<<" while a station plays or is on its way.
    // While the radio is stopped or paused they choose the neighbouring station without
    // playing it: what the desktop is shown becomes that station, and play()
    // opens it.
    virtual void next() = 0;
    virtual void previous() = 0;
    // Whether next() (by 1) or previous() (by -1) leads to a station other
    // than the one shown: not on an island of one station that already plays.
    virtual bool canStep(int by) const = 0;

    // The volume bar's position, 0 to 100. Setting it moves the bar, which in
    // turn sets the player's volume.
    virtual int volume() const = 0;
    virtual void setVolume(int volume) = 0;

    // What plays, or what play() will open once a station was chosen while
    // stopped: the title the stream reports (empty when it names none, and
    // for a station not yet played), the station's label and island, and the
    // stream's address (empty before any station was asked for).
    virtual QString title() const = 0;
    virtual QString stationLabel() const = 0;
    virtual QString island() const = 0;
    virtual QString url() const = 0;

    // True while the player's state is Playing.
    virtual bool isPlaying() const = 0;
    // True when nothing plays and nothing will by itself: stopped, or given
    // up on the station. Not while connecting or waiting to reconnect, nor
    // while paused.
    virtual bool isStopped() const = 0;
    virtual bool isPaused() const = 0;

    // Silences the stream. play() opens the station shown (the current one
    // again, or the one chosen while stopped or paused), or plays on what is
    // paused; while a station plays or is on its way it changes nothing.
    virtual void stop() = 0;
    virtual void play() = 0;
    // Silences the stream and keeps it: play() then plays on from there.
    virtual void pause() = 0;

    // Brings the window to the front; quit() closes it as the user would.
    virtual void raise() = 0;
    virtual void quit() = 0;

signals:
    // Something above may have changed. Emitted freely (a timer tick that
    // rewrites the same title is fine): listeners compare for themselves.
    void changed();
    // A play after a long pause skipped what was said meanwhile.
    void resumedAtLive();
};
