#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Where a player's private dirty memory is, mapping by mapping, in the station world.

Starts a command once per variant (environment settings given to it), all of
them at once on the world's sink, waits until each has played for a while
(stock server settings), then sums Private_Dirty of /proc/PID/smaps by what is
mapped: the heap and anonymous mappings (malloc's arenas, thread stacks,
engine buffers) apart from each library's own pages (its relocations and
data). As root, from the top of the tree, after a build:

    /usr/bin/python3 bench/memory.py --build-dir build/bench [--seconds 30] \\
        [--variant NAME=VAR=VALUE,VAR=VALUE ...] [--peer goodvibes] \\
        -- build/bench/app/tavilor

A peer (a player of the benchmark's) plays the station the command drew, set
up as the benchmark sets it up.
"""

import argparse
import collections
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import bench  # noqa: E402
import players  # noqa: E402
from peers import proc  # noqa: E402


def dirty_by_mapping(pid):
    """Private_Dirty in KiB, by library path or kind of anonymous mapping."""
    sums = collections.Counter()
    name = None
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            fields = line.split()
            if "-" in fields[0] and len(fields) >= 5 and not fields[0].endswith(":"):
                path = fields[5] if len(fields) > 5 else ""
                if path.startswith("/"):
                    name = os.path.basename(path)
                elif path:
                    name = path          # [heap], [stack], [vvar]...
                else:
                    name = "[anonymous]"  # arenas, thread stacks, mmap'd buffers
            elif fields[0] == "Private_Dirty:":
                sums[name] += int(fields[1])
    return sums


def closure(library):
    """The file names of library and every library it loads (ldd)."""
    out = subprocess.run(["ldd", library], capture_output=True, text=True, check=True).stdout
    # smaps names the files themselves, ldd their links (the soname).
    return {os.path.basename(os.path.realpath(w)) for w in [library] + out.split()
            if w.startswith("/")}


def alone(pid, library, others):
    """The libraries of pid's that only library's closure brings, not those of others."""
    with open("/proc/%d/maps" % pid) as f:
        paths = {line.split()[-1] for line in f if "/" in line}
    path = next((p for p in paths if os.path.basename(p).startswith(library)), None)
    if not path:
        return set()
    rest = set()
    for other in others:
        found = next((p for p in paths if os.path.basename(p).startswith(other)), None)
        if found:
            rest |= closure(found)
    return closure(path) - rest


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build-dir", required=True)
    ap.add_argument("--seconds", type=float, default=30)
    ap.add_argument("--top", type=int, default=14)
    ap.add_argument("--variant", action="append", default=[],
                    help="NAME=VAR=VALUE[,VAR=VALUE]: the command again with these settings")
    ap.add_argument("--peer", action="append", default=[],
                    choices=[c.name for c in players.PEERS],
                    help="a player of the benchmark's, on the same station")
    ap.add_argument("command", nargs="+")
    args = ap.parse_args()
    args.build_dir = os.path.abspath(args.build_dir)
    variants = [("as built", {})]
    for v in args.variant:
        name, _, settings = v.partition("=")
        variants.append((name, dict(s.split("=", 1) for s in settings.split(",") if s)))
    bench.reexec_in_namespace()
    world, _ = bench.open_world(args.build_dir)
    running = []
    try:
        bench.set_bursts(world, "stock")
        base = world.client_env()
        for k in (bench.NS_MARK, "TAVILOR_WORLD_NS"):
            base.pop(k, None)
        station = None
        workdir = tempfile.mkdtemp(prefix="memory-")
        runs = [(name, settings) for name, settings in variants] + [(p, None) for p in args.peer]
        for name, settings in runs:
            rec = world.pulse.recorder().start()
            t0 = time.monotonic()
            if settings is None:
                cls = next(c for c in players.PEERS if c.name == name)
                player = cls(base, workdir)
                player.start(station, [])
            else:
                player = proc.spawn(args.command, env=dict(base, **settings),
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            running.append((name, player))
            try:
                heard = bench.wait_station(rec, world, t0, 20)
                station = station or heard
                print("%s: playing %s" % (name, heard.lib), flush=True)
            finally:
                rec.stop()
        time.sleep(args.seconds)
        sums = {name: dirty_by_mapping(p.pid) for name, p in running}
        first = sums[variants[0][0]]
        rows = sorted(first, key=first.get, reverse=True)[:args.top]
        print("\nPrivate_Dirty (KiB) after %.0f s of playback" % args.seconds)
        names = [name for name, _ in running]
        print("%-34s" % "mapping" + "".join("%14s" % n for n in names))
        for row in rows:
            print("%-34s" % row[:34] + "".join("%14d" % sums[n][row] for n in names))
        libs = {n: sum(v for k, v in s.items() if not k.startswith("[")) for n, s in sums.items()}
        print("%-34s" % "every library" + "".join("%14d" % libs[n] for n in names))
        print("%-34s" % "all" + "".join("%14d" % sum(sums[n].values()) for n in names))
        mine = alone(running[0][1].pid, "libavformat.so",
                     ("libQt6Widgets.so", "libQt6Network.so", "libQt6DBus.so"))
        print("%-34s" % ("libraries only FFmpeg loads (%d)" % len(mine))
              + "".join("%14d" % sum(v for k, v in sums[n].items() if k in mine) for n in names))
        for n in names[len(variants):]:
            own = sorted(sums[n], key=sums[n].get, reverse=True)[:8]
            print("%s's largest: %s" % (n, ", ".join("%s %d" % (k, sums[n][k]) for k in own)))
    finally:
        for _, p in running:
            if isinstance(p, players.Player):
                p.stop()
            else:
                proc.stop(p)
        world.stop()


if __name__ == "__main__":
    main()
