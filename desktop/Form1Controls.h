// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PlayerControls.h"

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
    int volume() const override;
    void setVolume(int volume) override;
    QString title() const override;
    QString stationLabel() const override;
    QString island() const override;
    QString url() const override;
    bool isPlaying() const override;
    void stop() override;
    void play() override;
    void raise() override;
    void quit() override;

private:
    TForm1 *m_form;
    MediaPlayer *m_player;
};
