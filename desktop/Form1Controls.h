#pragma once

#include "PlayerControls.h"

#include <QPointer>
#include <exception>
#include <functional>

class MediaPlayer;
class QPlainTextEdit;
class QSlider;
class QWidget;

// PlayerControls over the main window, reached only through what any user
// of the window sees of it: its controls by their names, its handlers for
// ">>" and "<<", and the player it owns. The window itself knows nothing of
// the desktop.
class Form1Controls : public PlayerControls
{
    Q_OBJECT

public:
    // form: the main window; it must hold a TrackVolume, a Memo1 and the
    // player (created with the window as its owner).
    explicit Form1Controls(QWidget *form, QObject *parent = nullptr);

    // Where a failure of an operation asked for from outside goes: the
    // application's error report, as for the same click in the window.
    void setErrorReport(std::function<void(const std::exception &)> report);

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
    void guarded(const std::function<void()> &operation);

    // Each cleared when its object goes, so a late call finds nothing to do.
    QWidget *m_form;
    MediaPlayer *m_player;
    QSlider *m_volume;
    std::function<void(const std::exception &)> m_report;
};
