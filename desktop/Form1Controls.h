// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PlayerControls.h"
#include "URadio.h"

#include <optional>

class MediaPlayer;
class TForm1;

// PlayerControls over the main window. Stepping and the volume go through
// the window's own handlers and bar, so the window shows whatever the desktop
// asked for; what plays is read from the window's player.
class Form1Controls : public PlayerControls
{
    Q_OBJECT

public:
    // The player is the one the window owns (none when it could not be
    // made). The controls must not outlive the window.
    explicit Form1Controls(TForm1 *form, QObject *parent = nullptr);

    void next() override;
    void previous() override;
    bool canStep(int by) const override;
    int volume() const override;
    void setVolume(int volume) override;
    QString title() const override;
    QString stationLabel() const override;
    QString island() const override;
    QString url() const override;
    bool isPlaying() const override;
    bool isStopped() const override;
    bool isPaused() const override;
    void stop() override;
    void play() override;
    void pause() override;
    void raise() override;
    void quit() override;

private:
    // ">>" or "<<" from the event loop: played, or only chosen while stopped.
    void step(int by);
    // An operation of the player's, run from the event loop as the window's
    // handlers run.
    void later(void (MediaPlayer::*operation)());
    // Play's work: the station chosen while stopped, or the current one again.
    void open();
    void playerStateChanged(int state);

    TForm1 *m_form;
    MediaPlayer *m_player;
    // The station chosen while stopped, until it plays or the window opens
    // another one.
    std::optional<tRadioIle> m_chosen;
};
