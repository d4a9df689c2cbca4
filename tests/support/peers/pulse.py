# SPDX-License-Identifier: GPL-3.0-or-later
"""A private PulseAudio server with a null sink, and a recorder of what it plays.

The server runs in user mode with its own runtime directory (never the
host's default socket); clients reach it through PULSE_SERVER. The recorder
reads the sink's monitor with parec, mixed down to mono by the server, and
keeps every sample with its time, so a test can ask both "what plays now"
and "when did this tone first appear".
"""

import array
import contextlib
import math
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

from . import proc as _proc

SINK = "tavsink"


class PulseServer(_proc.Service):
    """Context manager: a PulseAudio server whose default sink is a null sink."""

    def __init__(self, rate=44100, start_timeout=10.0, restore=False):
        """restore: the server keeps each stream's volume and mute and puts them
        back when the same program plays again, as a desktop's PulseAudio does."""
        self.rate = rate
        self.restore = restore
        self.start_timeout = start_timeout
        self.dir = None
        self.socket = None
        self.proc = None
        self.sink = SINK
        self.monitor = SINK + ".monitor"

    def env(self, base=None):
        """The environment a client needs to play to (or record from) this server."""
        env = dict(os.environ if base is None else base)
        env["PULSE_SERVER"] = "unix:" + self.socket
        env["PULSE_SINK"] = self.sink
        # Keeps clients from reading the host's cookie or spawning a daemon.
        env["PULSE_COOKIE"] = os.path.join(self.dir, "cookie")
        env.pop("PULSE_RUNTIME_PATH", None)
        return env

    def start(self):
        self.dir = tempfile.mkdtemp(prefix="tav-pulse-")
        os.chmod(self.dir, 0o755)
        self.socket = os.path.join(self.dir, "native")
        script = os.path.join(self.dir, "server.pa")
        with open(script, "w") as f:
            f.write("load-module module-native-protocol-unix socket=%s auth-anonymous=1\n"
                    % self.socket)
            f.write("load-module module-null-sink sink_name=%s rate=%d channels=2 "
                    "sink_properties=device.description=Tavilor-test\n" % (self.sink, self.rate))
            f.write("set-default-sink %s\n" % self.sink)
            if self.restore:
                f.write("load-module module-stream-restore restore_device=false\n")
        return self._launch()

    def _launch(self):
        script = os.path.join(self.dir, "server.pa")
        env = dict(os.environ)
        env.update(XDG_RUNTIME_DIR=self.dir, HOME=self.dir,
                   PULSE_RUNTIME_PATH=os.path.join(self.dir, "runtime"),
                   PULSE_STATE_PATH=os.path.join(self.dir, "state"))
        env.pop("PULSE_SERVER", None)
        # The null sink renders the time a stopped server missed at once, as
        # it goes on: on its realtime thread, past the 200 ms of CPU time
        # without a pause PulseAudio allows it, the kernel kills the server.
        # A sound card's sink plays on from now instead, so the world's server
        # keeps the realtime priority and goes without that limit.
        config = os.path.join(self.dir, ".config", "pulse")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "daemon.conf"), "w") as f:
            f.write("rlimit-rttime = -1\n")
        self.log = open(os.path.join(self.dir, "pulse.log"), "ab")
        self.proc = _proc.spawn(
            ["pulseaudio", "-n", "--daemonize=no", "--system=no", "--use-pid-file=no",
             "--exit-idle-time=-1", "--disallow-exit", "--log-target=stderr",
             "--log-level=error", "-F", script],
            env=env, stderr=self.log)
        _proc.wait_until(lambda: self._ready(), self.start_timeout, interval=0.02,
                         what="PulseAudio socket")
        self.ready_at = time.monotonic()
        # Until a stream asks for low latency the null sink renders in blocks of
        # two seconds, so the first recorder would hear nothing for two seconds.
        # A listener kept connected from the start keeps the blocks short.
        self.keepalive = _proc.spawn(
            ["parec", "-d", self.monitor, "--raw", "--rate=8000", "--channels=1",
             "--latency-msec=20"], env=self.env())
        return self

    def _ready(self):
        if self.proc.poll() is not None:
            raise _proc.PeerError("pulseaudio exited with %s: %s"
                                  % (self.proc.returncode, self._log_text()))
        if not os.path.exists(self.socket):
            return False
        try:
            r = subprocess.run(["pactl", "list", "short", "sinks"], env=self.env(),
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=5)
        except subprocess.TimeoutExpired:  # a server still starting on a loaded machine
            return False
        return r.returncode == 0 and self.sink.encode() in r.stdout

    def _log_text(self):
        try:
            with open(os.path.join(self.dir, "pulse.log"), "rb") as f:
                return f.read()[-2000:].decode("utf-8", "replace")
        except OSError:
            return ""

    def pactl(self, *args):
        return subprocess.run(["pactl", *args], env=self.env(), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=5, text=True)

    def sink_inputs(self):
        """Names of the clients playing right now (application.name of each sink input)."""
        out = self.pactl("list", "sink-inputs").stdout
        return [line.split("=", 1)[1].strip().strip('"')
                for line in out.splitlines() if "application.name" in line]

    def mute_stream(self, application):
        """Mutes the playing streams of `application`, as a user does in a mixer."""
        index = None
        for line in self.pactl("list", "sink-inputs").stdout.splitlines():
            line = line.strip()
            if line.startswith("Sink Input #"):
                index = line.split("#", 1)[1]
            elif line == 'application.name = "%s"' % application and index is not None:
                self.pactl("set-sink-input-mute", index, "1")

    def recorder(self, rate=16000):
        return Recorder(self, rate)

    def record_command(self, rate):
        """The command that writes what the sink plays to stdout: mono s16le at rate."""
        return ["parec", "-d", self.monitor, "--raw", "--format=s16le", "--rate=%d" % rate,
                "--channels=1", "--latency-msec=20"]

    def kill(self):
        """The server dies (SIGKILL), as in a crash; its socket file stays, stale."""
        _proc.stop(getattr(self, "keepalive", None))
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(5)

    def freeze(self):
        """The server stops dead (SIGSTOP), as one hung on a device or swapped out: its
        socket still takes connections (the kernel's backlog), nothing answers."""
        os.kill(self.proc.pid, signal.SIGSTOP)

    def thaw(self):
        """The frozen server goes on (SIGCONT); returns the time (monotonic)."""
        os.kill(self.proc.pid, signal.SIGCONT)
        return time.monotonic()

    def restart(self):
        """Starts the server again on the same socket after kill(); returns the
        time (monotonic) at which its socket answers again (the stale one is
        replaced as the server starts)."""
        self.log.close()
        self._launch()
        return self.ready_at

    def stop(self):
        _proc.stop(getattr(self, "keepalive", None))
        _proc.stop(self.proc)
        self.proc = self.keepalive = None
        if getattr(self, "log", None):
            self.log.close()
        if self.dir:
            shutil.rmtree(self.dir, ignore_errors=True)


class HungSocket(_proc.Service):
    """A PulseAudio socket whose server takes every connection and never says a word,
    until relay(): from then on it passes every connection, those it held first, to
    a real server, as a hung server that goes on again.

    Bytes pass, file descriptors do not (a relay cannot keep them with the bytes
    they came with): its clients share no memory with the server (env())."""

    def __init__(self, path, server):
        self.path = path
        self.server = server
        self.listener = None
        self.held = []
        self.relaying = False
        self.lock = threading.Lock()

    def start(self):
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(self.path)
        self.listener.listen(64)
        threading.Thread(target=self._accept, daemon=True).start()
        return self

    def _accept(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                if not self.relaying:
                    # Nothing is read: what the client sends waits in the socket.
                    self.held.append(conn)
                    continue
            self._relay(conn)

    def env(self, base):
        """What a client of this socket needs: its address, and a client configuration
        that keeps the sound in the socket rather than in memory shared by descriptor."""
        env = dict(base)
        conf = self.path + ".client.conf"
        with open(conf, "w") as f:
            f.write("autospawn = no\nenable-shm = no\nenable-memfd = no\n")
        env["PULSE_SERVER"] = "unix:" + self.path
        env["PULSE_CLIENTCONFIG"] = conf
        return env

    def relay(self):
        """From now on the real server answers; returns the time (monotonic)."""
        with self.lock:
            self.relaying = True
            held, self.held = self.held, []
        for conn in held:
            self._relay(conn)
        return time.monotonic()

    def _relay(self, conn):
        up = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            up.connect(self.server.socket)
        except OSError:
            conn.close()
            return
        for a, b in ((conn, up), (up, conn)):
            threading.Thread(target=_pump, args=(a, b), daemon=True).start()

    def stop(self):
        if self.listener is not None:
            self.listener.close()
            self.listener = None
        with self.lock:
            held, self.held = self.held, []
        for conn in held:
            conn.close()
        with contextlib.suppress(OSError):
            os.unlink(self.path)


def _pump(src, dst):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    finally:
        for s in (src, dst):
            with contextlib.suppress(OSError):
                s.shutdown(socket.SHUT_RDWR)


# --- measuring -----------------------------------------------------------

def rms(samples):
    """Root mean square of signed 16-bit samples, 0 to 32768."""
    if not samples:
        return 0.0
    return math.sqrt(sum(s * s for s in samples) / len(samples))


def dbfs(samples):
    level = rms(samples)
    return -120.0 if level <= 0 else 20.0 * math.log10(level / 32768.0)


def silent_stretches(samples, rate, start, shortest, silence_dbfs=-50.0, block=0.01):
    """The gaps in `samples` (recorded from `start`): (begin, end) of every stretch
    of `block`-long pieces below silence_dbfs lasting `shortest` or more; one still
    open at the end of the samples ends there."""
    n = int(rate * block)
    floor = n * (32768.0 * 10 ** (silence_dbfs / 20.0)) ** 2
    gaps, quiet_from = [], None
    last = len(samples) - len(samples) % n
    for i in range(0, last + 1, n):
        silent = i < last and sum(x * x for x in samples[i:i + n]) < floor
        if silent and quiet_from is None:
            quiet_from = i
        elif not silent and quiet_from is not None:
            if (i - quiet_from) / rate >= shortest:
                gaps.append((start + quiet_from / rate, start + i / rate))
            quiet_from = None
    return gaps


def goertzel_power(samples, rate, freq):
    """Power of one frequency in samples, normalised so a full-scale tone gives ~0.5."""
    n = len(samples)
    if n == 0:
        return 0.0
    w = 2.0 * math.pi * freq / rate
    coeff = 2.0 * math.cos(w)
    s1 = s2 = 0.0
    for x in samples:
        s0 = x + coeff * s1 - s2
        s2 = s1
        s1 = s0
    power = s1 * s1 + s2 * s2 - coeff * s1 * s2
    return 2.0 * power / (n * n * 32768.0 * 32768.0)


def _zero_crossing_frequency(samples, rate):
    first = last = None
    count = 0
    prev = samples[0]
    for i in range(1, len(samples)):
        cur = samples[i]
        if prev < 0 <= cur:
            # Linear interpolation between the two samples around the crossing.
            t = (i - 1) + (-prev) / (cur - prev) if cur != prev else i
            if first is None:
                first = t
            last = t
            count += 1
        prev = cur
    if count < 2 or last == first:
        return None
    return (count - 1) * rate / (last - first)


def dominant_frequency(samples, rate, silence_dbfs=-50.0, block=0.1, refine=True):
    """The frequency of the tone in samples (Hz), or None if they are silent.

    The test tones are pure sines: a zero-crossing estimate, refined by a
    Goertzel search around it, is exact to about 1 Hz and cheap enough in
    pure Python to run on every window of a continuous recording. Under CPU
    starvation a player underruns and the tone arrives spliced (a piece
    dropped, a stretch of silence): the estimate is the median over blocks
    of `block` seconds, so that a splice spoils one block, not the answer.
    """
    if len(samples) < 16 or dbfs(samples) < silence_dbfs:
        return None
    n = min(len(samples), max(16, int(block * rate)))
    guesses = []
    for a in range(0, len(samples) - n // 2, n):
        part = samples[a:a + n]
        if len(part) >= n // 2 and dbfs(part) >= silence_dbfs:
            g = _zero_crossing_frequency(part, rate)
            if g is not None:
                guesses.append(g)
    if not guesses:
        return None
    guesses.sort()
    guess = guesses[len(guesses) // 2]
    if not refine:
        return guess
    best, best_power = guess, -1.0
    f = max(1.0, guess - 4.0)
    while f <= guess + 4.0:
        p = goertzel_power(samples, rate, f)
        if p > best_power:
            best, best_power = f, p
        f += 0.5
    return best


def tone_share(samples, rate, freq):
    """Share (0 to 1) of the signal's power that lies at freq: ~1 for a pure tone of freq."""
    total = rms(samples) ** 2 / (32768.0 * 32768.0)
    if total <= 0:
        return 0.0
    return min(1.0, goertzel_power(samples, rate, freq) / total)


class Recorder(_proc.Service):
    """Records the null sink's monitor continuously, with timestamps.

    Sample k was played at t0 + k / rate (time.monotonic() clock): the null
    sink runs on the system clock, so the mapping does not drift. The server
    may be restarted under it (`reconnect()`): the time it was away is kept as
    silence, so that sample times stay right.
    """

    def __init__(self, server, rate=16000):
        self.server = server
        self.rate = rate
        self.samples = array.array("h")
        self.t0 = None
        self.lock = threading.Lock()
        self.proc = None
        self.thread = None

    def start(self, timeout=5.0):
        self._spawn()
        _proc.wait_until(lambda: self.t0 is not None, timeout, what="first recorded samples")
        return self

    def _spawn(self):
        self.proc = _proc.spawn(self.server.record_command(self.rate), env=self.server.env(),
                                stdout=subprocess.PIPE)
        self._fresh = True
        self.thread = threading.Thread(target=self._read, args=(self.proc,), daemon=True)
        self.thread.start()

    def reconnect(self, timeout=5.0):
        """Records again after the server came back (the old recording process is
        gone with it); returns once new samples arrive."""
        _proc.stop(self.proc)
        if self.thread:
            self.thread.join(2.0)
        with self.lock:
            count = len(self.samples)
        self._spawn()
        _proc.wait_until(lambda: len(self.samples) > count, timeout,
                         what="recorded samples after the server came back")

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
                elif self._fresh:
                    # A new recording process: what it missed was not heard.
                    gap = int((now - len(chunk) / self.rate - self.t0) * self.rate)
                    if gap > len(self.samples):
                        self.samples.extend(array.array("h", bytes(2 * (gap - len(self.samples)))))
                # A server that was stopped renders the time it missed at once
                # when it goes on (PulseAudio's null sink does): sound ahead of
                # the clock was never heard in its time, and would put every
                # later sample that far in the future.
                ahead = self.t0 + (len(self.samples) + len(chunk)) / self.rate - now
                if ahead > 0.25:
                    del chunk[:int((ahead - 0.05) * self.rate)]
                self._fresh = False
                self.samples.extend(chunk)

    def now(self):
        """Time of the newest recorded sample."""
        with self.lock:
            return self.t0 + len(self.samples) / self.rate

    def window(self, start, end):
        """Samples played between monotonic times start and end."""
        with self.lock:
            a = max(0, int((start - self.t0) * self.rate))
            b = min(len(self.samples), int((end - self.t0) * self.rate))
            return self.samples[a:b] if b > a else array.array("h")

    def last(self, seconds):
        """The most recent `seconds` of sound (waits until that much is recorded after now)."""
        end = time.monotonic()
        _proc.wait_until(lambda: self.now() >= end, seconds + 2.0, interval=0.02,
                         what="recording to catch up")
        return self.window(end - seconds, end)

    def record(self, seconds):
        """The next `seconds` of sound, from now on."""
        start = time.monotonic()
        end = start + seconds
        time.sleep(seconds)
        _proc.wait_until(lambda: self.now() >= end, 3.0, interval=0.02,
                         what="recording to catch up")
        return self.window(start, end)

    def frequency(self, seconds=0.5):
        """Dominant frequency of the next `seconds` (None when silent)."""
        return dominant_frequency(self.record(seconds), self.rate)

    def level(self, seconds=0.5):
        """dBFS of the next `seconds`."""
        return dbfs(self.record(seconds))

    def first_tone(self, freq, since, tol=12.0, hold=0.3, step=0.05, until=None):
        """First time >= since at which freq plays steadily for `hold` s (None if never yet)."""
        until = self.now() if until is None else until
        win = 0.1
        t = since
        run_start = None
        while t + win <= until:
            f = dominant_frequency(self.window(t, t + win), self.rate, refine=False)
            if f is not None and abs(f - freq) <= tol:
                if run_start is None:
                    run_start = t
                if t + win - run_start >= hold:
                    return run_start
            else:
                run_start = None
            t += step
        return None

    def wait_tone(self, freq, timeout, since=None, tol=12.0, hold=0.3):
        """Waits until freq is heard (steadily for `hold` s); returns when it first appeared.

        Raises PeerError if it is not heard within timeout.
        """
        since = time.monotonic() if since is None else since
        deadline = time.monotonic() + timeout
        scanned = since
        while True:
            now = self.now()
            hit = self.first_tone(freq, scanned, tol, hold, until=now)
            if hit is not None:
                return hit
            # Rescan only the tail that could still start a run.
            scanned = max(since, now - hold - 0.2)
            if time.monotonic() >= deadline:
                heard = dominant_frequency(self.window(now - 0.5, now), self.rate)
                raise _proc.PeerError("tone %.0f Hz not heard within %.1f s (now: %s)"
                                      % (freq, timeout,
                                         "silence" if heard is None else "%.0f Hz" % heard))
            time.sleep(0.1)

    def wait_silence(self, timeout, seconds=0.5, silence_dbfs=-60.0):
        """Waits until `seconds` in a row are below silence_dbfs; returns when silence began."""
        deadline = time.monotonic() + timeout
        while True:
            now = self.now()
            if dbfs(self.window(now - seconds, now)) < silence_dbfs and now - self.t0 >= seconds:
                return now - seconds
            if time.monotonic() >= deadline:
                raise _proc.PeerError("no silence within %.1f s (level %.1f dBFS)"
                                      % (timeout, dbfs(self.window(now - seconds, now))))
            time.sleep(0.1)

    def stop(self):
        _proc.stop(self.proc)
        if self.thread:
            self.thread.join(2.0)

