#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Tavilor against the players a listener would pick instead, in the station world.

Run through bench/run.sh. Everything happens inside a private network,
mount and PID namespace (the station world): the program's compiled-in
addresses resolve to servers of the world's own, sound goes to a private
PulseAudio null sink whose monitor is recorded, windows go to an Xvfb with
a window manager (so that minimising means what it means on a desktop).

Each round, in alternating order, measures every player:
  A. alone on the world's sink, one after the other: time from process
     start to its first audible 10 ms, then time from its next-station
     command to the next station's first 10 ms;
  B. all at once, each on a PulseAudio server of its own (sixty seconds of
     steady playback per player per round would not fit otherwise; the
     players share nothing but the stream servers and the CPUs, of which
     there are more than players): CPU seconds, context switches and memory
     over 60 s, then Tavilor's context switches while its window is
     minimised.
Every player plays the station Tavilor drew for that phase (Tavilor has no
options, so the others follow it), and steps to the same next station.
"""

import argparse
import array
import glob
import json
import os
import platform
import statistics
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
sys.path.insert(0, HERE)

from peers import PeerError, proc  # noqa: E402
from peers import icecast as icecast_peer  # noqa: E402
from peers.pipewire import PipeWireServer  # noqa: E402
from peers import shout as shout_peer  # noqa: E402
from peers.pulse import PulseServer, Recorder, dbfs, dominant_frequency  # noqa: E402

import players  # noqa: E402
import report  # noqa: E402

NS_MARK = "TAVILOR_BENCH_NS"
AUDIBLE_DBFS = -45.0
BLOCK = 0.010
OFFSET = [0.0]  # the recorder's clock error, measured at the start (calibrate)

# The sound servers every figure is taken on: PulseAudio, and PipeWire with
# WirePlumber, its clients going through pipewire-pulse as on Debian's desktops.
STACKS = ("pulseaudio", "pipewire")
STACK_NAMES = {"pulseaudio": "PulseAudio", "pipewire": "PipeWire (pipewire-pulse)"}


def sound_server(stack):
    return PulseServer() if stack == "pulseaudio" else PipeWireServer(pulse=True)


def sound_env(server):
    """Only what points a client at server (the rest of its environment stays its own)."""
    return server.env({})


def low_latency_client(server):
    """A program that holds the sink at 10 ms: what a recorder or a call does on a desktop.

    On PulseAudio a monitor stream with a 10 ms latency makes the null sink
    render in 10 ms blocks; on PipeWire a node asking for 480/48000 makes the
    graph run at that quantum for every node on it."""
    if isinstance(server, PipeWireServer):
        env = dict(server.env(), PIPEWIRE_LATENCY="480/48000")
        return proc.spawn(["pw-record", "--target", server.sink, "-P",
                           "{ stream.capture.sink=true }", "--latency", "10ms", "--rate",
                           "48000", "--channels", "2"] + pipewire_raw() + ["-"],
                          env=env, stdout=subprocess.DEVNULL)
    return proc.spawn(["parec", "-d", server.monitor, "--raw", "--rate=44100", "--channels=2",
                       "--latency-msec=10"], env=server.env(), stdout=subprocess.DEVNULL)


class ArrivalRecorder(Recorder):
    """A recorder whose samples are placed by the time they arrive.

    Debian 12's PipeWire (0.3.65) runs its null sink slow: measured at a load
    of 14, pw-record got 14 026 to 14 576 samples a second at 16 kHz, 44 153 at
    48 kHz, every cycle late by its own wake-up. Counting samples from the
    first one would then place a sound later and later (a second behind after
    ten). Whenever the samples fall behind the clock by more than the
    recording's own latency, the time they did not cover is kept as silence:
    the sink played nothing then either.
    """

    SLACK = 0.025

    def _read(self, proc):
        fd = proc.stdout.fileno()
        pending = b""
        while True:
            try:
                data = os.read(fd, 4096)
            except OSError:
                break
            if not data:
                break
            now = time.monotonic()
            data = pending + data
            usable = len(data) - len(data) % 2
            pending = data[usable:]
            chunk = array.array("h")
            chunk.frombytes(data[:usable])
            with self.lock:
                if self.t0 is None:
                    self.t0 = now - len(chunk) / self.rate
                else:
                    behind = int((now - self.t0) * self.rate) - len(self.samples) - len(chunk)
                    if behind > self.rate * self.SLACK:
                        self.samples.extend(array.array("h", bytes(2 * behind)))
                self._fresh = False
                self.samples.extend(chunk)


def recorder(server):
    if isinstance(server, PipeWireServer):
        return ArrivalRecorder(server)
    return server.recorder()


def pipewire_raw():
    from peers import pipewire
    return pipewire._raw_option()


def log(*a):
    print("[%s]" % time.strftime("%H:%M:%S"), *a, flush=True)


# --- the world --------------------------------------------------------------

def reexec_in_namespace():
    if os.environ.get(NS_MARK) == "1":
        return
    if os.geteuid() != 0:
        sys.exit("the benchmark needs root (network and mount namespaces)")
    env = dict(os.environ, **{NS_MARK: "1"})
    os.execvpe("unshare", ["unshare", "--net", "--mount", "--pid", "--fork", "--mount-proc",
                           "--propagation", "private", "--kill-child=SIGTERM", "--",
                           sys.executable, *sys.argv], env)


def open_world(build_dir):
    """The station world of the tests, or (before it exists) two Icecast stations."""
    world_py = os.path.join(ROOT, "tests", "world", "world.py")
    if os.path.exists(world_py) and os.path.exists(
            os.path.join(build_dir, "tests", "world", "world_stations")):
        sys.path.insert(0, os.path.dirname(world_py))
        import world as world_mod
        os.environ[world_mod.NS_MARK] = "1"
        world = world_mod.World(build_dir=build_dir).start()
        # With nothing but loopback up, gst-play-1.0 hears no station at all
        # (measured: nothing within 12 s on Run City; with this address, sound
        # after 5.6 s), while goodvibes plays either way. One more address, on
        # lo, makes the namespace look like a machine on a network.
        subprocess.run(["ip", "addr", "add", "10.254.0.1/32", "dev", "lo"], check=True, timeout=5)
        return world, True
    return MiniWorld().start(), False


class MiniStation:
    def __init__(self, index, freq, url):
        self.island, self.index, self.freq, self.url = "bench", index, freq, url
        self.kind, self.codec, self.lib = "icecast", "mp3", "tone %d" % freq


class MiniWorld:
    """Two MP3 stations on a local Icecast, PulseAudio, X and a session bus."""

    def start(self):
        from peers.icecast import Icecast, Mount
        from peers.xvfb import Xvfb
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True, timeout=5)
        self.dir = tempfile.mkdtemp(prefix="bench-world-")
        os.chmod(self.dir, 0o755)
        self.icecast = Icecast([Mount("/a", 440), Mount("/b", 660)]).start()
        self.stations = [MiniStation(0, 440, self.icecast.url("/a")),
                         MiniStation(1, 660, self.icecast.url("/b"))]
        self.pulse = PulseServer().start()
        self.xvfb = Xvfb().start()
        r, w = os.pipe()
        self.bus = proc.spawn(["dbus-daemon", "--session", "--nofork", "--address=unix:path=%s/bus"
                               % self.dir, "--print-address=%d" % w], pass_fds=(w,))
        os.close(w)
        with os.fdopen(r) as f:
            f.readline()
        self.bus_address = "unix:path=%s/bus" % self.dir
        return self

    def island(self, name):
        return [s for s in self.stations if s.island == name]

    def by_freq(self, freq, tol=15):
        for s in self.stations:
            if abs(s.freq - freq) <= tol:
                return s
        return None

    def client_env(self):
        env = dict(os.environ)
        env = self.xvfb.env(self.pulse.env(env))
        env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        env["XDG_RUNTIME_DIR"] = self.dir
        env["LANG"] = env["LC_ALL"] = "C.UTF-8"
        return env

    def stop(self):
        for p in (self.icecast, self.pulse, self.xvfb):
            p.stop()
        proc.stop(self.bus)


def next_station(world, st):
    """The station ">>" goes to: the next of the same island, wrapping around."""
    isl = sorted(world.island(st.island), key=lambda s: s.index)
    return isl[(isl.index(st) + 1) % len(isl)]


# --- what the sink heard ----------------------------------------------------

def block_matches(rec, t, freq):
    w = rec.window(t, t + BLOCK)
    if len(w) < rec.rate * BLOCK * 0.9 or dbfs(w) < AUDIBLE_DBFS:
        return False
    if freq is None:
        return True
    f = dominant_frequency(w, rec.rate, silence_dbfs=AUDIBLE_DBFS)
    return f is not None and abs(f - freq) <= 15


def first_audible(rec, since, until, freq=None):
    """Start of the first 10 ms block after since that is audible (and of freq).

    With freq, two blocks in a row must be of that tone: a block that mixes
    the old station's end with the new one's start can read as any frequency.
    """
    t = since
    while t + 2 * BLOCK <= until:
        if block_matches(rec, t, freq) and (freq is None or block_matches(rec, t + BLOCK, freq)):
            return t
        t += BLOCK
    return None


def calibrate(rec, env, times=3):
    """How early the recorder's clock reads a sound: a tone written to pacat at a known time.

    pacat runs with a 10 ms buffer, so what is left is the recorder's own
    error (parec's latency against the time its samples are given), which
    every figure then gets corrected by.
    """
    import array
    import math
    tone = array.array("h", [int(16000 * math.sin(2 * math.pi * 1000 * k / 44100))
                             for k in range(22050)]).tobytes()
    offsets = []
    for _ in range(2 * times):
        if len(offsets) == times:
            break
        p = subprocess.Popen(["pacat", "--raw", "--format=s16le", "--rate=44100", "--channels=1",
                              "--latency-msec=10"], stdin=subprocess.PIPE, env=env)
        time.sleep(0.5)
        t = time.monotonic()
        p.stdin.write(tone)
        p.stdin.close()
        p.wait(5)
        # Its onset only: on a loaded machine a 10 ms pacat runs dry now and
        # then, and the chopped tone no longer reads as 1000 Hz (measured at a
        # load of 14), while its first block still comes when it was written.
        # Nothing else plays on the sink meanwhile.
        try:
            proc.wait_until(lambda: rec.now() > t + 1.0, 5, what="recording")
            onset = first_audible(rec, t - 0.5, t + 1.0)
            if onset is None:
                raise PeerError("silence")
            offsets.append(onset - t)
        except PeerError as e:
            log("calibration tone not heard (%s), again" % e)
        rec.wait_silence(5)
    if not offsets:
        raise PeerError("the calibration tone was never heard")
    return statistics.median(offsets)


def wait_station(rec, world, since, timeout):
    """Waits until one of the world's stations plays steadily; returns it."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        now = rec.now()
        f = dominant_frequency(rec.window(now - 0.3, now), rec.rate)
        if f is not None:
            st = world.by_freq(f, tol=12)
            if st is not None and rec.first_tone(st.freq, since, until=now) is not None:
                return st
        time.sleep(0.05)
    raise PeerError("no station heard within %.0f s" % timeout)


def timed_start(rec, world, player, first, following, pulse_env=None):
    """Starts player; returns (station, seconds from process start to its first 10 ms)."""
    t0 = time.monotonic()
    player.start(first, following, pulse_env)
    if first is None:
        first = wait_station(rec, world, t0, 30)
    hit = rec.wait_tone(first.freq, 30, since=t0)
    t1 = first_audible(rec, t0 - 0.1, hit + 0.2)
    return first, (t1 if t1 is not None else hit) - t0 - OFFSET[0]


def timed_next(rec, player, nxt):
    t0 = time.monotonic()
    player.next()
    hit = rec.wait_tone(nxt.freq, 20, since=t0)
    t1 = first_audible(rec, t0 - 0.1, hit + 0.2, freq=nxt.freq)
    return (t1 if t1 is not None else hit) - t0 - OFFSET[0]


# --- what /proc says --------------------------------------------------------

CLK = os.sysconf("SC_CLK_TCK")


def proc_sample(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # Fields 14 and 15 (utime, stime) count every thread of the process.
    cpu = (int(fields[11]) + int(fields[12])) / CLK
    ctx = 0
    runtime = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        ctx += int(line.split()[1])
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                runtime[tid] = int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass  # the thread ended meanwhile, or the kernel keeps no schedstat
    mem = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            k, _, v = line.partition(":")
            if k in ("VmRSS", "VmHWM", "Threads"):
                mem[k] = int(v.split()[0])
    with open("/proc/%d/smaps_rollup" % pid) as f:
        priv = dirty = 0
        for line in f:
            if line.startswith(("Private_Clean", "Private_Dirty")):
                priv += int(line.split()[1])
            if line.startswith("Private_Dirty"):
                dirty += int(line.split()[1])
    return {"t": time.monotonic(), "cpu": cpu, "runtime": runtime, "ctx": ctx,
            "rss": mem.get("VmRSS", 0),
            "hwm": mem.get("VmHWM", 0), "threads": mem.get("Threads", 0), "private": priv,
            "dirty": dirty}


def cpu_seconds(a, b):
    """CPU time of the process between samples a and b.

    The kernel's run time of each thread, in nanoseconds: the FFmpeg engine
    spends a few hundredths of a second a minute, which utime and stime
    (10 ms ticks, charged to whichever thread the tick finds running) cannot
    tell apart from nothing over a 20 s window. A thread gone before b loses
    what it ran after a; the tick count is the fallback without schedstat."""
    if a.get("runtime") and b.get("runtime"):
        return sum(ns - a["runtime"].get(tid, 0) for tid, ns in b["runtime"].items()) / 1e9
    return b["cpu"] - a["cpu"]


# --- the rounds -------------------------------------------------------------

# The two server settings timings are taken under: what stations run by
# default, and the small bursts of the test world (where players that buffer
# before playing wait for the live stream).
BURSTS = {
    "stock": {"icecast": icecast_peer.STOCK_BURST, "stream": shout_peer.STOCK_BURST},
    "small": {"icecast": 8192, "stream": 1.0},
}
# The sink conditions of the steady figures: the player alone sets the
# sink's pace, or another program holds it at 10 ms (a desktop where
# something records or plays at low latency).
SINKS = ("alone", "10ms")
START_KINDS = ("icecast", "icy")


def set_bursts(world, name):
    b = BURSTS[name]
    ice = getattr(world, "icecast", None)
    if ice is not None and ice.burst_size != b["icecast"]:
        # Icecast reads its burst at start only.
        ice.stop()
        ice.burst_size = b["icecast"]
        ice.start()
    for srv in getattr(world, "servers", {}).values():
        srv.set_burst(b["stream"])


class Bench:
    def __init__(self, args, world, real_world):
        self.args = args
        self.world = world
        self.real_world = real_world
        self.workdir = tempfile.mkdtemp(prefix="bench-")
        os.chmod(self.workdir, 0o755)
        self.env = world.client_env()
        self.env.pop(NS_MARK, None)
        self.env.pop("TAVILOR_WORLD_NS", None)
        self.results = {}  # figure -> player -> [every value taken]
        self.stations = []
        self.load = []     # (when, 1-minute load average)
        self.stack = STACKS[0]
        self.sound = None  # what points a client at the current stack's shared sink
        self.offsets = {}
        self.after_round = None  # called with the number of rounds done

    def use(self, stack):
        """Every figure from here on is taken on stack's servers."""
        self.stack = stack
        self.rec = self.recs[stack]
        self.servers = self.stack_servers[stack]
        self.sound = self.shared[stack]
        OFFSET[0] = self.offsets.get(stack, 0.0)

    def make(self, cls):
        if cls is players.TavilorBefore:
            return players.TavilorBefore(self.env, self.workdir, self.args.tavilor_before)
        if cls is players.Tavilor:
            return players.Tavilor(self.env, self.workdir, self.args.tavilor)
        return cls(self.env, self.workdir)

    def lineup(self):
        return self.tavilors() + [c for c in players.PEERS if c.name in self.args.peers]

    def tavilors(self):
        names = [players.Tavilor] if self.args.tavilor else []
        if self.args.tavilor_before:
            names.append(players.TavilorBefore)
        return names

    def put(self, figure, name, value):
        if self.stack != STACKS[0]:
            figure += "|" + self.stack
        self.results.setdefault(figure, {}).setdefault(name, []).append(value)

    def note_load(self, when):
        if self.stack != STACKS[0] and when not in ("start", "end"):
            when = "%s %s" % (self.stack, when)
        self.load.append((when, os.getloadavg()[0]))

    def playable(self, *stations):
        return all(s.kind in c.kinds for c in self.lineup() for s in stations)

    def route(self, st):
        """The station, then the next one or two ">>" reaches (all of them every peer plays)."""
        n1 = next_station(self.world, st)
        if n1 is st or not self.playable(st, n1):
            return None
        n2 = next_station(self.world, n1)
        return [st, n1] + ([n2] if n2 is not st and self.playable(n2) else [])

    def tavilor_station(self, rec, kind=None, pulse_env=None, cls=players.Tavilor, like=None):
        """Starts Tavilor until it draws a station of kind (and a route every peer plays).

        With like, a station of like's kind and codec: a second build cannot be
        told the first one's station, and its steady figures must be taken on
        the same kind of stream. like may be a codec alone (a string)."""
        draws = self.args.draws * (2 if like else 1)
        drawn = []
        for _ in range(draws):
            p = self.make(cls)
            t0 = time.monotonic()
            p.start(None, [], pulse_env)
            try:
                st = wait_station(rec, self.world, t0, 30)
            except PeerError as e:
                p.stop()
                failures = getattr(self, "draw_failures", 0) + 1
                self.draw_failures = failures
                if failures % 2:
                    log("  %-9s heard no station (%s), started again" % (p.name, e))
                    rec.wait_silence(10)
                    continue
                raise
            route = self.route(st)
            if isinstance(like, str):
                alike = st.codec == like
            else:
                alike = like is None or (st.kind, st.codec) == (like.kind, like.codec)
            if route and alike and (kind is None or st.kind == kind):
                return p, route, t0
            drawn.append("%s (%s %s)" % (st.lib, st.kind, st.codec))
            p.stop()
            rec.wait_silence(10)
        raise PeerError("%s drew no %s station every peer plays in %d starts: %s"
                        % (cls.name, kind or "", draws, ", ".join(drawn)))

    def phase_a(self, burst, kind, order, volume):
        rec = self.rec
        route = None
        for cls in order:
            p = self.make(cls)
            try:
                if issubclass(cls, players.Tavilor):
                    p, route, t0 = self.tavilor_station(rec, kind, self.sound, cls)
                    hit = rec.wait_tone(route[0].freq, 30, since=t0)
                    t1 = first_audible(rec, t0 - 0.1, hit + 0.2)
                    start_s = (t1 if t1 is not None else hit) - t0 - OFFSET[0]
                else:
                    if route is None:
                        route = self.default_route(kind)
                    _, start_s = timed_start(rec, self.world, p, route[0], route[1:],
                                             self.sound)
                self.put("start_%s@%s" % (route[0].kind, burst), p.name, start_s)
                sws = []
                time.sleep(1.0)
                p.after_audible()
                if cls.next_how:
                    for i, nxt in enumerate(route[1:]):
                        if i:
                            time.sleep(1.0)
                        sw = timed_next(rec, p, nxt)
                        self.put("switch_%s@%s" % (nxt.kind, burst), p.name, sw)
                        sws.append("%.3f s to %s" % (sw, nxt.lib))
                if cls is players.Tavilor and volume:
                    self.volume_figures(rec, p)
                log("  %-9s %s start %.3f s on %s; next %s"
                    % (p.name, burst, start_s, route[0].lib, ", ".join(sws) or "n/a"))
            except PeerError as e:
                log("  %-9s FAILED: %s" % (p.name, e))
            finally:
                p.stop()
            rec.wait_silence(10)
        if route:
            self.stations.append("%s, %s bursts: %s" % (STACK_NAMES[self.stack], burst, " → ".join(s.lib for s in route)))

    def volume_figures(self, rec, p):
        """Volume bar from 50 to 0 (silence at the sink), then to 100 (sound again)."""
        time.sleep(0.5)
        t0 = time.monotonic()
        p.drag_volume(8 + 278 // 2, 0)
        try:
            proc.wait_until(lambda: rec.now() > t0 + 1.0, 5, what="recording")
            t = t0 - 0.1
            while t < t0 + 1.0 and dbfs(rec.window(t, t + BLOCK)) > -60:
                t += BLOCK
            if t < t0 + 1.0:
                self.put("volume_down", p.name, max(0.0, t - t0 - OFFSET[0]))
            time.sleep(0.5)
            t0 = time.monotonic()
            p.drag_volume(8 + 6, 8 + 278 + 20)
            proc.wait_until(lambda: rec.now() > t0 + 1.0, 5, what="recording")
            t1 = first_audible(rec, t0 - 0.1, t0 + 1.0)
            if t1 is not None:
                # Heard at once reads as a block or two early: the offset's own spread.
                self.put("volume_up", p.name, max(0.0, t1 - t0 - OFFSET[0]))
        except PeerError as e:
            log("  volume figures: %s" % e)

    def steady(self, running, sink):
        """CPU, wake-ups and memory of every running player over the steady window."""
        clients = []
        if sink == "10ms":
            for p in running:
                clients.append(low_latency_client(self.servers[p.name]))
        try:
            time.sleep(3.0)
            before = {p.name: proc_sample(p.pid) for p in running}
            end = time.monotonic() + self.args.seconds
            while time.monotonic() < end:
                time.sleep(min(5.0, max(0.0, end - time.monotonic())))
                for p in running:
                    proc_sample(p.pid)  # raises if a player died
            self.note_load("steady, %s" % sink)
            for p in running:
                a, b = before[p.name], proc_sample(p.pid)
                secs = b["t"] - a["t"]
                cpu = cpu_seconds(a, b) * 60.0 / secs
                wake = (b["ctx"] - a["ctx"]) / secs
                self.put("cpu@" + sink, p.name, cpu)
                self.put("wakeups@" + sink, p.name, wake)
                if sink == "alone":
                    self.put("rss_peak", p.name, b["hwm"] / 1024.0)
                    self.put("rss", p.name, b["rss"] / 1024.0)
                    self.put("private", p.name, b["private"] / 1024.0)
                    # A library's clean pages count as private while no other
                    # process maps it: Qt's 14 MiB do or do not, with whatever
                    # else runs on the machine. The dirty pages are its own.
                    self.put("private_dirty", p.name, b["dirty"] / 1024.0)
                log("  %-9s %-5s cpu %.2f s/60 s  wake-ups %.0f/s  rss %.1f MiB peak %.1f "
                    "private %.1f MiB  threads %d"
                    % (p.name, sink, cpu, wake, b["rss"] / 1024.0, b["hwm"] / 1024.0,
                       b["private"] / 1024.0, b["threads"]))
        finally:
            for c in clients:
                proc.stop(c)

    def phase_b(self, rnd, order):
        running = []
        # Each server is recorded only while the players start and once more
        # at the end: a recorder's low latency drives the null sink in small
        # blocks, which is one of the two sink conditions, not both.
        recs = self.start_recorders(order)
        # Every player plays the first build's station; another build plays
        # the one it drew, of the same kind and codec.
        playing = {}
        try:
            route = None
            for cls in order:
                server = self.servers[cls.name]
                if issubclass(cls, players.Tavilor):
                    # MP3, which most stations send: a later build then draws one
                    # of the same kind within a few starts.
                    like = route[0] if route else "mp3"
                    p, drawn, _ = self.tavilor_station(recs[cls.name], None, sound_env(server),
                                                       cls, like=like)
                    route = route or drawn
                    playing[cls.name] = drawn[0]
                else:
                    if route is None:
                        route = self.default_route(None)
                    p = self.make(cls)
                    p.start(route[0], route[1:], sound_env(server))
                running.append(p)
            first = route[0]
            for p in list(running):
                try:
                    recs[p.name].wait_tone(playing.get(p.name, first).freq, 30)
                    p.after_audible()
                except PeerError as e:
                    log("  %-9s FAILED: %s" % (p.name, e))
                    p.stop()
                    running.remove(p)
            for r in recs.values():
                r.stop()
            # The test servers keep a low-latency listener on the monitor from
            # the start (so a recorder hears at once): gone for the steady run.
            for cls in order:
                server = self.servers[cls.name]
                proc.stop(getattr(server, "keepalive", None))
                server.keepalive = None
            # Which sink condition comes first turns each round.
            for sink in (SINKS if rnd % 2 == 0 else SINKS[::-1]):
                self.steady(running, sink)
            for p in running:
                if isinstance(p, players.Tavilor):
                    p.minimise()
                    time.sleep(2.0)
                    a = proc_sample(p.pid)
                    time.sleep(self.args.minimised_seconds)
                    b = proc_sample(p.pid)
                    w = (b["ctx"] - a["ctx"]) / (b["t"] - a["t"])
                    self.put("wakeups_min", p.name, w)
                    log("  %-9s minimised: wake-ups %.0f/s" % (p.name, w))
            recs = self.start_recorders(order)
            time.sleep(1.0)  # a new PipeWire link starts with a moment of silence
            for p in running:
                f = dominant_frequency(recs[p.name].last(0.5), recs[p.name].rate)
                if f is None or abs(f - playing.get(p.name, first).freq) > 12:
                    log("  %-9s NOT PLAYING at the end of the steady run (%s)" % (p.name, f))
            self.stations.append("%s, steady: %s" % (STACK_NAMES[self.stack], first.lib))
        finally:
            for p in running:
                p.stop()
            for r in recs.values():
                r.stop()

    def start_recorders(self, order):
        recs = {}
        threads = []
        for cls in order:
            recs[cls.name] = recorder(self.servers[cls.name])
            threads.append(threading.Thread(target=recs[cls.name].start))
        for t in threads:
            t.start()
        for t in threads:
            t.join(10)
        return recs

    def default_route(self, kind):
        """Without Tavilor: the first route of a station of kind every peer plays."""
        for st in self.world.stations:
            if kind is None or st.kind == kind:
                route = self.route(st)
                if route:
                    return route
        raise PeerError("no %s station every peer can play" % (kind or ""))

    def open_stacks(self):
        """Per stack: the shared sink of the timings (recorded throughout) and a
        server for each player's steady run. The world's own sound server is the
        PulseAudio one."""
        self.recs, self.stack_servers, self.shared, self.own = {}, {}, {}, []
        jobs = []
        for stack in self.args.sound:
            if stack == "pulseaudio":
                shared = self.world.pulse
            else:
                shared = sound_server(stack)
                self.own.append(shared)
                jobs.append(shared)
            self.stack_servers[stack] = {}
            for cls in self.lineup():
                srv = sound_server(stack)
                self.own.append(srv)
                jobs.append(srv)
                self.stack_servers[stack][cls.name] = srv
            self.recs[stack] = shared
        # A PipeWire session takes a second or two to come up: all of them at once.
        errors = []

        def start(srv):
            try:
                srv.start()
            except BaseException as e:  # reported below, once every server is tried
                errors.append(e)
        threads = [threading.Thread(target=start, args=(s,)) for s in jobs]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        if errors:
            raise errors[0]
        # cvlc runs as nobody: pipewire-pulse keeps its socket's directory to
        # its own user, where the benchmark's PulseAudio servers take anyone.
        for srv in jobs:
            if isinstance(srv, PipeWireServer):
                os.chmod(os.path.dirname(srv.socket), 0o755)
        for stack in self.args.sound:
            shared = self.recs[stack]
            self.shared[stack] = None if shared is self.world.pulse else sound_env(shared)
            self.recs[stack] = recorder(shared).start()

    def close_stacks(self):
        for r in getattr(self, "recs", {}).values():
            if hasattr(r, "stop"):
                r.stop()
        for s in getattr(self, "own", []):
            s.stop()

    def round(self, rnd):
        lineup = self.lineup()
        # Alternate: the order turns by one each round (Tavilor stays
        # first in its group, since the others play the station it drew).
        peers = [c for c in lineup if not issubclass(c, players.Tavilor)]
        k = rnd % max(1, len(peers))
        peers = peers[k:] + peers[:k]
        # Two builds of the program take turns at going first.
        own = self.tavilors()
        if rnd % 2:
            own.reverse()
        order = own + peers
        log("round %d/%d, %s: %s" % (rnd + 1, self.args.runs, self.stack,
                                     " ".join(c.name for c in order)))
        if not self.args.skip_a:
            bursts = list(BURSTS) if rnd % 2 == 0 else list(BURSTS)[::-1]
            for burst in bursts:
                if burst not in self.args.bursts:
                    continue
                set_bursts(self.world, burst)
                kinds = START_KINDS if rnd % 2 == 0 else START_KINDS[::-1]
                for kind in kinds:
                    self.phase_a(burst, kind, order, volume=(burst == "stock"
                                                             and kind == kinds[0]))
            self.note_load("round %d timings" % (rnd + 1))
        if not self.args.skip_b:
            set_bursts(self.world, "stock")
            self.phase_b(rnd, order)

    def run(self):
        try:
            self.open_stacks()
        except BaseException:
            self.close_stacks()
            raise
        wm = proc.spawn(["openbox", "--sm-disable"], env=dict(self.env, HOME=self.workdir))
        time.sleep(1.0)
        for stack in self.args.sound:
            self.use(stack)
            # Through pipewire-pulse a 10 ms pacat is itself heard 50 to 80 ms
            # late (a graph cycle or two): correcting by that would credit every
            # player with the server's own path. Those figures stay as heard.
            if not self.args.no_calibrate and stack == "pulseaudio":
                self.offsets[stack] = calibrate(self.rec, dict(self.env, **(self.sound or {})))
            log("%s: recorder reads sound %.0f ms early (corrected in every figure)"
                % (stack, -1000 * self.offsets.get(stack, 0.0)))
        t_start = time.monotonic()
        self.note_load("start")
        try:
            for rnd in range(self.args.runs):
                # The sound servers take turns at going first.
                stacks = self.args.sound if rnd % 2 == 0 else self.args.sound[::-1]
                for stack in stacks:
                    self.use(stack)
                    try:
                        self.round(rnd)
                    except PeerError as e:
                        # One sound server's bad moment costs that round's
                        # remaining figures there, not the run.
                        log("round %d, %s: FAILED, going on: %s" % (rnd + 1, stack, e))
                if self.after_round:
                    self.after_round(rnd + 1)
        finally:
            proc.stop(wm)
            self.close_stacks()
        self.note_load("end")
        return time.monotonic() - t_start


def machine():
    cpu = "?"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    with open("/etc/debian_version") as f:
        deb = f.read().strip()
    with open("/proc/meminfo") as f:
        mem = int(f.readline().split()[1]) / 1024 / 1024
    return {"cpu": cpu, "cores": os.cpu_count(), "memory_gib": round(mem, 1),
            "kernel": platform.release(), "debian": deb,
            "load_before": os.getloadavg()[0]}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build-dir", required=True)
    ap.add_argument("--tavilor", help="the built program (omit to measure the peers only)")
    ap.add_argument("--tavilor-before",
                    help="another build, measured beside it (e.g. before a change)")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--seconds", type=float, default=60.0)
    ap.add_argument("--minimised-seconds", type=float, default=15.0)
    ap.add_argument("--peers", default=",".join(c.name for c in players.PEERS))
    ap.add_argument("--bursts", default=",".join(BURSTS),
                    help="server settings the timings are taken under")
    ap.add_argument("--draws", type=int, default=14,
                    help="starts of Tavilor allowed to draw a station of the wanted kind")
    ap.add_argument("--skip-a", action="store_true")
    ap.add_argument("--no-calibrate", action="store_true",
                    help="figures uncorrected for the recorder's clock (builds compared side by side)")
    ap.add_argument("--skip-b", action="store_true")
    # A PipeWire desktop may have no pulseaudio (it would take PipeWire's ALSA
    # plug-in away): its figures are then PipeWire's only.
    have = [s for s in STACKS if shutil.which(s)]
    ap.add_argument("--sound", default=",".join(have),
                    help="sound servers the figures are taken on (default: those installed)")
    ap.add_argument("--out", default=HERE)
    ap.add_argument("--commit", default="?")
    args = ap.parse_args()
    args.peers = args.peers.split(",")
    args.bursts = args.bursts.split(",")
    args.sound = args.sound.split(",")
    reexec_in_namespace()
    import signal

    def on_term(signum, frame):
        raise SystemExit(128 + signum)
    signal.signal(signal.SIGTERM, on_term)

    t0 = time.monotonic()
    world, real = open_world(args.build_dir)
    log("world up in %.1f s (%s)" % (time.monotonic() - t0,
                                     "station world" if real else "two local stations"))
    if args.tavilor and not real:
        sys.exit("Tavilor needs the station world (tests/world): build it first")
    try:
        bench = Bench(args, world, real)
        info = {"machine": machine(), "versions": players.versions(),
                "date": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
                "commit": args.commit, "runs": args.runs, "seconds": args.seconds,
                "minimised_seconds": args.minimised_seconds, "sound": args.sound,
                "next_how": {c.name: c.next_how for c in bench.lineup()}}

        def partial(rounds):
            # A run cut short still leaves every finished round's figures.
            with open(os.path.join(args.out, "results-partial.json"), "w") as f:
                json.dump({"info": dict(info, runs=rounds, stations=bench.stations,
                                        load=bench.load, bursts=BURSTS,
                                        recorder_offset_ms=round(1000 * bench.offsets.get(
                                            "pulseaudio", 0.0), 1)),
                           "results": bench.results}, f, indent=1)
        bench.after_round = partial
        elapsed = bench.run()
        info["elapsed_s"] = round(elapsed)
        info["recorder_offset_ms"] = round(1000 * bench.offsets.get("pulseaudio", 0.0), 1)
        info["stations"] = bench.stations
        info["load"] = bench.load + [("after the run", os.getloadavg()[0])]
        info["bursts"] = BURSTS
        data = {"info": info, "results": bench.results}
        # One file per release: RESULTS.md puts every release's last run together.
        with open(os.path.join(args.out, "results-%s.json" % report.release_key(data)), "w") as f:
            json.dump(data, f, indent=1)
        report.keep_before(data, args.out)
        runs = []
        for path in sorted(glob.glob(os.path.join(args.out, "results-debian*.json"))):
            with open(path) as f:
                runs.append(json.load(f))
        report.write(runs, args.out)
        log("done in %.0f s: %s" % (elapsed, os.path.join(args.out, "RESULTS.md")))
    finally:
        world.stop()


if __name__ == "__main__":
    main()
