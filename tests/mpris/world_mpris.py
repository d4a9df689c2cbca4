#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The real program steered from the desktop, in the station world.

    world_mpris.py playerctl   the media controls, heard at the sink
    world_mpris.py nobus       no session bus at all: the program still plays

The unmodified `tavilor` runs in the world (every station served offline,
each with its own tone and title) with its PulseAudio sink recorded. The
first scenario drives it with the real `playerctl` (and `dbus-send` for Quit)
over the world's session bus and judges by the tone heard, by what playerctl
reads and by the volume bar as the accessibility tree shows it. The second
starts it with the bus address pointing at nothing, as on a bare machine.
Every wait is bounded.
"""

import os
import subprocess
import sys
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "world"))
import world  # noqa: E402  (first: it makes the test peers importable)
import desktop  # noqa: E402
import scenarios  # noqa: E402
from scenarios import Check, check, expect_plays, log  # noqa: E402

from peers import PeerError, proc  # noqa: E402
from peers.pulse import dbfs  # noqa: E402



def playerctl(ctx, *args):
    r = subprocess.run(["playerctl", "-p", "tavilor", *args], env=ctx.app.env,
                       capture_output=True, text=True, timeout=15)
    return r.stdout.strip() if r.returncode == 0 else None


def wait_playerctl(ctx, args, want, timeout=10.0):
    """Waits until playerctl answers `want` to `args`; returns the last answer."""
    last = [None]

    def answered():
        last[0] = playerctl(ctx, *args)
        return last[0] == want

    try:
        proc.wait_until(answered, timeout, interval=0.2)
    except PeerError:
        raise Check("playerctl %s: %r, expected %r" % (" ".join(args), last[0], want))
    return last[0]


def startup_station(ctx):
    return scenarios.wait_any_station(ctx)


def step(ctx, st, by):
    """The station of st's island that ">>" (by=1) or "<<" (by=-1) plays."""
    stations = ctx.world.island(st.island)
    i = st.index + by
    return stations[0 if i >= len(stations) else (len(stations) - 1 if i < 0 else i)]


def describes(ctx, st):
    """playerctl reads the station now playing: title, label, island, address."""
    wait_playerctl(ctx, ["metadata", "title"], st.title, scenarios.TITLE_TIMEOUT)
    for key, want in (("artist", st.lib), ("album", st.island), ("xesam:url", st.url)):
        got = playerctl(ctx, "metadata", key)
        check(got == want, "metadata %s: %r, expected %r" % (key, got, want))


def run_playerctl(ctx):
    app = ctx.app
    st = startup_station(ctx)
    log(ctx, "start-up station: %s (%s)" % (st.lib, st.island))
    wait_playerctl(ctx, ["status"], "Playing")
    describes(ctx, st)

    # Next and previous are the window's ">>" and "<<": same station, same wrap.
    nxt = step(ctx, st, +1)
    t = time.monotonic()
    check(playerctl(ctx, "next") is not None, "playerctl next failed")
    expect_plays(ctx, nxt, t)
    describes(ctx, nxt)
    t = time.monotonic()
    check(playerctl(ctx, "previous") is not None, "playerctl previous failed")
    expect_plays(ctx, st, t)
    describes(ctx, st)

    # The volume moves the window's bar, and the bar the sound.
    before = dbfs(ctx.rec.record(1.0))
    check(playerctl(ctx, "volume", "0.2") is not None, "playerctl volume failed")
    proc.wait_until(lambda: app.volume() == 20, 5.0, interval=0.1, what="the bar at 20")
    time.sleep(0.5)
    after = dbfs(ctx.rec.record(1.0))
    log(ctx, "level %.1f dBFS at 50, %.1f dBFS at 20" % (before, after))
    check(after < before - 6.0, "volume 0.2 should be clearly softer: %.1f -> %.1f dBFS"
          % (before, after))
    wait_playerctl(ctx, ["volume"], "0.200000")

    # The media keys: stop silences, play brings the same station back.
    check(playerctl(ctx, "stop") is not None, "playerctl stop failed")
    ctx.rec.wait_silence(10.0)
    wait_playerctl(ctx, ["status"], "Stopped")
    t = time.monotonic()
    check(playerctl(ctx, "play") is not None, "playerctl play failed")
    expect_plays(ctx, st, t, title=False)
    wait_playerctl(ctx, ["status"], "Playing")

    # Quit closes the window as the user would: the program ends, cleanly.
    t = time.monotonic()
    r = subprocess.run(["dbus-send", "--session", "--print-reply",
                        "--dest=org.mpris.MediaPlayer2.tavilor", "/org/mpris/MediaPlayer2",
                        "org.mpris.MediaPlayer2.Quit"], env=app.env, capture_output=True,
                       text=True, timeout=15)
    check(r.returncode == 0, "Quit failed: %s" % r.stderr)
    try:
        rc = app.proc.wait(5.0)
    except subprocess.TimeoutExpired:
        raise Check("the program still runs 5 s after Quit")
    log(ctx, "program ended %.2f s after Quit, status %s" % (time.monotonic() - t, rc))
    check(rc == 0, "the program ended with status %s after Quit" % rc)


def run_nobus(ctx):
    st = startup_station(ctx)
    log(ctx, "start-up station without a session bus: %s" % st.lib)
    expect_plays(ctx, st, ctx.app.started, title=False)
    said = ctx.app.log_text().lower()
    for word in ("dbus", "d-bus", "mpris", "session bus"):
        check(word not in said, "the program mentions %r without a bus:\n%s" % (word, said))


def main():
    name = sys.argv[1] if len(sys.argv) == 2 else None
    if name not in ("playerctl", "nobus"):
        print(__doc__)
        return 2
    world.reexec_in_namespace()
    world.install_sigterm_exit()
    t0 = time.monotonic()
    with world.World(bus=name != "nobus") as w:
        app = desktop.App(w)
        if name == "nobus":
            # A bare machine: an address that leads nowhere, and no one asking
            # for the accessibility tree.
            app.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(w.dir, "no-bus")
            for var in ("QT_ACCESSIBILITY", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON"):
                app.env.pop(var, None)
        with w.pulse.recorder() as rec, app:
            ctx = scenarios.Ctx(w, app, rec)
            ctx.t0 = t0
            try:
                (run_playerctl if name == "playerctl" else run_nobus)(ctx)
            except (Check, PeerError) as e:
                print("FAIL: %s\n%s" % (e, traceback.format_exc()), flush=True)
                print("program output:\n" + app.log_text(), flush=True)
                return 1
    print("PASS %s in %.1f s" % (name, time.monotonic() - t0), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
