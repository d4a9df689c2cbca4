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

} // namespace

Form1Controls::Form1Controls(TForm1 *form, QObject *parent)
    : PlayerControls(parent), m_form(form), m_player(quietly([form] { return &form->player(); }))
{
    // What the desktop shows changes with the play state, the volume bar and
    // the title line, which the window's timer rewrites from the player.
    if (m_player)
        connect(m_player, &MediaPlayer::PlayStateChange, this, &PlayerControls::changed);
    connect(m_form, &TForm1::volumeChanged, this, &PlayerControls::changed);
    connect(m_form, &TForm1::statusBoxChanged, this, &PlayerControls::changed);
}

// Everything asked from the desktop runs from the event loop, after the bus
// has had its answer: a failure then shows the application's error box the
// way the same click would, without keeping the caller waiting on it.

void Form1Controls::next()
{
    QMetaObject::invokeMethod(m_form, &TForm1::Button1Click, Qt::QueuedConnection);
}

void Form1Controls::previous()
{
    QMetaObject::invokeMethod(m_form, &TForm1::Button2Click, Qt::QueuedConnection);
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
    return quietly([this] { return m_form->currentTitle(); });
}

QString Form1Controls::stationLabel() const
{
    return quietly([this] { return m_form->playingStation().value_or(tRadioIle()).radio.lib; });
}

QString Form1Controls::island() const
{
    return quietly([this] { return m_form->playingStation().value_or(tRadioIle()).ile; });
}

QString Form1Controls::url() const
{
    return quietly([this] { return m_player ? m_player->URL() : QString(); });
}

bool Form1Controls::isPlaying() const
{
    return quietly([this] { return m_player && m_player->playState() == MediaPlayer::Playing; });
}

void Form1Controls::stop()
{
    MediaPlayer *player = m_player;
    if (!player)
        return;
    QMetaObject::invokeMethod(
        player, [player] { runHandler([player] { player->stop(); }); }, Qt::QueuedConnection);
}

void Form1Controls::play()
{
    MediaPlayer *player = m_player;
    if (!player)
        return;
    QMetaObject::invokeMethod(
        player,
        [player] {
            runHandler([player] {
                const QString url = player->URL();
                if (!url.isEmpty())
                    player->setURL(url);
            });
        },
        Qt::QueuedConnection);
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
