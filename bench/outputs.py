#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The FFmpeg engine's sound outputs, builds side by side: each probe given
as NAME=PATH (player_probe_ffmpeg of two commits, say) plays the same
Icecast mount (stock 64 KiB burst) through the player on each sound stack,
PulseAudio, PipeWire through pipewire-pulse and PipeWire's own protocol
(no pipewire-pulse), and its CPU and wake-ups (context switches of all its
threads) are read over a steady window. Rounds alternate the probes' order.

    /usr/bin/python3 bench/outputs.py [--rounds 3] [--seconds 20] \\
        before=/path/player_probe_ffmpeg after=build/ff/tests/player/player_probe_ffmpeg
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

from peers import icecast as icecast_peer  # noqa: E402
from peers.icecast import Icecast, Mount  # noqa: E402
from peers.pipewire import PipeWireServer  # noqa: E402
from peers.pulse import PulseServer  # noqa: E402
from probedriver import Probe  # noqa: E402

import bench  # noqa: E402

STACKS = ("pulseaudio", "pipewire", "pipewire-native")


def server_for(stack):
    if stack == "pulseaudio":
        return PulseServer()
    return PipeWireServer(pulse=stack == "pipewire")


def client_env(stack, server):
    env = server.env(dict(os.environ))
    if stack == "pipewire-native":
        # No PulseAudio answers, not even one of the machine's.
        env["PULSE_SERVER"] = "unix:" + os.path.join(server.dir, "no-pulse")
    return env


def one(probe, env, url, seconds):
    os.environ["TAVILOR_PROBE"] = probe
    p = Probe(env, timing=None)
    try:
        m = p.play(url)
        p.wait_playing(20, m)
        time.sleep(3)
        a = bench.proc_sample(p.proc.pid)
        time.sleep(seconds)
        b = bench.proc_sample(p.proc.pid)
        span = b["t"] - a["t"]
        return {"cpu60": (b["cpu"] - a["cpu"]) * 60 / span,
                "wakeups": (b["ctx"] - a["ctx"]) / span}
    finally:
        p.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--seconds", type=float, default=20)
    ap.add_argument("--sound", choices=STACKS, action="append")
    ap.add_argument("probes", nargs="+", help="NAME=PATH")
    args = ap.parse_args()
    probes = [(name, os.path.abspath(path))
              for name, _, path in (x.partition("=") for x in args.probes)]
    results = {}
    with Icecast([Mount("/a", 660, title="Bench")], burst_size=icecast_peer.STOCK_BURST) as ice:
        # The burst a listener gets is what the mount's source sent last:
        # a mount just started gives less, and the reader sits at the live
        # edge, where FFmpeg's network wait wakes it ten times a second.
        time.sleep(6)
        for stack in args.sound or STACKS:
            with server_for(stack) as server:
                env = client_env(stack, server)
                for r in range(args.rounds):
                    for name, path in (probes if r % 2 == 0 else probes[::-1]):
                        got = one(path, env, ice.url("/a"), args.seconds)
                        results.setdefault((stack, name), []).append(got)
                        print("round %d %-16s %-8s CPU %.2f s/60 s, %.1f wake-ups/s"
                              % (r + 1, stack, name, got["cpu60"], got["wakeups"]), flush=True)
                        time.sleep(1)
    print("\nmedians over %d rounds (%.0f s windows)" % (args.rounds, args.seconds))
    print("| sound stack | build | CPU per 60 s | wake-ups/s |")
    print("|---|---|---|---|")
    for (stack, name), rows in results.items():
        print("| %s | %s | %.2f s | %.1f |"
              % (stack, name, statistics.median(x["cpu60"] for x in rows),
                 statistics.median(x["wakeups"] for x in rows)))


if __name__ == "__main__":
    main()
