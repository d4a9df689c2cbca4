#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Figures of the player on loopback peers, heard through a private PulseAudio:
time to first sound, time to hear a switched station, memory and CPU while a
stream plays. Run on its own, after a build:

    /usr/bin/python3 bench/player_bench.py [build/tests/player/player_probe] [--seconds 60]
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
from peers.proc import cpu_seconds, rss_kib  # noqa: E402
from peers.pulse import PulseServer  # noqa: E402
from peers.shout import Route, StreamServer  # noqa: E402
from probedriver import Probe  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("probe", nargs="?", default=os.path.join(ROOT, "build", "tests", "player",
                                                             "player_probe"))
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--switches", type=int, default=10)
    args = ap.parse_args()
    os.environ["TAVILOR_PROBE"] = os.path.abspath(args.probe)

    with PulseServer() as ps, ps.recorder() as rec, \
            Icecast([Mount("/a", 660, title="Bench")]) as ice, \
            StreamServer({"/b": Route.icy(440), "/c": Route.icy(880)}) as shout:
        p = Probe(ps.env(dict(os.environ)), timing=None)
        try:
            firsts = {}
            for name, url, freq in (("Icecast", ice.url("/a"), 660),
                                    ("Shoutcast-style", shout.url("/b"), 440)):
                asked = time.monotonic()
                p.play(url)
                firsts[name] = rec.wait_tone(freq, 20, since=asked) - asked
                time.sleep(1)

            switches = []
            for i in range(args.switches):
                path, freq = ("/c", 880) if i % 2 == 0 else ("/b", 440)
                asked = time.monotonic()
                p.play(shout.url(path))
                switches.append(rec.wait_tone(freq, 20, since=asked) - asked)
                time.sleep(0.8)

            p.play(ice.url("/a"))
            rec.wait_tone(660, 20)
            time.sleep(2)
            rss0, cpu0, t0 = rss_kib(p.proc.pid), cpu_seconds(p.proc.pid), time.monotonic()
            peak = rss0
            while time.monotonic() - t0 < args.seconds:
                time.sleep(1)
                peak = max(peak, rss_kib(p.proc.pid))
            rss1, cpu1, t1 = rss_kib(p.proc.pid), cpu_seconds(p.proc.pid), time.monotonic()
            destroy = p.quit()
        finally:
            p.close()

    for name, t in firsts.items():
        print("first sound, %-16s %6.0f ms" % (name + ":", t * 1000))
    print("switch heard: median %.0f ms, max %.0f ms over %d switches"
          % (statistics.median(switches) * 1000, max(switches) * 1000, len(switches)))
    print("playing %.0f s of 128 kbit/s MP3 from Icecast: RSS %.1f -> %.1f MiB (peak %.1f), "
          "CPU %.1f %% of one core" % (t1 - t0, rss0 / 1024, rss1 / 1024, peak / 1024,
                                      100 * (cpu1 - cpu0) / (t1 - t0)))
    print("destruction: %.1f ms" % (destroy * 1000))


if __name__ == "__main__":
    main()
