// SPDX-License-Identifier: GPL-3.0-or-later
#include "Form1Controls.h"

#include "ErrorReport.h"
#include "MediaPlayer.h"
#include "Unit1.h"

#include <QMetaObject>

namespace {

// A failed read shows as nothing on the desktop: the window's status box
// already tells the user, and a panel that asks again and again must not
// raise a report each time.
template<typename Read> auto quietly(Read read) -> decltype(read())
{
    try {
        return read();
    } catch (const std::exception &) {
        return {};
    }
}

// Nothing plays, and nothing will by itself.
bool isStoppedState(int state)
{
    return state == MediaPlayer::Stopped || state == MediaPlayer::Failed;
}

// A station plays, or is on its way without waiting for a try.
bool isUnderwayState(int state)
{
    return state == MediaPlayer::Playing || state == MediaPlayer::Connecting
        || state == MediaPlayer::Buffering;
}

} // namespace

Form1Controls::Form1Controls(TForm1 *form, QObject *parent)
    : PlayerControls(parent), m_form(form), m_player(quietly([form] { return &form->player(); }))
{
    // What the desktop shows changes with the play state, the volume bar and
    // the title line, which the window's timer rewrites from the player.
    if (m_player) {
        connect(m_player, &MediaPlayer::PlayStateChange, this, &Form1Controls::playerStateChanged);
        connect(m_player, &MediaPlayer::PlayStateChange, this, &PlayerControls::changed);
        connect(m_player, &MediaPlayer::resumedAtLive, this, &PlayerControls::resumedAtLive);
    }
    connect(m_form, &TForm1::volumeChanged, this, &PlayerControls::changed);
    connect(m_form, &TForm1::statusBoxChanged, this, &PlayerControls::changed);
    // Another island in the list: ">>" and "<<" may lead elsewhere now.
    connect(m_form, &TForm1::stationsChanged, this, &PlayerControls::changed);
}

void Form1Controls::playerStateChanged(int state)
{
    // The player took up a station (the window's own click, or the chosen
    // one playing): that is what the desktop shows from now on.
    if (!isStoppedState(state) && state != MediaPlayer::Paused)
        m_chosen.reset();
}

// Everything asked from the desktop runs from the event loop, after the bus
// has had its answer: a failure then shows the application's error box the
// way the same click would, without keeping the caller waiting on it.

void Form1Controls::next()
{
    const auto stepOn = [this] {
        step(1);
    };
    QMetaObject::invokeMethod(this, stepOn, Qt::QueuedConnection);
}

void Form1Controls::previous()
{
    const auto stepBack = [this] {
        step(-1);
    };
    QMetaObject::invokeMethod(this, stepBack, Qt::QueuedConnection);
}

void Form1Controls::step(int by)
{
    // Told apart when the step runs, not when it was asked: the player's
    // state may have changed in between.
    if (!isStopped() && !isPaused()) {
        if (by > 0)
            m_form->Button1Click();
        else
            m_form->Button2Click();
        return;
    }
    // A stopped or paused radio stays so: the catalogue moves as the button would
    // move it, and only the desktop is shown the station.
    runHandler([this, by] { m_chosen = m_form->stepStation(by); });
    emit changed();
}

bool Form1Controls::canStep(int by) const
{
    return quietly([this, by] {
        const std::optional<tRadioIle> beside = m_form->stationBeside(by);
        return beside.has_value() && beside->radio.url != url();
    });
}

int Form1Controls::volume() const
{
    return m_form->volume();
}

void Form1Controls::setVolume(int volume)
{
    // Moving the bar runs the window's own volume handler.
    TForm1 *form = m_form;
    const auto move = [form, volume] {
        form->setVolume(volume);
    };
    QMetaObject::invokeMethod(form, move, Qt::QueuedConnection);
}

QString Form1Controls::title() const
{
    // A station chosen while stopped has sent no title yet.
    if (m_chosen)
        return {};
    return quietly([this] { return m_form->currentTitle(); });
}

QString Form1Controls::stationLabel() const
{
    if (m_chosen)
        return m_chosen->radio.lib;
    return quietly([this] { return m_form->playingStation().value_or(tRadioIle()).radio.lib; });
}

QString Form1Controls::island() const
{
    if (m_chosen)
        return m_chosen->ile;
    return quietly([this] { return m_form->playingStation().value_or(tRadioIle()).ile; });
}

QString Form1Controls::url() const
{
    if (m_chosen)
        return m_chosen->radio.url;
    return quietly([this] { return m_player ? m_player->URL() : QString(); });
}

bool Form1Controls::isPlaying() const
{
    return quietly([this] { return m_player && m_player->playState() == MediaPlayer::Playing; });
}

bool Form1Controls::isStopped() const
{
    return quietly([this] { return m_player && isStoppedState(m_player->playState()); });
}

bool Form1Controls::isPaused() const
{
    return quietly([this] { return m_player && m_player->playState() == MediaPlayer::Paused; });
}

void Form1Controls::pause()
{
    later(&MediaPlayer::pause);
}

void Form1Controls::stop()
{
    later(&MediaPlayer::stop);
}

void Form1Controls::later(void (MediaPlayer::*operation)())
{
    MediaPlayer *player = m_player;
    if (!player)
        return;
    QMetaObject::invokeMethod(
        player,
        [player, operation] { runHandler([player, operation] { (player->*operation)(); }); },
        Qt::QueuedConnection);
}

void Form1Controls::play()
{
    if (!m_player)
        return;
    QMetaObject::invokeMethod(
        this, [this] { runHandler([this] { open(); }); }, Qt::QueuedConnection);
}

void Form1Controls::open()
{
    if (m_chosen) {
        // A copy: the player's answer to the new address drops the choice.
        const QString url = m_chosen->radio.url;
        m_player->setStationName(m_chosen->radio.lib);
        m_player->setURL(url);
        m_chosen.reset();
        emit changed();
        return;
    }
    // Reopening what plays or is connecting would only cut it; a station
    // waiting for its next try, stopped or given up is opened again now.
    if (isUnderwayState(m_player->playState()))
        return;
    if (m_player->playState() == MediaPlayer::Paused) {
        m_player->resume();
        return;
    }
    const QString url = m_player->URL();
    if (!url.isEmpty())
        m_player->setURL(url);
}

void Form1Controls::raise()
{
    m_form->setWindowState(m_form->windowState() & ~Qt::WindowMinimized);
    m_form->show();
    m_form->raise();
    m_form->activateWindow();
}

void Form1Controls::quit()
{
    // As the user's close: the window goes, and with it the program.
    QMetaObject::invokeMethod(m_form, &QWidget::close, Qt::QueuedConnection);
}
