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

    // The window's ">>" and "<<".
    virtual void next() = 0;
    virtual void previous() = 0;

    // The volume bar's position, 0 to 100. Setting it moves the bar, which in
    // turn sets the player's volume.
    virtual int volume() const = 0;
    virtual void setVolume(int volume) = 0;

    // What plays: the title the stream reports (empty when it names none),
    // the station's label and island, and the stream's address (empty before
    // any station was asked for).
    virtual QString title() const = 0;
    virtual QString stationLabel() const = 0;
    virtual QString island() const = 0;
    virtual QString url() const = 0;

    // True while the player's state is Playing.
    virtual bool isPlaying() const = 0;

    // Silences the stream; play() opens the current station again.
    virtual void stop() = 0;
    virtual void play() = 0;

    // Brings the window to the front; quit() closes it as the user would.
    virtual void raise() = 0;
    virtual void quit() = 0;

signals:
    // Something above may have changed. Emitted freely (a timer tick that
    // rewrites the same title is fine): listeners compare for themselves.
    void changed();
};
