#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Every README command of the station world as a new user meets it.

    readme_commands.py pulseaudio|pipewire

`pulseaudio` is this machine as it is. `pipewire` is the machine of a
PipeWire desktop, where Debian's pulseaudio is not installed: this machine
seen from a mount namespace of the test's own in which the pulseaudio
binary is hidden under /dev/null, so that everything started from here (the
world included) finds PipeWire only. A root of its own would take minutes of
installing for the same view.

The desktop is an X server, a sound server of the machine's kind and a
session bus of an unprivileged user made for the test, in that user's
runtime folder /run/user/UID as a login makes it (a tmpfs of this
namespace). Each command runs as the README gives it, `bash scripts/...`,
as root with the environment sudo leaves (its reset one, DISPLAY, and
SUDO_USER, SUDO_UID, SUDO_GID); sudo itself is not needed for that. Judged
by the exit status, by the sound at the desktop's sink, by what playerctl
reads from the user's own session bus, and by the absence of a traceback.
"""

import os
import pwd
import shutil
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)

import desktop  # noqa: E402
import world  # noqa: E402
from peers import PeerError, proc  # noqa: E402
from peers.pipewire import PipeWireServer  # noqa: E402
from peers.pulse import PulseServer, dominant_frequency  # noqa: E402
from peers.xvfb import Xvfb  # noqa: E402

MARK = "TAVILOR_README_NS"
HOMES = "/var/lib/tavilor-tests"
# The first start builds nothing here (the build is the suite's), but the
# install step and the world's servers take their time on a loaded machine.
FIRST_SOUND_WITHIN = 60.0
EXIT_WITHIN = 2.0 + (1.0 if "ASAN_OPTIONS" in os.environ else 0.0)


class Failed(AssertionError):
    pass


def check(cond, message):
    if not cond:
        raise Failed(message)


def log(message):
    print(message, flush=True)


def own_namespace(machine):
    """This test again in a mount namespace of its own; there, on the PipeWire
    machine, no pulseaudio to be found."""
    if os.environ.get(MARK) != "1":
        os.execvpe("unshare", ["unshare", "--mount", "--propagation", "private", "--",
                               sys.executable, *sys.argv], dict(os.environ, **{MARK: "1"}))
    if machine == "pipewire":
        binary = shutil.which("pulseaudio")
        if binary:
            subprocess.run(["mount", "--bind", "/dev/null", binary], check=True, timeout=5)
        check(shutil.which("pulseaudio") is None, "pulseaudio still found")


def desktop_user(machine):
    """An unprivileged user of the test's own, with a home and a runtime folder."""
    name = "tavilor-readme-" + ("pa" if machine == "pulseaudio" else "pw")
    try:
        entry = pwd.getpwnam(name)
    except KeyError:
        os.makedirs(HOMES, exist_ok=True)
        subprocess.run(["useradd", "--system", "--create-home", "--home-dir",
                        os.path.join(HOMES, name), "--shell", "/usr/sbin/nologin", name],
                       check=True, timeout=30)
        entry = pwd.getpwnam(name)
    os.makedirs("/run/user", exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=755", "tmpfs", "/run/user"],
                   check=True, timeout=5)
    runtime = "/run/user/%d" % entry.pw_uid
    os.mkdir(runtime, 0o700)
    os.chown(runtime, entry.pw_uid, entry.pw_gid)
    return entry, runtime


def as_user(entry, runtime):
    """Popen arguments and environment of a process of that user's session."""
    env = {"PATH": "/usr/bin:/bin", "HOME": entry.pw_dir, "USER": entry.pw_name,
           "XDG_RUNTIME_DIR": runtime, "DBUS_SESSION_BUS_ADDRESS": "unix:path=%s/bus" % runtime,
           "LANG": "C.UTF-8"}
    return {"user": entry.pw_uid, "group": entry.pw_gid}, env


def start_desktop(machine, entry, runtime):
    """The X server, the sound server (its socket where a login puts it) and the
    user's session bus. Returns (xvfb, sound server, bus process)."""
    xvfb = Xvfb().start()
    sound = PulseServer() if machine == "pulseaudio" else PipeWireServer(pulse=True)
    sound.start()
    folder = os.path.dirname(sound.socket)
    os.chmod(folder, 0o755)  # the user's program connects to it
    os.mkdir(os.path.join(runtime, "pulse"))
    subprocess.run(["mount", "--bind", folder, os.path.join(runtime, "pulse")], check=True,
                   timeout=5)
    ids, env = as_user(entry, runtime)
    bus = proc.spawn(["dbus-daemon", "--session", "--nofork",
                      "--address=unix:path=%s/bus" % runtime], env=env, **ids)
    proc.wait_until(lambda: os.path.exists(os.path.join(runtime, "bus")), 10,
                    what="the user's session bus")
    return xvfb, sound, bus


def sudo_env(entry, xvfb):
    """What sudo leaves of the caller's environment, and what it adds."""
    return {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
            "HOME": "/root", "USER": "root", "LOGNAME": "root", "SHELL": "/bin/bash",
            "TERM": "dumb", "LANG": "C.UTF-8", "DISPLAY": xvfb.display,
            "SUDO_USER": entry.pw_name, "SUDO_UID": str(entry.pw_uid),
            "SUDO_GID": str(entry.pw_gid), "SUDO_COMMAND": "/usr/bin/bash",
            # The suite's build, so that nothing is built twice: not a user's.
            "TAVILOR_BUILD_DIR": os.environ["TAVILOR_BUILD_DIR"]}


def no_traceback(what, output):
    check("Traceback" not in output, "%s printed a traceback:\n%s" % (what, output))


def run(what, args, env, timeout=180):
    r = subprocess.run(args, cwd=ROOT, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       text=True, timeout=timeout)
    no_traceback(what, r.stdout)
    check(r.returncode == 0, "%s ended with %d:\n%s" % (what, r.returncode, r.stdout))
    return r.stdout


def table(env, stations):
    out = run("world.sh table", ["bash", "scripts/world.sh", "table"], env)
    missing = [s.lib for s in stations if s.lib not in out]
    check(not missing, "the table lacks %s:\n%s" % (missing, out))


def shell(machine, env, stations):
    st = stations[0]
    out = run("world.sh shell -c", ["bash", "scripts/world.sh", "shell", "-c",
                                    "pactl info | grep '^Server Name' && ffmpeg -nostdin -v error "
                                    "-t 2 -i '%s' -f null - && echo heard" % st.url], env)
    server = [line for line in out.splitlines() if line.startswith("Server Name")]
    check(server and ("PipeWire" in server[0]) == (machine == "pipewire"),
          "the world's sound server on a %s machine: %s" % (machine, server))
    check("heard" in out.splitlines(), "%s did not play in the world's shell:\n%s" % (st.lib, out))
    log("shell -c: %s; %s decoded" % (server[0], st.lib))


def station_heard(rec, stations, since, timeout):
    """The station whose tone the desktop's sink plays, twice in a row, and when
    it was first heard."""
    end = time.monotonic() + timeout
    last = None
    while time.monotonic() < end:
        f = dominant_frequency(rec.record(0.5), rec.rate)
        playing = next((s for s in stations if f is not None and abs(s.freq - f) <= 8), None)
        if playing is not None and playing is last:
            return playing, rec.first_tone(playing.freq, since)
        last = playing
    raise Failed("no station heard at the desktop's sink within %.0f s" % timeout)


def play(entry, runtime, xvfb, sound, env, stations):
    rec = sound.recorder()
    rec.start()
    log_path = os.path.join(tempfile.mkdtemp(prefix="tav-readme-"), "play.log")
    with open(log_path, "w") as out:
        t0 = time.monotonic()
        p = subprocess.Popen(["bash", "scripts/world.sh", "play"], cwd=ROOT, env=env,
                             stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
    try:
        st, first = station_heard(rec, stations, t0, FIRST_SOUND_WITHIN)
        log("play: %s heard %.1f s after the command" % (st.lib, first - t0))
        judge_session(entry, runtime, sound, st)
        wid = proc.wait_until(lambda: subprocess.run(
            ["xdotool", "search", "--name", "^Tavilor$"], env=xvfb.env(), capture_output=True,
            text=True, timeout=5).stdout.split(), 10, what="the window")[0]
        closed = time.monotonic()
        desktop.send_delete(xvfb.display, wid)
        rc = p.wait(10)
        took = time.monotonic() - closed
    finally:
        proc.stop(p)
        rec.stop()
    with open(log_path) as f:
        output = f.read()
    log("play: back at the prompt %.2f s after the window closed, status %s" % (took, rc))
    no_traceback("world.sh play", output)
    noise = [line for line in output.splitlines() if "accessib" in line or "pyatspi" in line]
    check(not noise, "world.sh play printed %s" % noise)
    check(rc == 0, "world.sh play ended with %s:\n%s" % (rc, output))
    check(took <= EXIT_WITHIN, "world.sh play took %.2f s after the window closed" % took)


def judge_session(entry, runtime, sound, st):
    """The program is the user's: on the user's own bus, its stream the user's."""
    ids, env = as_user(entry, runtime)

    def metadata():
        r = subprocess.run(["playerctl", "-p", "tavilor", "metadata", "--format",
                            "{{ artist }}"], env=env, capture_output=True, text=True,
                           timeout=10, **ids)
        return r.stdout.strip() == st.lib or None

    proc.wait_until(metadata, 10, what="playerctl -p tavilor metadata naming %s" % st.lib)
    r = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                        "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixUser",
                        "string:org.mpris.MediaPlayer2.tavilor"], env=env, capture_output=True,
                       text=True, timeout=10, **ids)
    check(r.stdout.split()[-1:] == [str(entry.pw_uid)],
          "the player on the bus should be %s's: %s" % (entry.pw_name, r.stdout + r.stderr))
    seen = []

    def mixer():
        props = world.sink_input_properties(sound.env())
        shown = [(p.get("media.name"), p.get("application.process.user")) for p in props]
        if not seen or seen[-1] != shown:
            seen.append(shown)
        return props if shown == [(st.lib, entry.pw_name)] else None

    try:
        props = proc.wait_until(mixer, 5, interval=0.05, what="the mixer")
    except PeerError:
        raise Failed("the desktop's mixer should show one stream of %s named %s; it showed %s"
                     % (entry.pw_name, st.lib, seen))
    if len(seen) > 1:
        log("play: the mixer showed %s first" % seen[:-1])
    log("play: playerctl reads %s from %s's own bus; the mixer shows %s"
        % (st.lib, entry.pw_name, {k: v for k, v in props[0].items()
                                   if k.startswith(("media.", "application.name",
                                                    "application.icon"))}))


def screenshot(env):
    out_dir = tempfile.mkdtemp(prefix="tav-readme-shot-")
    path = os.path.join(out_dir, "screenshot.png")
    run("screenshot.sh", ["bash", "scripts/screenshot.sh", path], env)
    with open(path, "rb") as f:
        head = f.read(24)
    check(head[:8] == b"\x89PNG\r\n\x1a\n", "screenshot.sh wrote no PNG")
    size = struct.unpack(">II", head[16:24])
    check(size == desktop.CLIENT_SIZE, "the screenshot is %s, not the window's %s"
          % (size, desktop.CLIENT_SIZE))
    shutil.rmtree(out_dir, ignore_errors=True)


def main(argv):
    if len(argv) != 1 or argv[0] not in ("pulseaudio", "pipewire"):
        print(__doc__)
        return 2
    machine = argv[0]
    if os.geteuid() != 0:
        print("needs root (mount namespaces, a user of its own): skipped")
        return 77
    if machine == "pipewire" and not (shutil.which("pipewire") and shutil.which("wireplumber")
                                      and shutil.which("pipewire-pulse")):
        print("PipeWire is not installed: skipped")
        return 77
    own_namespace(machine)
    stations = world.load_stations(world.find_build_dir())
    entry, runtime = desktop_user(machine)
    program = os.path.join(os.environ["TAVILOR_BUILD_DIR"], "app", "tavilor")
    ids, _ = as_user(entry, runtime)
    if subprocess.run(["test", "-x", program], timeout=5, **ids).returncode != 0:
        print("%s cannot run the build's program (%s): skipped" % (entry.pw_name, program))
        return 77
    xvfb, sound, bus = start_desktop(machine, entry, runtime)
    env = sudo_env(entry, xvfb)
    t0 = time.monotonic()
    try:
        table(env, stations)
        shell(machine, env, stations)
        play(entry, runtime, xvfb, sound, env, stations)
        screenshot(env)
    except (Failed, PeerError, subprocess.TimeoutExpired) as e:
        print("FAIL on the %s machine: %s" % (machine, e), flush=True)
        return 1
    finally:
        proc.stop(bus)
        sound.stop()
        xvfb.stop()
    print("PASS: every README command of the world on the %s machine, in %.0f s"
          % (machine, time.monotonic() - t0))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
