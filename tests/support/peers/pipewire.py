# SPDX-License-Identifier: GPL-3.0-or-later
"""A private PipeWire session (pipewire, WirePlumber, optionally pipewire-pulse)
with a null sink, recorded with pw-record.

Everything lives in a directory of its own: the runtime directory with the
sockets, the configuration (one drop-in that adds the null sink), and
WirePlumber's state, which outlives a restart of the session so that what
it remembers of a stream (its volume) is put back as on a desktop. WirePlumber
needs a session bus: the session brings a private one.

Without pipewire-pulse (pulse=False) a client finds no PulseAudio server at
all and must use PipeWire's own protocol, as on a desktop where
pipewire-pulse is not installed.
"""

import contextlib
import functools
import json
import os
import select
import shutil
import signal
import subprocess
import tempfile
import time

from . import proc as _proc
from .pulse import Recorder

SINK = "tavsink"


@functools.lru_cache(maxsize=None)
def _raw_option():
    """What makes pw-record write bare samples to a pipe.

    Newer ones (PipeWire 1.4) put a Sun AU header in front unless asked for
    raw mode, which the recorder would take for samples (a click); older ones
    write bare samples and know no such option."""
    r = subprocess.run(["pw-record", "--help"], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True, timeout=10, check=False)
    return ["--raw"] if "--raw" in r.stdout else []

_SINK_CONF = """context.objects = [
  { factory = adapter
    args = { factory.name = support.null-audio-sink node.name = %s
             node.description = Tavilor-test media.class = Audio/Sink
             object.linger = true audio.position = [ FL FR ] audio.rate = %d } }
]
"""


class PipeWireServer(_proc.Service):
    """Context manager: a PipeWire session whose default sink is a null sink."""

    def __init__(self, pulse=True, rate=48000, start_timeout=10.0):
        self.pulse = pulse
        self.rate = rate
        self.start_timeout = start_timeout
        self.sink = SINK
        self.monitor = SINK + ".monitor"
        self.dir = None
        self.bus = None
        self.procs = {}
        self.ready_at = self.socket_at = None

    @property
    def socket(self):
        """The socket a client connects to first: pipewire-pulse's, else PipeWire's."""
        return os.path.join(self.dir, "pulse", "native") if self.pulse \
            else os.path.join(self.dir, "pipewire-0")

    def env(self, base=None):
        env = dict(os.environ if base is None else base)
        env["PIPEWIRE_RUNTIME_DIR"] = self.dir
        env.pop("PIPEWIRE_REMOTE", None)
        env.pop("PULSE_RUNTIME_PATH", None)
        if self.pulse:
            env["PULSE_SERVER"] = "unix:" + self.socket
            env["PULSE_SINK"] = self.sink
        else:
            env.pop("PULSE_SERVER", None)
            env.pop("PULSE_SINK", None)
        # No client may start a PulseAudio daemon of its own or read the host's cookie.
        env["PULSE_CLIENTCONFIG"] = os.path.join(self.dir, "client.conf")
        env["PULSE_COOKIE"] = os.path.join(self.dir, "cookie")
        return env

    def _server_env(self):
        env = self.env()
        env.update(XDG_RUNTIME_DIR=self.dir, HOME=os.path.join(self.dir, "home"),
                   XDG_CONFIG_HOME=os.path.join(self.dir, "config"),
                   XDG_STATE_HOME=os.path.join(self.dir, "home", "state"),
                   DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(self.dir, "bus"))
        env.pop("PULSE_SERVER", None)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        return env

    def start(self):
        self.dir = tempfile.mkdtemp(prefix="tav-pipewire-")
        os.chmod(self.dir, 0o755)
        conf_dir = os.path.join(self.dir, "config", "pipewire", "pipewire.conf.d")
        os.makedirs(conf_dir)
        os.makedirs(os.path.join(self.dir, "home", "state"))
        with open(os.path.join(conf_dir, "tavsink.conf"), "w") as f:
            f.write(_SINK_CONF % (self.sink, self.rate))
        with open(os.path.join(self.dir, "client.conf"), "w") as f:
            f.write("autospawn = no\n")
        self._start_bus()
        self._launch()
        return self

    def _start_bus(self):
        r, w = os.pipe()
        try:
            self.bus = _proc.spawn(["dbus-daemon", "--session", "--nofork",
                                    "--address=unix:path=" + os.path.join(self.dir, "bus"),
                                    "--print-address=%d" % w], pass_fds=(w,))
        finally:
            os.close(w)
        with os.fdopen(r, "rb") as f:
            ready = select.select([f], [], [], 10.0)[0]
            if not ready or not f.readline():
                raise _proc.PeerError("the PipeWire session's bus did not start within 10 s")

    def _launch(self):
        env = self._server_env()
        names = ["pipewire", "wireplumber"] + (["pipewire-pulse"] if self.pulse else [])
        for name in names:
            log = open(os.path.join(self.dir, name + ".log"), "ab")
            self.procs[name] = _proc.spawn([name], env=env, stdout=log, stderr=log)
            log.close()
            if name == "pipewire":
                self._wait(lambda: os.path.exists(os.path.join(self.dir, "pipewire-0")),
                           "PipeWire's socket")
        self._wait(lambda: os.path.exists(self.socket), "the socket " + self.socket)
        self.socket_at = time.monotonic()
        self._wait(self._ready, "the null sink as the default sink")
        self.ready_at = time.monotonic()

    def _wait(self, predicate, what):
        def check():
            for name, p in self.procs.items():
                if p.poll() is not None:
                    raise _proc.PeerError("%s exited with %s: %s"
                                          % (name, p.returncode, self.log_text(name)))
            try:
                return predicate()
            except subprocess.TimeoutExpired:  # a server still starting on a loaded machine
                return False
        _proc.wait_until(check, self.start_timeout, interval=0.02, what=what)

    def _ready(self):
        if self.pulse:
            if not os.path.exists(self.socket):
                return False
            r = subprocess.run(["pactl", "get-default-sink"], env=self.env(), timeout=5,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            return r.returncode == 0 and r.stdout.strip() == self.sink
        # WirePlumber names the default sink once it has taken the null sink in.
        r = subprocess.run(["pw-metadata", "-n", "default", "0", "default.audio.sink"],
                           env=self.env(), timeout=5, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, text=True)
        return r.returncode == 0 and ('"%s"' % self.sink) in r.stdout

    def log_text(self, name):
        try:
            with open(os.path.join(self.dir, name + ".log"), "rb") as f:
                return f.read()[-1500:].decode("utf-8", "replace")
        except OSError:
            return ""

    def record_command(self, rate):
        """pw-record of the null sink, mono s16 at rate, raw samples on stdout.

        Mixed down as PulseAudio does (the mean of the channels; PipeWire's own
        downmix is their sum, 3 dB louder), so that levels compare across stacks."""
        return ["pw-record", "--target", self.sink,
                "-P", "{ stream.capture.sink=true channelmix.normalize=true }",
                "--rate", str(rate), "--channels", "1", "--format", "s16",
                "--latency", "20ms"] + _raw_option() + ["-"]

    def recorder(self, rate=16000):
        return Recorder(self, rate)

    def streams(self):
        """The playback streams the session has: dicts of their node properties."""
        r = subprocess.run(["pw-dump"], env=self.env(), stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, timeout=10)
        out = []
        # Titles reach the graph as the station sent them, in any encoding.
        for obj in json.loads(r.stdout.decode("utf-8", "replace") or "[]"):
            props = (obj.get("info") or {}).get("props") or {}
            if props.get("media.class") == "Stream/Output/Audio":
                out.append(props)
        return out

    def mute_stream(self, application):
        """Mutes the playing streams of `application`, as a user does in a mixer."""
        for props in self.streams():
            if props.get("application.name") == application:
                subprocess.run(["wpctl", "set-mute", str(props["object.id"]), "1"],
                               env=self.env(), timeout=5, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)

    def sink_inputs(self):
        """Names of the clients playing right now."""
        return [p.get("application.name", "") for p in self.streams()]

    def kill(self):
        """The whole session stops at once (SIGTERM to the three together, as the
        user's service manager sends it on a restart of PipeWire)."""
        for p in self.procs.values():
            with contextlib.suppress(ProcessLookupError, PermissionError):
                os.killpg(p.pid, signal.SIGTERM)
        for name in ("pipewire-pulse", "wireplumber", "pipewire"):
            _proc.stop(self.procs.pop(name, None))

    def freeze(self, names=("pipewire",)):
        """The named daemons stop dead (SIGSTOP): their sockets still take connections,
        nothing answers."""
        for name in names:
            os.kill(self.procs[name].pid, signal.SIGSTOP)

    def thaw(self, names=("pipewire", "wireplumber", "pipewire-pulse")):
        """The frozen daemons go on (SIGCONT); returns the time (monotonic)."""
        for name in names:
            if name in self.procs:
                os.kill(self.procs[name].pid, signal.SIGCONT)
        return time.monotonic()

    def restart(self):
        """Starts the session again after kill(), on the same sockets and with
        WirePlumber's state of before; returns the time (monotonic) at which
        the socket a client uses is there again."""
        self._launch()
        return self.socket_at

    def stop(self):
        self.kill()
        _proc.stop(self.bus)
        self.bus = None
        if self.dir:
            shutil.rmtree(self.dir, ignore_errors=True)
