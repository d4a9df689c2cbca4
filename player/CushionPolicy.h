// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>
#include <array>

// The cushion's figures, in milliseconds. The defaults are the program's;
// tests shorten the calm.
struct CushionTiming
{
    // Kept before a stream's first sound, unless the stream comes as a
    // server's burst on a good link: then it starts at once, as a stock
    // burst of seconds meets this at once anyway, and a small one (the 8 KiB
    // of some Icecast setups, half a second) would otherwise wait for the
    // live stream. A stream that comes no faster than it plays starts that
    // much later, with that much to spare: it counts what the sound server
    // holds too, so 1.5 s is what a second in a player's own cache and its
    // output's buffer come to, and what a first 3 s stall needs for a gap
    // under 1.8 s (with 1 s, gaps of 2.1 to 2.4 s).
    int startCushion = 1500;
    // A burst: at least this much kept (a first packet alone proves
    // nothing: an MMS server's first comes at once and holds a quarter of a
    // second, and started on it the sound runs dry before the next comes),
    // and more than the time since the request (a stream that comes as it
    // plays never gets ahead of the clock), or arriving at least twice as
    // fast as it plays: by the engine's arrival rate where the stream's own
    // is known, or by how fast the kept amount grew since the wait's first
    // report. An Icecast server's small burst (8 KiB, half a second at
    // 128 kbit/s) is still one.
    int burst = 400;
    // Kept again once the sound ran dry: one step up for each underrun that
    // comes within `calm` of the one before, never past the last step (8 s
    // would be a gap longer than the stutter it saves).
    std::array<int, 3> refillCushion{1000, 2000, 4000};
    // One step back for each such stretch without an underrun.
    int calm = 120000;
};

// How much the engine is to keep ahead of the sound, and what the refills
// tell of the link. A pure machine: the player feeds it the engine's
// reports and the time, on a clock that stands still while the machine
// sleeps (a night asleep is no calm stretch of listening).
class CushionPolicy
{
public:
    // What the sound waits for, if anything.
    enum class Wait {
        None, // it plays, or no stream is open
        Start, // a stream's first cushion
        Refill, // the cushion again, after it ran dry
    };

    CushionPolicy() = default;
    explicit CushionPolicy(const CushionTiming &timing);

    // A stream opens at nowMs: the cushion to give the engine with it.
    int opened(qint64 nowMs);
    // The sound ran dry at nowMs: the cushion it waits for now.
    int ranDry(qint64 nowMs);
    // What the engine reports while its sound waits.
    struct Report
    {
        qint64 keptMs = 0; // kept ahead
        double arrival = 0; // bytes a second
        double rate = 0; // the stream's bytes a second; 0: unknown
        qint64 nowMs = 0; // when it came
        qint64 sinceOpenMs = 0; // since the stream was asked for
    };
    // Returns the share of the cushion waited for that is kept, in percent;
    // cushion() may have changed: the engine is to be given it.
    int waiting(const Report &report);
    // The report that ends the wait.
    void refilled(double arrival, double rate);

    Wait wait() const { return m_wait; }
    // The cushion the engine has now.
    int cushion() const { return m_cushion; }
    // Over the last refill the data came slower than the stream plays.
    bool slowLink() const { return m_slow; }
    // The listener lags the station: the link named too slow, or underruns
    // close together lately.
    bool behind(qint64 nowMs) const;

private:
    int stepAt(qint64 nowMs) const;
    void judge(double arrival, double rate);
    bool burst(const Report &report);

    CushionTiming m_timing;
    Wait m_wait = Wait::None;
    int m_cushion = 0;
    int m_step = 0; // into refillCushion, as of the last underrun
    qint64 m_lastDry = -1; // when the sound last ran dry; -1: never
    bool m_slow = false;
    // Over the refill under way: every report so far came slower than the
    // stream, and at least one could tell.
    bool m_slowSoFar = false;
    bool m_judged = false;
    // The start wait's first report: when, and how much it kept.
    qint64 m_firstAt = -1;
    qint64 m_firstKept = 0;
};
