#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Where a player's CPU and wake-ups go, thread by thread, in the station world.

Starts a command (a player, on a station of the world, stock server
settings), waits until a station is heard, then reads every thread's CPU
time and context switches (/proc/PID/task/*) over a window with nothing else
on the sink and over one with a 10 ms client on it. Optionally records the
first window with perf (cpu-clock: these machines have no hardware counters).
As root, from the top of the tree, after a build:

    /usr/bin/python3 bench/threads.py --build-dir build/bench [--seconds 30] \\
        [--sound pipewire] [--perf /path/perf.data] -- build/bench/app/tavilor

With --sound pipewire the player plays on a private PipeWire session through
pipewire-pulse instead of the world's PulseAudio, and the 10 ms client is the
benchmark's (a node asking the graph for a 480/48000 quantum); with --sound
pipewire-native on one without pipewire-pulse, through PipeWire's own protocol.
"""

import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import bench  # noqa: E402
from peers import proc  # noqa: E402
from peers.pipewire import PipeWireServer  # noqa: E402


def tasks(pid):
    out = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                comm = f.read().strip()
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                st = f.read().rsplit(")", 1)[1].split()
            ctx = 0
            with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt", "nonvoluntary_ctxt")):
                        ctx += int(line.split()[1])
            out[tid] = (comm, (int(st[11]) + int(st[12])) / bench.CLK, ctx)
        except OSError:
            pass  # the thread ended meanwhile
    return out


def window(pid, seconds, label):
    a, t = tasks(pid), time.monotonic()
    time.sleep(seconds)
    b, dt = tasks(pid), time.monotonic() - t
    cpu = wake = 0.0
    print("%s (%.0f s):" % (label, dt))
    for tid, (comm, c, w) in sorted(b.items()):
        if tid in a:
            dc, dw = (c - a[tid][1]) * 60 / dt, (w - a[tid][2]) / dt
            cpu, wake = cpu + dc, wake + dw
            print("  %-16s CPU %.2f s per 60 s  wake-ups %6.1f/s" % (comm, dc, dw))
    print("  %-16s CPU %.2f s per 60 s  wake-ups %6.0f/s" % ("all", cpu, wake), flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build-dir", required=True)
    ap.add_argument("--seconds", type=float, default=30)
    ap.add_argument("--sound", choices=bench.STACKS + ("pipewire-native",), default="pulseaudio")
    ap.add_argument("--perf", help="perf.data to record the first window into (not under /tmp)")
    ap.add_argument("command", nargs="+")
    args = ap.parse_args()
    args.build_dir = os.path.abspath(args.build_dir)
    bench.reexec_in_namespace()
    world, _ = bench.open_world(args.build_dir)
    player = server = None
    try:
        bench.set_bursts(world, "stock")
        env = world.client_env()
        for k in (bench.NS_MARK, "TAVILOR_WORLD_NS"):
            env.pop(k, None)
        if args.sound == "pulseaudio":
            server = world.pulse
            rec = server.recorder().start()
        elif args.sound == "pipewire-native":
            server = PipeWireServer(pulse=False).start()
            env.update(bench.sound_env(server))
            # No PulseAudio answers: not the world's either.
            env["PULSE_SERVER"] = "unix:" + os.path.join(server.dir, "no-pulse")
            rec = None
        else:
            server = bench.sound_server(args.sound).start()
            env.update(bench.sound_env(server))
            rec = None
        t0 = time.monotonic()
        player = proc.spawn(args.command, env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
        if rec:
            print("playing", bench.wait_station(rec, world, t0, 20).lib, flush=True)
            rec.stop()
        else:
            time.sleep(6)  # the benchmark's own start on a session of its own
        proc.stop(getattr(server, "keepalive", None))
        server.keepalive = None
        time.sleep(3)
        perf = None
        if args.perf:
            perf = proc.spawn(["perf", "record", "-e", "cpu-clock", "-F", "999", "-g", "-p",
                               str(player.pid), "-o", args.perf], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        window(player.pid, args.seconds, "nothing else on the sink")
        if perf:
            perf.send_signal(2)
            perf.wait(20)
        client = bench.low_latency_client(server)
        time.sleep(2)
        window(player.pid, args.seconds, "a 10 ms client on the sink")
        proc.stop(client)
    finally:
        proc.stop(player)
        if server is not None and server is not world.pulse:
            server.stop()
        world.stop()


if __name__ == "__main__":
    main()
