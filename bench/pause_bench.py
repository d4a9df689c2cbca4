#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Figures of the pause, on an Icecast mount on loopback heard through a private
PulseAudio: how soon the sink is silent after a pause, how soon it plays again
after a resume, the memory a long pause holds, and that the sound kept over it
plays on resume (a title sent 30 s into the pause comes about 30 s into the
resume). Run on its own, after a build:

    /usr/bin/python3 bench/pause_bench.py [build/tests/player/player_probe] [--minutes 9.5]
        [--bitrate 128]
"""

import argparse
import os
import statistics
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
sys.path.insert(0, os.path.join(ROOT, "tests", "player"))

from peers.icecast import Icecast, Mount  # noqa: E402
from peers.proc import rss_kib  # noqa: E402
from peers.pulse import PulseServer  # noqa: E402
from probedriver import PAUSED, PLAYING, Probe  # noqa: E402

FREQ = 660
# Below -60 dBFS.
QUIET = int(32768 * 10 ** (-60.0 / 20))


def silent_since(rec, since):
    """When the sink fell silent after `since`: the end of its last loud sample."""
    end = since + 1.5
    while rec.now() < end:
        time.sleep(0.05)
    samples = rec.window(since - 1.0, end)
    loud = [i for i in range(len(samples)) if abs(samples[i]) > QUIET]
    return since - 1.0 + (loud[-1] + 1) / rec.rate if loud else since - 1.0


def cycles(p, rec, count):
    silences, sounds = [], []
    for _ in range(count):
        m = p.mark()
        asked = time.monotonic()
        p.send("pause")
        p.wait_state(PAUSED, 5, m)
        silences.append(silent_since(rec, asked) - asked)
        time.sleep(1.0)
        m = p.mark()
        asked = time.monotonic()
        p.send("resume")
        sounds.append(rec.wait_tone(FREQ, 10, since=asked) - asked)
        p.wait_playing(10, m)
        time.sleep(1.5)
    return silences, sounds


def long_pause(p, rec, ice, minutes):
    """RSS over a pause of `minutes`; then when the title sent 30 s into it shows."""
    m = p.mark()
    p.send("pause")
    paused, _ = p.wait_state(PAUSED, 5, m)
    rss = [(0.0, rss_kib(p.proc.pid))]
    sent = False
    while time.monotonic() - paused < minutes * 60:
        time.sleep(5)
        if not sent and time.monotonic() - paused >= 30:
            ice.set_title("/a", "Pendant la pause")
            sent = True
        rss.append((time.monotonic() - paused, rss_kib(p.proc.pid)))
    m = p.mark()
    resumed = time.monotonic()
    p.send("resume")
    p.wait_playing(10, m)
    shown, _ = p.wait_title(lambda x: x == "Pendant la pause", 60, m)
    live = any(x == "live" for _, x in p.lines[m:])
    return rss, shown - resumed, live


def slope(points):
    """Least-squares KiB per minute."""
    xs, ys = [x / 60 for x, _ in points], [y for _, y in points]
    mx, my = statistics.fmean(xs), statistics.fmean(ys)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("probe", nargs="?", default=os.path.join(ROOT, "build", "tests", "player",
                                                             "player_probe"))
    ap.add_argument("--cycles", type=int, default=10)
    ap.add_argument("--minutes", type=float, default=9.5)
    ap.add_argument("--bitrate", type=int, default=128, help="the mount's MP3, in kbit/s")
    args = ap.parse_args()
    os.environ["TAVILOR_PROBE"] = os.path.abspath(args.probe)

    with PulseServer() as ps, ps.recorder() as rec, \
            Icecast([Mount("/a", FREQ, title="Avant la pause", bitrate=args.bitrate)]) as ice:
        p = Probe(ps.env(dict(os.environ)), timing=None)
        try:
            m = p.play(ice.url("/a"))
            p.wait_state(PLAYING, 20, m)
            rec.wait_tone(FREQ, 20)
            time.sleep(2)
            silences, sounds = cycles(p, rec, args.cycles)
            rss, shown, live = long_pause(p, rec, ice, args.minutes)
        finally:
            p.close()

    print("silent after pause: median %.0f ms, max %.0f ms over %d pauses (sink clock, +-20 ms)"
          % (statistics.median(silences) * 1000, max(silences) * 1000, len(silences)))
    print("sound after resume: median %.0f ms, max %.0f ms" % (statistics.median(sounds) * 1000,
                                                              max(sounds) * 1000))
    print("paused %.1f min of %d kbit/s MP3: RSS %.1f -> %.1f MiB, %.0f KiB a minute"
          % (rss[-1][0] / 60, args.bitrate, rss[0][1] / 1024, rss[-1][1] / 1024, slope(rss)))
    print("the title sent 30 s into the pause shown %.1f s after resume (%s)"
          % (shown, "at live: nothing kept" if live else "time-shifted"))


if __name__ == "__main__":
    main()
