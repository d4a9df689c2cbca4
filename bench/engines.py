#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The two sound engines side by side, each driven by the player through its
probe, on the same loopback servers at their stock settings (Icecast's 64 KiB
burst, the Shoutcast-style server's 5 s): time to first sound, then CPU,
wake-ups (context switches of all threads) and private dirty memory over a
steady window, with the sink alone and with a 10 ms client holding it.
Rounds alternate the engines' order. Run after a build:

    /usr/bin/python3 bench/engines.py --build-dir build/ci [--rounds 3] [--seconds 30]

or any probes side by side, each named: --probe before=OLD/player_probe_ffmpeg
--probe after=build/ci/tests/player/player_probe_ffmpeg.
"""

import argparse
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
sys.path.insert(0, os.path.join(ROOT, "tests", "player"))
sys.path.insert(0, HERE)

from peers import proc  # noqa: E402
from peers import icecast as icecast_peer  # noqa: E402
from peers import shout as shout_peer  # noqa: E402
from peers.icecast import Icecast, Mount  # noqa: E402
from peers.pulse import PulseServer  # noqa: E402
from peers.shout import Route, StreamServer  # noqa: E402
from probedriver import Probe  # noqa: E402

import bench  # noqa: E402

ENGINES = (("libmpv", "player_probe"), ("FFmpeg", "player_probe_ffmpeg"))


def one(probe, ps, rec, url, freq, seconds, sink_client):
    os.environ["TAVILOR_PROBE"] = probe
    p = Probe(ps.env(dict(os.environ)), timing=None)
    try:
        asked = time.monotonic()
        p.play(url)
        first = rec.wait_tone(freq, 20, since=asked) - asked
        client = bench.low_latency_client(ps) if sink_client else None
        try:
            time.sleep(2)
            a = bench.proc_sample(p.proc.pid)
            time.sleep(seconds)
            b = bench.proc_sample(p.proc.pid)
        finally:
            if client:
                proc.stop(client)
        span = b["t"] - a["t"]
        return {"first": first, "cpu60": (b["cpu"] - a["cpu"]) * 60 / span,
                "wakeups": (b["ctx"] - a["ctx"]) / span, "dirty": b["dirty"] / 1024}
    finally:
        p.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build-dir")
    ap.add_argument("--probe", action="append", default=[], metavar="NAME=PATH",
                    help="instead of the build's two engines")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--seconds", type=float, default=30)
    args = ap.parse_args()
    if args.probe:
        probes = {name: os.path.abspath(path)
                  for name, path in (x.split("=", 1) for x in args.probe)}
    elif args.build_dir:
        probes = {name: os.path.abspath(os.path.join(args.build_dir, "tests", "player", exe))
                  for name, exe in ENGINES}
    else:
        ap.error("--build-dir or --probe is needed")
    engines = tuple(probes.items())
    results = {}
    with PulseServer() as ps, ps.recorder() as rec, \
            Icecast([Mount("/a", 660, title="Bench")],
                    burst_size=icecast_peer.STOCK_BURST) as ice, \
            StreamServer({"/b": Route.icy(440)}, burst=shout_peer.STOCK_BURST) as shout:
        servers = (("Icecast", ice.url("/a"), 660), ("Shoutcast-style", shout.url("/b"), 440))
        for r in range(args.rounds):
            order = engines if r % 2 == 0 else engines[::-1]
            for server, url, freq in servers:
                for sink in ("alone", "10ms"):
                    for name, _ in order:
                        got = one(probes[name], ps, rec, url, freq, args.seconds, sink == "10ms")
                        results.setdefault((server, sink, name), []).append(got)
                        print("round %d %-15s %-5s %-6s first %.2f s, CPU %.2f s/60 s, "
                              "%.0f wake-ups/s, %.1f MiB dirty"
                              % (r + 1, server, sink, name, got["first"], got["cpu60"],
                                 got["wakeups"], got["dirty"]), flush=True)
                        time.sleep(1)
    print("\nmedians over %d rounds (%.0f s windows)" % (args.rounds, args.seconds))
    print("| server | sink | engine | first sound | CPU per 60 s | wake-ups/s | private dirty |")
    print("|---|---|---|---|---|---|---|")
    for (server, sink, name), rows in results.items():
        med = {k: statistics.median(x[k] for x in rows) for k in rows[0]}
        print("| %s | %s | %s | %.2f s | %.2f s | %.0f | %.1f MiB |"
              % (server, sink, name, med["first"], med["cpu60"], med["wakeups"], med["dirty"]))


if __name__ == "__main__":
    main()
