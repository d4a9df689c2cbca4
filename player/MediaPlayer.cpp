// SPDX-License-Identifier: GPL-3.0-or-later
#include "MediaPlayer.h"

// Keeps player error text in UTF-8 too, encoded from m_message because message is already moved
// from.
PlayerError::PlayerError(QString message)
    : m_message(std::move(message)), m_utf8(m_message.toUtf8())
{ }

const char *PlayerError::what() const noexcept
{
    // The pointer stays valid only while this exception object lives.
    return m_utf8.constData();
}

MediaPlayer::MediaPlayer(QObject *owner) : QObject(owner) { }

MediaPlayer::~MediaPlayer() = default;
