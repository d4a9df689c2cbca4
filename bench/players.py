# SPDX-License-Identifier: GPL-3.0-or-later
"""The players under measurement: Tavilor and the ones a listener would pick instead.

Each player starts on a station with the next stations of the same island
queued (the ones Tavilor's ">>" reaches), and knows its own way to step to it: Tavilor and nothing else gets a
real click on its ">>" button; the command-line players get the next-item
command they offer their users; goodvibes its own client's "next".
Every player gets a home, config and cache directory of its own, so no
user settings leak in, and the same PulseAudio server as the others.
"""

import json
import os
import pty
import socket
import subprocess
import tempfile

from peers import proc

# Tavilor's ">>" (Button1) as the window's form lays it out: client origin
# (258, 169), 28 x 25 pixels. The click lands in its middle.
NEXT_BUTTON_CENTRE = (258 + 28 // 2, 169 + 25 // 2)


class Player:
    name = "?"
    gui = False
    # Which stream kinds of the world this player can play (the world also
    # serves one MMS station, which GStreamer on Debian 12 has no source for).
    kinds = ("icecast", "icy", "http")
    next_how = "?"

    def __init__(self, base_env, workdir):
        self.base_env = base_env
        self.home = tempfile.mkdtemp(prefix="bench-%s-" % self.name, dir=workdir)
        os.chmod(self.home, 0o777)
        self.proc = None

    def env(self):
        env = dict(self.base_env)
        env.update(HOME=self.home,
                   XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                   XDG_CACHE_HOME=os.path.join(self.home, "cache"),
                   XDG_DATA_HOME=os.path.join(self.home, "data"),
                   XDG_STATE_HOME=os.path.join(self.home, "state"))
        return env

    def args(self, first, following):
        raise NotImplementedError

    def start(self, first, following, pulse_env=None):
        env = self.env()
        if pulse_env:
            env.update(pulse_env)
        self.prepare(first, following)
        self.proc = proc.spawn(self.args(first, following), env=env, **self.spawn_kwargs())
        return self.proc

    def prepare(self, first, following):
        pass

    def spawn_kwargs(self):
        return {}

    @property
    def pid(self):
        return self.proc.pid

    def after_audible(self):
        """Called once the player is heard (finds windows, connects sockets)."""

    def next(self):
        raise NotImplementedError

    def stop(self):
        proc.stop(self.proc)
        self.proc = None


class Tavilor(Player):
    name = "tavilor"
    gui = True
    kinds = ("icecast", "icy", "http", "mmsh")
    next_how = "X click (xdotool) on \">>\" at client (272, 181)"

    def __init__(self, base_env, workdir, binary):
        super().__init__(base_env, workdir)
        self.binary = binary
        self.window = None

    def args(self, first, following):
        # The program has no options: it draws its own station.
        return [self.binary]

    def after_audible(self):
        self.window = find_window(self.pid, self.env())

    def next(self):
        x, y = NEXT_BUTTON_CENTRE
        subprocess.run(["xdotool", "mousemove", "--window", self.window, str(x), str(y),
                        "click", "1"], env=self.env(), check=True, timeout=5)

    def drag_volume(self, x0, x1):
        """Drags the volume bar's handle (bar at client 8, 106, 278 x 25) from x0 to x1."""
        y = str(106 + 25 // 2)
        subprocess.run(["xdotool", "mousemove", "--window", self.window, str(x0), y, "mousedown",
                        "1", "mousemove", "--window", self.window, str(x1), y, "mouseup", "1"],
                       env=self.env(), check=True, timeout=5)

    def minimise(self):
        subprocess.run(["xdotool", "windowminimize", "--sync", self.window], env=self.env(),
                       check=True, timeout=5)


class TavilorBefore(Tavilor):
    """Another build of the program (--tavilor-before), measured beside it in the same run."""
    name = "tavilor-before"


class Mpv(Player):
    name = "mpv"
    kinds = ("icecast", "icy", "http", "mmsh")
    next_how = "playlist-next over the JSON IPC socket"

    def args(self, first, following):
        self.sock = os.path.join(self.home, "ipc")
        return ["mpv", "--no-video", "--input-ipc-server=" + self.sock, first.url,
                *(s.url for s in following)]

    def next(self):
        proc.wait_until(lambda: os.path.exists(self.sock), 5, what="mpv's IPC socket")
        with socket.socket(socket.AF_UNIX) as s:
            s.connect(self.sock)
            s.sendall(json.dumps({"command": ["playlist-next"]}).encode() + b"\n")
            s.settimeout(2)
            s.recv(4096)


class GstPlay(Player):
    name = "gst-play"
    next_how = "its \">\" key (play next) on its terminal"

    def args(self, first, following):
        return ["gst-play-1.0", first.url, *(s.url for s in following)]

    def spawn_kwargs(self):
        # gst-play reads its keys from a terminal only: give it one.
        self.master, slave = pty.openpty()
        self._slave = slave
        return {"stdin": slave, "stdout": slave, "stderr": slave}

    def start(self, first, following, pulse_env=None):
        p = super().start(first, following, pulse_env)
        os.close(self._slave)
        os.set_blocking(self.master, False)
        return p

    def _drain(self):
        try:
            while os.read(self.master, 65536):
                pass
        except (BlockingIOError, OSError):
            pass

    def after_audible(self):
        self._drain()

    def next(self):
        os.write(self.master, b">")

    def stop(self):
        super().stop()
        os.close(self.master)


class Vlc(Player):
    name = "cvlc"
    kinds = ("icecast", "icy", "http")  # its MMS source gave no sound from the world's server
    next_how = "\"next\" on its rc interface (TCP on loopback)"

    def args(self, first, following):
        # VLC refuses to run as root: it runs as nobody. Debian's VLC has the
        # Lua rc interface only, which listens on TCP, not on a Unix socket.
        self.port = proc.free_port()
        return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--",
                "cvlc", "--no-video", "--extraintf", "rc", "--rc-host",
                "127.0.0.1:%d" % self.port, first.url, *(s.url for s in following)]

    def next(self):
        proc.wait_port(self.port, 5)
        with socket.create_connection(("127.0.0.1", self.port), timeout=2) as s:
            s.sendall(b"next\n")


class Ffplay(Player):
    name = "ffplay"
    kinds = ("icecast", "icy", "http")
    next_how = None  # one input per process: no next item to step to

    def args(self, first, following):
        return ["ffplay", "-nodisp", "-loglevel", "error", first.url]

    def env(self):
        env = super().env()
        env["SDL_AUDIODRIVER"] = "pulseaudio"
        return env


class Goodvibes(Player):
    name = "goodvibes"
    gui = True
    next_how = "goodvibes-client next (its D-Bus control)"

    def prepare(self, first, following):
        # Its station list holds just these stations, in the island's order.
        data = os.path.join(self.home, "data", "goodvibes")
        os.makedirs(data, exist_ok=True)
        with open(os.path.join(data, "stations.xml"), "w") as f:
            f.write("<Stations>\n")
            for st in (first, *following):
                f.write("  <Station>\n    <uri>%s</uri>\n    <name>%s</name>\n  </Station>\n"
                        % (st.url, "bench %d" % st.freq))
            f.write("</Stations>\n")

    def env(self):
        env = super().env()
        # Settings in memory: the package's defaults, nothing read or kept.
        env["GSETTINGS_BACKEND"] = "memory"
        return env

    def args(self, first, following):
        return ["goodvibes", first.url]

    def next(self):
        subprocess.run(["goodvibes-client", "next"], env=self.env(), check=True, timeout=5,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def find_window(pid, env, timeout=10.0):
    """The visible top-level window of pid (the largest, if there are several)."""

    def lookup():
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                           env=env, capture_output=True, text=True, timeout=5)
        best, area = None, -1
        for wid in r.stdout.split():
            g = subprocess.run(["xdotool", "getwindowgeometry", wid], env=env,
                               capture_output=True, text=True, timeout=5).stdout
            for line in g.splitlines():
                if "Geometry:" in line:
                    w, h = line.split()[-1].split("x")
                    if int(w) * int(h) > area:
                        best, area = wid, int(w) * int(h)
        return best

    return proc.wait_until(lookup, timeout, interval=0.1, what="window of pid %d" % pid)


def versions():
    def pkg(name):
        r = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", name], capture_output=True,
                           text=True)
        return r.stdout.strip() or "?"

    # FFmpeg's runtime package is named after its ABI: 59 on Debian 12, 61 on 13.
    return {"mpv": pkg("mpv"), "libavformat": pkg("libavformat[0-9]*"),
            "gst-play-1.0": pkg("gstreamer1.0-plugins-base-apps"),
            "gstreamer": pkg("libgstreamer1.0-0"), "cvlc": pkg("vlc-bin"),
            "ffplay": pkg("ffmpeg"), "goodvibes": pkg("goodvibes"),
            "Qt": pkg("libqt6core6"), "pulseaudio": pkg("pulseaudio"),
            "pipewire": pkg("pipewire"), "pipewire-pulse": pkg("pipewire-pulse"),
            "wireplumber": pkg("wireplumber"),
            "icecast2": pkg("icecast2"), "xvfb": pkg("xvfb"), "openbox": pkg("openbox")}


PEERS = (Mpv, GstPlay, Vlc, Ffplay, Goodvibes)
