# SPDX-License-Identifier: GPL-3.0-or-later
"""The station world: every compiled-in station served for real, offline.

The program's sixteen addresses are compiled in, so the world is built
around it instead: a private network, mount and PID namespace (loopback up,
a hosts file bound over /etc/hosts that maps every station's host to
127.0.0.1), one real server per station on that station's own port and
path, a private PulseAudio server and an X server. Which server a station
gets follows from its address, read from the built catalogue:

  mms://...                      VLC, MMS over HTTP (mmsh)
  http://host/path (port 80)     one Icecast 2 shared by all such stations
  http://host:port   (no path)   plain HTTP/1.0, no ICY headers
  http://host:port/              the Shoutcast-style ICY server

Station number p (its place in the table, La Réunion first) plays a tone of
300 + 40 p Hz and a title of its own, encoded in UTF-8 or Windows-1252.
Everything runs inside the namespace; when its first process ends, the
kernel ends every other one, so nothing can outlive a run.
"""

import os
import pwd
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))

from peers import PeerError, proc  # noqa: E402
from peers.icecast import Icecast, Mount  # noqa: E402
from peers.mmsh import MmshServer  # noqa: E402
from peers.pipewire import PipeWireServer  # noqa: E402
from peers.pulse import PulseServer  # noqa: E402
from peers.shout import Route, StreamServer  # noqa: E402
from peers.xvfb import Xvfb  # noqa: E402
from systembus import SystemBus  # noqa: E402

NS_MARK = "TAVILOR_WORLD_NS"
# The sound stack of the world: PulseAudio; PipeWire with WirePlumber and
# pipewire-pulse; or PipeWire with no PulseAudio server at all, so that the
# program plays through PipeWire's own protocol.
SOUND_ENV = "TAVILOR_WORLD_SOUND"
SOUND_STACKS = ("pulseaudio", "pipewire", "pipewire-native")


def machine_sound():
    """The sound stack this machine has: PulseAudio where Debian's pulseaudio is
    installed (the tests' reference), else PipeWire, with pipewire-pulse where
    that is installed (a PipeWire desktop, where pulseaudio would take
    PipeWire's ALSA plug-in away). $TAVILOR_WORLD_SOUND overrides it."""
    chosen = os.environ.get(SOUND_ENV)
    if chosen:
        return chosen
    if shutil.which("pulseaudio"):
        return "pulseaudio"
    if shutil.which("pipewire") and shutil.which("wireplumber"):
        return "pipewire" if shutil.which("pipewire-pulse") else "pipewire-native"
    raise PeerError("no sound server for the world: neither pulseaudio nor pipewire and "
                    "wireplumber are installed (scripts/install-deps.sh --with-world)")
# Ocean 974 streams Ogg Vorbis, as some Icecast stations do: its title then
# travels as a Vorbis comment, not as ICY metadata.
OGG_PATHS = {"/ocean974"}


class Station:
    """One catalogue entry and what the world serves for it."""

    def __init__(self, place, island, index, lib, url):
        self.place = place
        self.island = island
        self.index = index
        self.lib = lib
        self.url = url
        u = urllib.parse.urlsplit(url)
        self.scheme = u.scheme
        self.host = u.hostname
        self.port = u.port or {"http": 80, "mms": 1755}[u.scheme]
        self.path = u.path
        self.freq = 300 + 40 * place
        if u.scheme == "mms":
            self.kind = "mmsh"
        elif u.port is None:
            self.kind = "icecast"
        elif self.path == "":
            self.kind = "http"
        else:
            self.kind = "icy"
        self.codec = "vorbis" if self.kind == "icecast" and self.path in OGG_PATHS else "mp3"
        self.title = "%s – « Séga cœur » n°%d" % (lib, place)
        if self.kind == "mmsh":
            self.title = "%s « Séga » n°%d" % (lib, place)  # VLC's ASF titles: Latin-1 only
        # ICY and Icecast MP3 titles are raw bytes on the wire: mix the two
        # encodings French stations use, on both kinds of server. The other
        # kinds carry text in a defined encoding (Vorbis comment, ID3v2, ASF).
        if self.kind == "icy":
            self.encoding = "cp1252" if place % 2 else "utf-8"
        elif self.kind == "icecast" and self.codec == "mp3":
            self.encoding = "cp1252" if place % 4 == 2 else "utf-8"
        else:
            self.encoding = "utf-8"
        self.title_bytes = self.title.encode(self.encoding)

    def __repr__(self):
        return "<%s %s %s:%d%s %g Hz>" % (self.lib, self.kind, self.host, self.port, self.path,
                                          self.freq)


def sink_input_properties(env):
    """The properties of each sink input, as the PulseAudio server (or
    pipewire-pulse) gives them. Read from pactl's text form: its JSON form
    prints every string with a non-ASCII character as "(null)" (pactl 16
    to 17), and "RFO La Réunion" is a station's name."""
    out = subprocess.run(["pactl", "list", "sink-inputs"],
                         env=dict(env or os.environ, LC_ALL="C.UTF-8"), capture_output=True,
                         encoding="utf-8", timeout=10, check=True).stdout
    inputs = []
    for line in out.splitlines():
        if line.startswith("Sink Input #"):
            inputs.append({})
        m = re.match(r'^\s+([\w.-]+) = "(.*)"$', line)
        if m and inputs:
            inputs[-1][m.group(1)] = m.group(2).replace('\\"', '"').replace("\\\\", "\\")
    return inputs


def find_build_dir():
    env = os.environ.get("TAVILOR_BUILD_DIR")
    candidates = [env] if env else []
    candidates += [os.path.join(HERE, "..", "..", "build")]
    for c in candidates:
        if c and os.path.exists(os.path.join(c, "tests", "world", "world_stations")):
            return os.path.abspath(c)
    raise PeerError("no build directory with tests/world/world_stations (set TAVILOR_BUILD_DIR)")


def load_stations(build_dir):
    """The stations as the built catalogue has them (place, island, index, label, url)."""
    out = subprocess.run([os.path.join(build_dir, "tests", "world", "world_stations")],
                         check=True, capture_output=True, timeout=10).stdout.decode("utf-8")
    stations = []
    for line in out.splitlines():
        place, island, index, lib, url = line.split("\t")
        stations.append(Station(int(place), island, int(index), lib, url))
    return stations


def in_namespace():
    return os.environ.get(NS_MARK) == "1"


def reexec_in_namespace():
    """Runs this same program again inside a fresh network, mount and PID namespace.

    The program becomes PID 1 there: when it ends, however it ends, the
    kernel kills whatever is left in the namespace. unshare's --kill-child
    passes a termination of unshare itself (a ctest timeout) on to it.
    """
    if in_namespace():
        return
    if os.geteuid() != 0:
        print("the station world needs root (network and mount namespaces): skipped")
        sys.exit(77)
    env = dict(os.environ)
    env[NS_MARK] = "1"
    args = ["unshare", "--net", "--mount", "--pid", "--fork", "--mount-proc",
            "--propagation", "private", "--kill-child=SIGTERM", "--",
            sys.executable, *sys.argv]
    os.execvpe("unshare", args, env)


class World(proc.Service):
    """Context manager: the servers of every station, PulseAudio, X and a session bus."""

    def __init__(self, build_dir=None, display=True, pulse=True, bus=True, keep=(), sound=None,
                 system_bus=False, icecast=None):
        """keep: paths under /tmp that stay visible in the world's own /tmp (the
        host's X sockets, say, for a program shown on the developer's display).
        sound: one of SOUND_STACKS, by default the machine's (machine_sound()).
        Whichever runs, `pulse` is the sound server (env(), recorder(), restart()).
        system_bus: a system bus of the world's own (systembus.py); without it
        clients see none, never the machine's.
        icecast: keyword options of the Icecast server (peers.icecast.Icecast:
        burst_size, queue_size), else the world's defaults."""
        self.sound = sound or (machine_sound() if pulse else None)
        if pulse and self.sound not in SOUND_STACKS:
            raise PeerError("%s=%s: not one of %s" % (SOUND_ENV, self.sound, SOUND_STACKS))
        self.build_dir = build_dir or find_build_dir()
        self.keep = [os.path.realpath(p) for p in keep]
        self.stations = load_stations(self.build_dir)
        self.want_display = display
        self.want_pulse = pulse
        self.want_bus = bus
        self.want_system_bus = system_bus
        self.icecast_options = dict(icecast or {})
        self.system_bus = None
        self.dir = None
        self.icecast = None
        self.servers = {}   # port -> StreamServer
        self.mmsh = {}      # port -> MmshServer
        self.pulse = None
        self.xvfb = None
        self.bus = None
        self.bus_address = None
        self.started_in = None

    # -- looking things up -------------------------------------------------
    def station(self, lib):
        for s in self.stations:
            if s.lib == lib:
                return s
        raise KeyError(lib)

    def island(self, name):
        return [s for s in self.stations if s.island == name]

    def by_freq(self, freq, tol=8):
        """The station whose tone is freq. A steady tone measures within a hertz or two;
        the onset of a stream, caught in a short window, can read tens of hertz off."""
        for s in self.stations:
            if abs(s.freq - freq) <= tol:
                return s
        return None

    # -- life cycle --------------------------------------------------------
    def start(self):
        if not in_namespace():
            raise PeerError("the world runs only inside its namespace (reexec_in_namespace)")
        t0 = time.monotonic()
        self._private_files()
        self.dir = tempfile.mkdtemp(prefix="tav-world-")
        os.chmod(self.dir, 0o755)
        self._network()
        if self.want_system_bus:
            self.system_bus = SystemBus(self.dir).start()
        jobs = [self._start_icecast, self._start_plain_servers, self._start_mmsh]
        if self.want_pulse:
            jobs.append(self._start_pulse)
        if self.want_display or self.want_bus:
            # The bus after the display: services it starts (the accessibility
            # bus) look for the display in their environment.
            jobs.append(self._start_display_and_bus)
        errors = []

        def run(job):
            try:
                job()
            except BaseException as e:  # reported below, after every job is done
                errors.append(e)

        threads = [threading.Thread(target=run, args=(j,)) for j in jobs]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        if errors:
            raise errors[0]
        if any(t.is_alive() for t in threads):
            raise PeerError("the world did not start within 60 s")
        self.started_in = time.monotonic() - t0
        return self

    def _private_files(self):
        """A /tmp and an X keymap folder of the world's own.

        X servers take a display number by lock files in /tmp holding their
        PID; seen from another PID namespace that PID is dead, so the lock
        looks stale and two worlds (or a world and the host) would share a
        display number, its socket path and its compiled keymap file in
        /var/lib/xkb, and one X server fails. Anything of the project that
        lives under /tmp (a checkout, a build) is bound back at its own path.
        """
        ours = {os.path.realpath(self.build_dir), os.path.realpath(os.path.join(HERE, "..", ".."))}
        keep = [p for p in ours | set(self.keep) if p.startswith("/tmp/") and os.path.exists(p)]
        # The host's /tmp stays reachable at a holding place while the kept paths
        # are bound back (a path walk from the old /tmp itself would only enter
        # the new one mounted on it).
        hold = tempfile.mkdtemp(prefix="tav-hosttmp-",
                                dir="/run" if os.path.isdir("/run") else "/var/tmp")
        try:
            subprocess.run(["mount", "--bind", "/tmp", hold], check=True, timeout=5)
            subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp"],
                           check=True, timeout=5)
            for path in sorted(keep):
                source = os.path.join(hold, path[5:])
                if os.path.isdir(source):
                    os.makedirs(path, exist_ok=True)
                else:
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    open(path, "a").close()
                subprocess.run(["mount", "--bind", source, path], check=True, timeout=5)
        finally:
            subprocess.run(["umount", "-l", hold], timeout=5, stderr=subprocess.DEVNULL)
            os.rmdir(hold)
        if os.path.isdir("/var/lib/xkb"):
            subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/var/lib/xkb"], check=True, timeout=5)

    def _network(self):
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True, timeout=5)
        hosts = os.path.join(self.dir, "hosts")
        with open(hosts, "w") as f:
            f.write("127.0.0.1\tlocalhost\n::1\tlocalhost\n")
            for s in self.stations:
                f.write("127.0.0.1\t%s\n" % s.host)
        os.chmod(hosts, 0o644)
        subprocess.run(["mount", "--bind", hosts, "/etc/hosts"], check=True, timeout=5)

    def _start_icecast(self):
        mounts = [Mount(s.path, s.freq, title=s.title_bytes if s.codec == "mp3" else s.title,
                        codec=s.codec, name=s.lib)
                  for s in self.stations if s.kind == "icecast"]
        ports = {s.port for s in self.stations if s.kind == "icecast"}
        assert len(ports) == 1, "the Icecast stations share one server on port 80"
        self.icecast = Icecast(mounts, port=ports.pop(), **self.icecast_options).start()

    def _start_plain_servers(self):
        for s in self.stations:
            if s.kind == "icy":
                route = Route.icy(s.freq, title=s.title_bytes, name=s.lib)
            elif s.kind == "http":
                route = Route.http(s.freq, title=s.title)
            else:
                continue
            if s.port in self.servers:
                raise PeerError("two stations on port %d" % s.port)
            self.servers[s.port] = StreamServer({"/": route}, port=s.port).start()

    def _start_mmsh(self):
        for s in self.stations:
            if s.kind == "mmsh":
                self.mmsh[s.port] = MmshServer(s.freq, path=s.path, port=s.port,
                                               title=s.title).start()

    def _start_pulse(self):
        if self.sound == "pulseaudio":
            self.pulse = PulseServer()
        else:
            self.pulse = PipeWireServer(pulse=self.sound == "pipewire")
        self.pulse.start()

    def _start_display_and_bus(self):
        if self.want_display:
            self.xvfb = Xvfb().start()
        if self.want_bus:
            self._start_bus()

    def _start_bus(self):
        conf = os.path.join(self.dir, "bus.conf")
        with open(conf, "w") as f:
            # The session bus's own rules (service activation included: the
            # accessibility bus is started on demand), on a socket of our own.
            f.write('<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"'
                    ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
                    "<busconfig><include>/usr/share/dbus-1/session.conf</include>"
                    "<listen>unix:path=%s/bus</listen></busconfig>\n" % self.dir)
        r, w = os.pipe()
        try:
            self.bus = proc.spawn(["dbus-daemon", "--config-file=" + conf, "--nofork",
                                   "--print-address=%d" % w], pass_fds=(w,),
                                  env=self._bus_env())
        finally:
            os.close(w)
        with os.fdopen(r, "rb") as f:
            ready = select.select([f], [], [], 10.0)[0]
            line = f.readline().decode().strip() if ready else ""
        if not line:
            raise PeerError("dbus-daemon did not start within 10 s")
        self.bus_address = "unix:path=%s/bus" % self.dir

    def _bus_env(self):
        env = dict(os.environ)
        if self.xvfb is not None:
            env["DISPLAY"] = self.xvfb.display
        env["XDG_RUNTIME_DIR"] = self.dir
        return env

    def stop(self):
        for m in self.mmsh.values():
            m.stop()
        for s in self.servers.values():
            s.stop()
        if self.icecast:
            self.icecast.stop()
        if self.pulse:
            self.pulse.stop()
        if self.xvfb:
            self.xvfb.stop()
        proc.stop(self.bus)
        if self.system_bus:
            self.system_bus.stop()
        self.mmsh, self.servers, self.icecast = {}, {}, None

    # -- taking a station down and back --------------------------------------
    def take_down(self, st):
        """The station's server stops: connections are refused (or the mount is gone)."""
        if st.kind == "icecast":
            self.icecast.stop_source(st.path)
        elif st.kind == "mmsh":
            self.mmsh[st.port].stop()
        else:
            self.servers[st.port].pause()

    def bring_back(self, st):
        if st.kind == "icecast":
            self.icecast.start_source(st.path)
        elif st.kind == "mmsh":
            self.mmsh[st.port].start()
        else:
            self.servers[st.port].resume()

    # -- clients ---------------------------------------------------------------
    def client_env(self):
        """What a client in the world needs: X, audio, session bus, French."""
        env = dict(os.environ)
        env.pop(NS_MARK, None)
        if self.pulse:
            env = self.pulse.env(env)
        if self.xvfb:
            env = self.xvfb.env(env)
        if self.bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        # The machine's own system bus (its NetworkManager, its logind) stays
        # out of the world: a private one, or a socket that does not exist.
        env["DBUS_SYSTEM_BUS_ADDRESS"] = (self.system_bus.address if self.system_bus
                                          else "unix:path=%s/no-system-bus" % self.dir)
        env["XDG_RUNTIME_DIR"] = self.dir
        env["HOME"] = self.dir
        env["LANG"] = env["LC_ALL"] = "C.UTF-8"
        return env

    def tavilor_path(self):
        """The program under test: the build's, or TAVILOR_PROGRAM (an installed
        /usr/bin/tavilor, say). The stations still come from the build, whose
        catalogue is the one the program was compiled with."""
        return os.environ.get("TAVILOR_PROGRAM") or os.path.join(self.build_dir, "app", "tavilor")


def install_sigterm_exit():
    """As PID 1 of its namespace the program ignores SIGTERM unless it handles it."""

    def handler(signum, frame):
        raise SystemExit(128 + signum)

    signal.signal(signal.SIGTERM, handler)
    signal.signal(signal.SIGINT, handler)


# -- by hand: python3 tests/world/world.py {table|shell|play|screenshot PATH} ------

USAGE = """usage: world.py COMMAND   (as root; the build directory from TAVILOR_BUILD_DIR or ./build,
                                the program from TAVILOR_PROGRAM or that build)
  table            print the world's layout: station, server kind, port, path, tone, title
  play             start the world and the program in it; the window opens on $DISPLAY if
                   set (else on a private Xvfb), sound goes to $PULSE_SERVER if set (else to
                   a private null sink), the program joins $DBUS_SESSION_BUS_ADDRESS if set
                   (else a bus of the world's); run through sudo, the program runs as the
                   user who called sudo; the world ends when the window is closed
  shell [-c CMD]   start the world and a shell inside it (station hosts resolve, DISPLAY and
                   PULSE_SERVER point at the world's own X and sound servers); with -c, run
                   CMD there and end with its exit status
  screenshot PATH  start the world and the program under Xvfb, choose Ocean 974 of
                   La Réunion, wait until it plays with its title shown, and save the
                   window as PATH (PNG)"""


def print_table(stations, out=sys.stdout):
    out.write("%-22s %-8s %5s  %-31s %7s  %-7s %s\n"
              % ("station", "server", "port", "path", "tone", "bytes", "title"))
    for s in stations:
        out.write("%-22s %-8s %5d  %-31s %4d Hz  %-7s %s\n"
                  % (s.lib, s.kind, s.port, s.path or "(none)", s.freq, s.encoding, s.title))


def desktop_user():
    """The user who called sudo, as (name, uid, gid, home); None when root ran it."""
    try:
        uid = int(os.environ.get("SUDO_UID", "0"))
        entry = pwd.getpwuid(uid)
    except (ValueError, KeyError):
        return None
    return None if uid == 0 else (entry.pw_name, uid, entry.pw_gid, entry.pw_dir)


def _as_user(app, user, host):
    """The program as the desktop's user: that user's home, runtime folder and
    groups; only its network (and /etc/hosts) stays the world's."""
    name, uid, gid, home = user
    app.spawn_args = {"user": uid, "group": gid, "extra_groups": os.getgrouplist(name, gid)}
    app.env.update(HOME=home, USER=name, LOGNAME=name)
    runtime = "/run/user/%d" % uid
    if os.path.isdir(runtime):
        app.env["XDG_RUNTIME_DIR"] = runtime
    else:
        app.env.pop("XDG_RUNTIME_DIR", None)
    # Its own home holds its PulseAudio cookie.
    app.env.pop("PULSE_COOKIE", None)
    pulse = app.world.pulse
    if pulse is not None and getattr(pulse, "socket", None) and "PULSE_SERVER" not in host:
        os.chmod(os.path.dirname(pulse.socket), 0o755)  # the world's sink, for that user too


def _play(w, host):
    """host: what the desktop gave (DISPLAY, PULSE_SERVER, PULSE_COOKIE,
    DBUS_SESSION_BUS_ADDRESS), read before the world replaced them."""
    import desktop
    app = desktop.App(w)
    # A desktop's own accessibility stack serves the program on its own bus;
    # nothing here reads the window through it.
    for name in ("QT_ACCESSIBILITY", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON"):
        app.env.pop(name, None)
    app.env.update(host)
    if "PULSE_SERVER" in host:
        app.env.pop("PULSE_SINK", None)
    user = desktop_user()
    if user:
        _as_user(app, user, host)
    with app:
        print("Tavilor runs (pid %d) as %s on display %s, sound to %s. Close its window to end."
              % (app.proc.pid, user[0] if user else "root", app.env["DISPLAY"],
                 app.env["PULSE_SERVER"]), flush=True)
        return app.proc.wait()


def _screenshot(w, path, island="La Réunion", label="Ocean 974"):
    """The window as a user sees it after choosing a station: the same picture at
    every run, whatever station the start-up draws."""
    import desktop
    with desktop.App(w) as app:
        st = w.station(label)
        app.choose_island(island)
        proc.wait_until(lambda: app.list_entries() == [s.lib for s in w.island(island)], 5,
                        what="the island's stations in the list")
        app.click_list_entry(st.index)
        app.wait_memo(lambda m: st.title in m.split("\n")[1:], 30,
                      what="%s playing with its title shown" % st.lib)
        app.xdo("mousemove", "--window", app.wid, "280", "360")  # no hover highlight
        time.sleep(1.2)  # a few ticks of the credit line
        w.xvfb.screenshot(os.path.abspath(path), window=app.wid)
        print("saved %s" % path)
        app.close()
    return 0


def main(argv):
    arity = {"table": (1,), "play": (1,), "shell": (1, 3), "screenshot": (2,)}
    if len(argv) < 1 or len(argv) not in arity.get(argv[0], ()) \
            or (argv[0] == "shell" and len(argv) == 3 and argv[1] != "-c"):
        print(USAGE)
        return 2
    if argv[0] == "table":
        print_table(load_stations(find_build_dir()))
        return 0
    host = {}
    if argv[0] == "play":
        host = {k: os.environ[k] for k in ("DISPLAY", "PULSE_SERVER", "PULSE_COOKIE",
                                           "DBUS_SESSION_BUS_ADDRESS") if os.environ.get(k)}
    keep = []
    if "DISPLAY" in host:
        keep += ["/tmp/.X11-unix", os.environ.get("XAUTHORITY", "")]
    if host.get("PULSE_SERVER", "").startswith("unix:"):
        keep.append(os.path.dirname(host["PULSE_SERVER"][5:]))
    if argv[0] == "screenshot":
        # The picture itself stays the machine's, in /tmp too (the world's own
        # hides it): made here, bound in there.
        argv[1] = os.path.abspath(argv[1])
        open(argv[1], "ab").close()
        keep.append(argv[1])
    reexec_in_namespace()
    install_sigterm_exit()
    # What the desktop brings (its display, its sound server, its session bus)
    # the world need not bring too.
    w = World(display="DISPLAY" not in host, pulse="PULSE_SERVER" not in host,
              bus="DBUS_SESSION_BUS_ADDRESS" not in host, keep=[k for k in keep if k])
    with w:
        print("world up in %.1f s (%s)" % (w.started_in, w.sound or "the desktop's sound"))
        print_table(w.stations)
        if argv[0] == "play":
            rc = _play(w, host)
            # The window is closed: the world's PID 1 ending now ends every
            # process of the world at once, with no server's orderly stop
            # to wait for.
            sys.stdout.flush()
            os._exit(rc)
        if argv[0] == "screenshot":
            return _screenshot(w, argv[1])
        return _shell(w, argv[1:])


def _shell(w, args):
    env = w.client_env()
    env["PS1"] = "(tavilor world) \\w\\$ "
    env["TAVILOR"] = w.tavilor_path()
    if args:
        return subprocess.run(["/bin/bash", "-c", args[1]], env=env).returncode
    print("In this shell every station's host answers; $TAVILOR is the program. "
          "Exit the shell to end the world.", flush=True)
    return subprocess.run([os.environ.get("SHELL", "/bin/bash"), "--norc", "-i"],
                          env=env).returncode


if __name__ == "__main__":
    # By hand, a failure is one line that says what failed, not a traceback.
    try:
        sys.exit(main(sys.argv[1:]))
    except (PeerError, subprocess.SubprocessError, OSError) as e:
        print("world: %s" % e, file=sys.stderr, flush=True)
        sys.exit(1)
