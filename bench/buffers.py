#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The engine's output buffers against a low-latency client, one setting at a time.

The engine's own player (mpv) plays one station of the world with the
program's audio settings and one of them changed, every variant at once,
each on a sound server of its own, on PulseAudio and on PipeWire (through
pipewire-pulse, as the program plays there). Wake-ups and CPU over a window
with nothing else on the sink and one with a 10 ms client on it. As root,
from the top of the tree, after a build:

    /usr/bin/python3 bench/buffers.py --build-dir build/bench [--seconds 30] \\
        [--variant 'NAME=--option=value ...' ...]

Variants given replace the table below (the program's settings as shipped are
always measured beside them).
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import bench  # noqa: E402
from peers import proc  # noqa: E402

# The program's audio settings (its option table), then what each variant changes.
BASE = ["--no-config", "--no-video", "--ao=pulse", "--pulse-buffer=250",
        "--demuxer-max-bytes=4MiB", "--demuxer-max-back-bytes=256KiB", "--cache-secs=10",
        "--volume=50", "--volume-max=100", "--no-terminal"]
VARIANTS = {
    "as shipped": [],
    "pulse-buffer=500": ["--pulse-buffer=500"],
    "pulse-buffer=1000": ["--pulse-buffer=1000"],
    "audio-buffer=0.5": ["--audio-buffer=0.5"],
    "audio-buffer=1": ["--audio-buffer=1"],
    "pipewire output, buffer 20 (default)": ["--ao=pipewire"],
    "pipewire output, buffer 250": ["--ao=pipewire", "--pipewire-buffer=250"],
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build-dir", required=True)
    ap.add_argument("--seconds", type=float, default=30)
    ap.add_argument("--station", default="Run City")
    ap.add_argument("--variant", action="append", default=[],
                    help="NAME=OPTIONS: mpv's options for one more set-up")
    args = ap.parse_args()
    variants = dict(VARIANTS)
    if args.variant:
        variants = {"as shipped": []}
        for v in args.variant:
            name, _, options = v.partition("=")
            variants[name] = options.split()
    bench.reexec_in_namespace()
    world, _ = bench.open_world(os.path.abspath(args.build_dir))
    servers = []
    try:
        bench.set_bursts(world, "stock")
        url = world.station(args.station).url
        env = world.client_env()
        for k in (bench.NS_MARK, "TAVILOR_WORLD_NS"):
            env.pop(k, None)
        for stack in bench.STACKS:
            running = {}
            for name, extra in variants.items():
                if "--ao=pipewire" in extra and stack != "pipewire":
                    continue
                srv = bench.sound_server(stack).start()
                servers.append(srv)
                e = dict(env, **bench.sound_env(srv))
                if stack == "pipewire":
                    e["XDG_RUNTIME_DIR"] = srv.dir  # where the PipeWire output finds its socket
                p = proc.spawn(["mpv", *BASE, *extra, url], env=e)
                running[name] = (p, srv)
            time.sleep(6)
            for _, srv in running.values():
                proc.stop(getattr(srv, "keepalive", None))
                srv.keepalive = None
            for sink in ("alone", "10ms"):
                clients = [bench.low_latency_client(srv) for _, srv in running.values()] \
                    if sink == "10ms" else []
                time.sleep(3)
                a = {n: bench.proc_sample(p.pid) for n, (p, _) in running.items()}
                time.sleep(args.seconds)
                for n, (p, _) in running.items():
                    b = bench.proc_sample(p.pid)
                    dt = b["t"] - a[n]["t"]
                    print("%-10s %-5s %-32s CPU %.2f s per 60 s  wake-ups %4.0f/s"
                          % (stack, sink, n, bench.cpu_seconds(a[n], b) * 60 / dt,
                             (b["ctx"] - a[n]["ctx"]) / dt), flush=True)
                for c in clients:
                    proc.stop(c)
            for p, _ in running.values():
                proc.stop(p)
    finally:
        for s in servers:
            s.stop()
        world.stop()


if __name__ == "__main__":
    main()
