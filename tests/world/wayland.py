#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The program on Wayland: weston's headless back end, Qt's Wayland platform,
no X server anywhere in the world.

At output scale 1 and 2 (a dense screen, as weston announces it): the start-up
station is heard, the window's content is 285 x 367 with the controls at
their designed places (read through the accessibility tree, which works the
same on Wayland: Qt reports its widgets' geometry in its own device-independent
pixels, so the figures are those of the design at either scale), `playerctl
next` plays the next station, and MPRIS Quit ends the program with status 0
and silence.
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import world  # noqa: E402
import desktop  # noqa: E402
import scenarios  # noqa: E402

from peers import PeerError, proc  # noqa: E402
from peers.weston import Weston  # noqa: E402

check = scenarios.check


class WaylandApp(desktop.App):
    """The program on a Wayland compositor: found through the accessibility
    tree (there is no X window to search), closed through MPRIS."""

    def __init__(self, w, compositor, log_name):
        super().__init__(w, log_name=log_name)
        self.env = compositor.env(self.env)
        self.env["WAYLAND_DEBUG"] = "client"
        # Under the sanitizers: the Wayland and EGL libraries have no frame
        # pointers, and only a full stack shows the library frames the leak
        # suppressions name.
        if "ASAN_OPTIONS" in self.env:
            self.env["ASAN_OPTIONS"] += ":fast_unwind_on_malloc=0"

    def start(self, timeout=15.0):
        self.log = open(self.log_path, "wb")
        self.started = time.monotonic()
        self.proc = proc.spawn([self.program, *self.args], env=self.env, stdout=self.log,
                               stderr=subprocess.STDOUT)

        def frame():
            if self.proc.poll() is not None:
                raise PeerError("the program exited with %s: %s"
                                % (self.proc.returncode, self.log_text()))
            try:
                return self.frame_size()
            except PeerError:
                return None

        proc.wait_until(frame, timeout, interval=0.2, what="the window in the accessibility tree")
        return self

    def frame_size(self):
        frame = self._roles(("frame",))
        for role, (_, _, w, h), _ in self.widgets():
            if role in frame:
                return w, h
        return None

    def close(self, timeout=2.0):
        t = time.monotonic()
        r = subprocess.run(["dbus-send", "--session", "--print-reply",
                            "--dest=org.mpris.MediaPlayer2.tavilor", "/org/mpris/MediaPlayer2",
                            "org.mpris.MediaPlayer2.Quit"], env=self.env, capture_output=True,
                           text=True, timeout=10)
        check(r.returncode == 0, "MPRIS Quit failed: %s" % r.stderr.strip())
        try:
            rc = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            rc = None
        return rc, time.monotonic() - t

    def protocol(self, request):
        """The arguments of every `request` the program sent the compositor, from
        libwayland's own log of the protocol (WAYLAND_DEBUG)."""
        with open(self.log_path, "rb") as f:
            lines = f.read().decode("utf-8", "replace").splitlines()
        return [line.split("." + request, 1)[1] for line in lines
                if "-> " in line and "." + request + "(" in line]


def one_scale(w, scale):
    with Weston(scale=scale) as compositor, w.pulse.recorder() as rec, \
            WaylandApp(w, compositor, "tavilor-wayland-%d.log" % scale) as app:
        ctx = scenarios.Ctx(w, app, rec)
        try:
            playing = scenarios.wait_any_station(ctx)
            scenarios.log(ctx, "scale %d: %s plays, first heard %.2f s after launch"
                          % (scale, playing.lib, rec.wait_tone(playing.freq, 2.0,
                                                               since=app.started) - app.started))
            size = app.frame_size()
            scenarios.log(ctx, "scale %d: content %s" % (scale, size))
            check(size == desktop.CLIENT_SIZE, "at scale %d the content is %s, not %s"
                  % (scale, size, desktop.CLIENT_SIZE))
            # The same figures at scale 2 mean something only if Qt drew for it.
            scales = app.protocol("set_buffer_scale")
            check(scales and scales[-1] == "(%d)" % scale, "buffer scale %s at output scale %d"
                  % (scales, scale))
            scenarios.log(ctx, "scale %d: size hints %s %s, window geometry %s" % (
                scale, app.protocol("set_min_size")[-1:], app.protocol("set_max_size")[-1:],
                app.protocol("set_window_geometry")[-1:]))
            for name, roles in (("Memo1", ("text", "entry", "paragraph")),
                                ("ListBox1", ("list", "list box")),
                                ("TrackVolume", ("slider",))):
                app.control(name, roles)  # at its designed place, or PeerError
            check(app.volume() == 50, "the bar stands at %d" % app.volume())
            t = time.monotonic()
            r = subprocess.run(["playerctl", "-p", "tavilor", "next"], env=app.env,
                               capture_output=True, text=True, timeout=15)
            if len(w.island(playing.island)) == 1:
                # No step leads anywhere from an island's only station
                # (CanGoNext is false), and playerctl says so.
                check(r.returncode != 0, "playerctl next should be refused on %s" % playing.lib)
                scenarios.expect_keeps_playing(ctx, playing, 2.0)
            else:
                check(r.returncode == 0, "playerctl next failed: %s" % r.stderr.strip())
                scenarios.expect_plays(ctx, scenarios.station_after(w, playing), t)
            rc, took = app.close(timeout=5.0)
            scenarios.log(ctx, "scale %d: exit status %s after %.2f s" % (scale, rc, took))
            check(rc == 0, "the program should exit with status 0, got %s" % rc)
            check(took <= scenarios.EXIT_WITHIN, "the program took %.2f s to exit" % took)
            rec.wait_silence(1.0)
        except (scenarios.Check, PeerError) as e:
            scenarios.print_failure(app, e)
            print("weston: " + compositor.log_text())
            raise


def main():
    world.reexec_in_namespace()
    world.install_sigterm_exit()
    t0 = time.monotonic()
    with world.World(display=False) as w:
        print("world up in %.1f s" % w.started_in, flush=True)
        try:
            for scale in (1, 2):
                one_scale(w, scale)
        except (scenarios.Check, PeerError) as e:
            print("FAIL: %s" % e, flush=True)
            return 1
    print("PASS wayland in %.1f s" % (time.monotonic() - t0), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
