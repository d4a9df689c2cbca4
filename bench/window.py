#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""What the window adds to its engine, thread by thread.

The whole program beside the player without its window (the player probe
of tests/player), in the station world, all at once and each on a sound
server of its own, playing the station the first program drew at volume 50. Over each steady window (nothing else on the
sink; a 10 ms client on it; the programs' windows minimised) every thread's
run time (schedstat, in nanoseconds) and context switches are read from
/proc and summed by thread name. Rounds alternate the candidates' order.
Give more than one program (e.g. a build before a change) to compare them:

    /usr/bin/python3 bench/window.py --build-dir build/bench-ffmpeg \\
        --program tavilor=build/bench-ffmpeg/app/tavilor [--program before=...] \\
        [--rounds 3] [--seconds 20] [--sound pulseaudio,pipewire]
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

import bench  # noqa: E402
import players  # noqa: E402
from peers import proc  # noqa: E402
from probedriver import Probe  # noqa: E402

CONDITIONS = ("alone", "10ms", "minimised")


def threads(pid):
    """Thread name -> (run time in s, context switches), the main thread as "main"."""
    out = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        base = "/proc/%d/task/%s/" % (pid, tid)
        try:
            with open(base + "comm") as f:
                name = "main" if int(tid) == pid else f.read().strip()
            with open(base + "schedstat") as f:
                run = int(f.read().split()[0]) / 1e9
            ctx = 0
            with open(base + "status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt", "nonvoluntary_ctxt")):
                        ctx += int(line.split()[1])
        except (OSError, ValueError):
            continue  # the thread ended meanwhile
        out[tid] = (name, run, ctx)
    return out


def per_name(a, b, span):
    """CPU per 60 s and wake-ups per second of each thread name between two readings."""
    got = {}
    for tid, (name, run, ctx) in b.items():
        _, run0, ctx0 = a.get(tid, (name, 0.0, 0))
        cpu, wake = got.get(name, (0.0, 0.0))
        got[name] = (cpu + (run - run0) * 60 / span, wake + (ctx - ctx0) / span)
    return got


class ProbePlayer:
    """The player probe as a candidate: plays a given address at volume 50."""

    def __init__(self, exe, env):
        os.environ["TAVILOR_PROBE"] = exe
        self.probe = Probe(env, timing=None)
        self.probe.send("volume 50")

    @property
    def pid(self):
        return self.probe.proc.pid

    def play(self, url):
        self.probe.play(url)

    def stop(self):
        self.probe.close()


def draw(args, world, env, server, name, like=None, draws=14):
    """Starts the program until it plays a station of like's kind and codec (any, without).

    A program draws its station itself: the engine's share of the CPU depends
    on the codec, so every program of a round plays the same kind of stream."""
    rec = bench.recorder(server).start()
    try:
        for _ in range(draws):
            p = players.Tavilor(env, args.workdir, args.programs[name])
            t0 = time.monotonic()
            p.start(None, [], bench.sound_env(server))
            heard = bench.wait_station(rec, world, t0, 30)
            if like is None or (heard.kind, heard.codec) == (like.kind, like.codec):
                p.after_audible()
                return p, heard
            p.stop()
            rec.wait_silence(10)
    finally:
        rec.stop()
    raise bench.PeerError("%s drew no %s %s station in %d starts"
                          % (name, like.kind, like.codec, draws))


def start_round(args, world, stack, order):
    """Every candidate playing, each on its own server; returns (candidates, servers)."""
    servers = {name: bench.sound_server(stack) for name in order}
    for s in servers.values():
        s.start()
    env = world.client_env()
    for k in (bench.NS_MARK, "TAVILOR_WORLD_NS"):
        env.pop(k, None)
    running, station = {}, None
    # The programs first: the first one's draw is what the probe plays.
    for name in [n for n in order if n != "probe"] + ["probe"]:
        server = servers[name]
        if name == "probe":
            p = ProbePlayer(args.probe, dict(env, **bench.sound_env(server)))
            p.play(station.url)
        else:
            p, heard = draw(args, world, env, server, name, like=station)
            station = station or heard
        running[name] = p
    for s in servers.values():
        proc.stop(getattr(s, "keepalive", None))
        s.keepalive = None
    return running, servers, station


def measure(running, servers, condition, seconds):
    clients = []
    if condition == "10ms":
        clients = [bench.low_latency_client(servers[n]) for n in running]
    if condition == "minimised":
        for p in running.values():
            if isinstance(p, players.Tavilor):
                p.minimise()
    try:
        time.sleep(3.0)
        before = {n: threads(p.pid) for n, p in running.items()}
        t = time.monotonic()
        time.sleep(seconds)
        span = time.monotonic() - t
        return {n: per_name(before[n], threads(p.pid), span) for n, p in running.items()}
    finally:
        for c in clients:
            proc.stop(c)


def report(results, stacks):
    for stack in stacks:
        for cond in CONDITIONS:
            print("\n## %s, %s\n" % (bench.STACK_NAMES[stack], cond))
            print("| candidate | thread | CPU per 60 s (s) | wake-ups (/s) |")
            print("|---|---|---|---|")
            for (st, c, name), rounds in sorted(results.items()):
                if st != stack or c != cond:
                    continue
                names = sorted({t for r in rounds for t in r},
                               key=lambda t: -statistics.median(r.get(t, (0, 0))[0]
                                                                 for r in rounds))
                totals = [(sum(v[0] for v in r.values()), sum(v[1] for v in r.values()))
                          for r in rounds]
                print("| %s | all | %s | %s |" % (name, span_of([x[0] for x in totals], "%.3f"),
                                                  span_of([x[1] for x in totals], "%.0f")))
                for t in names:
                    vals = [r.get(t, (0.0, 0.0)) for r in rounds]
                    print("| %s | %s | %s | %s |" % (name, t, span_of([v[0] for v in vals], "%.3f"),
                                                     span_of([v[1] for v in vals], "%.1f")))


def span_of(vals, fmt):
    m = statistics.median(vals)
    if len(vals) == 1:
        return fmt % m
    return "%s (%s–%s)" % (fmt % m, fmt % min(vals), fmt % max(vals))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build-dir", required=True)
    ap.add_argument("--program", action="append", required=True, metavar="NAME=PATH")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--seconds", type=float, default=20)
    ap.add_argument("--sound", default="pulseaudio,pipewire")
    args = ap.parse_args()
    args.build_dir = os.path.abspath(args.build_dir)
    args.programs = {}
    for item in args.program:
        name, _, path = item.partition("=")
        args.programs[name] = os.path.abspath(path)
    args.probe = os.path.join(args.build_dir, "tests", "player", "player_probe")
    stacks = args.sound.split(",")
    bench.reexec_in_namespace()
    world, _ = bench.open_world(args.build_dir)
    wm = None
    try:
        bench.set_bursts(world, "stock")
        import tempfile
        args.workdir = tempfile.mkdtemp(prefix="bench-window-")
        os.chmod(args.workdir, 0o755)
        wm = proc.spawn(["openbox", "--sm-disable"], env=dict(world.client_env(),
                                                              HOME=args.workdir))
        results = {}
        candidates = list(args.programs) + ["probe"]
        for rnd in range(args.rounds):
            order = candidates[rnd % len(candidates):] + candidates[:rnd % len(candidates)]
            for stack in (stacks if rnd % 2 == 0 else stacks[::-1]):
                running, servers, station = start_round(args, world, stack, order)
                try:
                    conds = ("alone", "10ms") if rnd % 2 == 0 else ("10ms", "alone")
                    for cond in conds + ("minimised",):
                        got = measure(running, servers, cond, args.seconds)
                        for name, per in got.items():
                            results.setdefault((stack, cond, name), []).append(per)
                            print("round %d %-10s %-9s %-8s CPU %.3f s/60 s, %.0f wake-ups/s (%s)"
                                  % (rnd + 1, stack, cond, name, sum(v[0] for v in per.values()),
                                     sum(v[1] for v in per.values()), station.lib), flush=True)
                finally:
                    for p in running.values():
                        p.stop()
                    for s in servers.values():
                        s.stop()
        report(results, stacks)
    finally:
        proc.stop(wm)
        world.stop()


if __name__ == "__main__":
    main()
