// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "FailureCause.h"

#include <QList>
#include <QString>

// How long the player waits for things, in milliseconds. The defaults are
// the program's; tests shorten them.
struct PlayerTiming
{
    int openDeadline = 15000; // for a stream to start coming
    int stall = 10000; // without any sound before a restart
    // Before each new attempt at a station, in turn; then the last one
    // for as long as the station stays chosen.
    QList<int> retry{1000, 2000, 4000, 8000, 15000, 30000};
    // Before each new attempt at the sound output (a sound server that
    // restarts is back within seconds), the same way.
    QList<int> outputRetry{500, 1000, 1500};
    // The engine's own deadline on a server that sends nothing (its
    // network-timeout): an opening that fails unexplained after it timed out.
    int networkTimeout = 10000;
    // How long a pause is kept (the engine keeps at least this): after it,
    // the station is closed, and opens at live when played again.
    int pauseKept = 600000;
};

// What the player does once an attempt at a station is over: a pure
// function of why it ended and what the station did before.
namespace RetryPolicy {

// The station, since the user chose it.
struct Station
{
    bool everPlayed = false;
    bool mmsOverHttp = false; // tried as MMS over HTTP, not yet over TCP
    int attempts = 0; // failed ones since it last played, or was chosen
    int outputAttempts = 0; // in a row that found no sound output
};

// The attempt that just ended.
struct Ending
{
    FailureCause cause;
    int ranMs = 0; // from its start to its end
};

struct Decision
{
    enum Action {
        WaitForOutput, // the sound server may be restarting
        TryTcp, // the same station over MMS over TCP, now
        Retry, // the station again after delayMs
        Fail, // text says why, for good
    };
    Action action = Fail;
    int delayMs = 0; // WaitForOutput, Retry
    FailureCause cause; // as it is told: the ending's, or what it amounts to
    QString text; // Fail
};

Decision decide(const Ending &ending, const Station &station, const PlayerTiming &timing,
                const QString &host);

// Before the outputAttempts-th attempt in a row at the sound output, or at an
// engine stuck on it: a sound server that restarts is back within seconds.
int outputWait(const PlayerTiming &timing, int outputAttempts);

} // namespace RetryPolicy
