// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakePlayer.h"

// A fake call whose fail flag is set throws PlayerError before it records or returns anything, so
// urls, names, volumes and statusReads hold successful calls alone. changeStatus stores text and
// state before emitting, so a directly connected slot reads the new values.
QString FakeMedia::getItemInfo(const QString &attribute) const
{
    if (failTitle)
        throw PlayerError(QStringLiteral("Titre illisible"));
    return attribute == QLatin1String("Title") ? title : QString();
}

void FakeSettings::setVolume(int volume)
{
    if (failVolume)
        throw PlayerError(QStringLiteral("Volume refusé"));
    volumes.append(volume);
}

FakePlayer::FakePlayer(QObject *owner) : MediaPlayer(owner) { }

void FakePlayer::setURL(const QString &url)
{
    if (failURL)
        throw PlayerError(QStringLiteral("Adresse refusée"));
    urls.append(url);
    // Pairs the address with the name set last, so setStationName must come before setURL.
    names.append(stationName);
}

QString FakePlayer::status() const
{
    if (failStatus)
        throw PlayerError(QStringLiteral("État illisible"));
    ++statusReads;
    return statusText;
}

void FakePlayer::changeStatus(const QString &text, State newState)
{
    statusText = text;
    state = newState;
    emit PlayStateChange(newState);
}

void FakePlayer::changeStatus(const QString &text)
{
    changeStatus(text, text.contains(QLatin1String("Lecture")) ? Playing : Connecting);
}
