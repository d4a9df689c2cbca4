// SPDX-License-Identifier: GPL-3.0-or-later
#include "PlayedTime.h"

#include <chrono>

PlayedTime::PlayedTime(Clock clock) : m_clock(std::move(clock))
{
    if (!m_clock) {
        // steady_clock is CLOCK_MONOTONIC here: it does not count a sleep.
        m_clock = [] {
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            return static_cast<qint64>(
                std::chrono::duration_cast<std::chrono::microseconds>(now).count());
        };
    }
}

void PlayedTime::follow(const QString &station, bool playing, bool stopped)
{
    const qint64 now = m_clock();
    if (station != m_station) {
        m_station = station;
        m_held = 0;
        m_playing = false;
        m_startsOver = false;
    }
    if (m_playing && !playing) {
        m_held += now - m_since;
        m_heldSince = now;
        m_playing = false;
    }
    // Only a stop starts the station over; a stream that drops and comes
    // back by itself goes on counting.
    if (stopped)
        m_startsOver = true;
    if (playing && !m_playing) {
        if (m_startsOver)
            m_held = 0;
        m_startsOver = false;
        m_since = now;
        m_playing = true;
    }
}

void PlayedTime::caughtUp()
{
    if (m_playing)
        return;
    const qint64 now = m_clock();
    m_held += now - m_heldSince;
    m_heldSince = now;
}

qint64 PlayedTime::microseconds() const
{
    return m_playing ? m_held + (m_clock() - m_since) : m_held;
}
