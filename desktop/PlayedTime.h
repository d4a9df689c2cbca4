// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>

// The desktop's Position of a live stream: how long the station shown has
// played, in microseconds. It runs only while the station plays, so that a
// client that extrapolates from the last read at rate 1.0 stays right; it
// holds while nothing plays, restarts at 0 for another station, and at 0
// again when a stopped station plays anew (a stop's Play starts the station
// over, from live).
class PlayedTime
{
public:
    // Microseconds of a monotonic clock: one that stands still while the
    // machine sleeps, as the radio does.
    using Clock = std::function<qint64()>;

    explicit PlayedTime(Clock clock = {});

    // What the player does now. station: what names the station shown (its
    // track id); playing: it is heard; stopped: nothing plays or will by
    // itself.
    void follow(const QString &station, bool playing, bool stopped);

    qint64 microseconds() const;
    // The station jumped to live after a pause: the time it was paused
    // counts as played, as the stream is that much further on.
    void caughtUp();

private:
    Clock m_clock;
    QString m_station;
    bool m_playing = false;
    bool m_startsOver = false;
    qint64 m_held = 0; // played before the current run
    qint64 m_since = 0; // the clock when the current run began
    qint64 m_heldSince = 0; // the clock when it last stopped playing
};
