#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The sound server stalls under the real program, in the station world.

    soundstall.py NAME    runs one group (ctest runs each in a world of its own)
    soundstall.py --list  names them

A sound server that stops answering (a Bluetooth headset reconnecting, a
suspend, a busy PipeWire) must never hold the window up. Each group starts
the world on one sound stack and plays one or more runs of the unmodified
program in it, one after the other: the server is stopped (SIGSTOP: its
socket still takes connections, nothing answers) under a playing station or
before the program starts, or the program is pointed at a socket that
takes connections and never answers; the user clicks ">>" and drags the
volume bar meanwhile (real X input). Throughout, guiprobe pings the window
as a window manager does: every answer must come within 250 ms. When the
server answers again the station chosen last must be heard, its own tone
at the recorded sink, within 3 s, and the window must close within 2 s.

Every run of a group is played even when one fails, so that one log gives
the worst answer of each; the group fails if any run did.
"""

import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "world"))
import world  # noqa: E402
import desktop  # noqa: E402
import faults  # noqa: E402
import scenarios  # noqa: E402

from peers import PeerError, proc  # noqa: E402
from peers.pulse import HungSocket, dominant_frequency  # noqa: E402
from scenarios import Check, check, log  # noqa: E402

# From the server answering again to the station's tone; a sanitized build,
# several times slower and judged for memory, gets half as long again.
HEARD_WITHIN = 3.0 * (1.5 if "ASAN_OPTIONS" in os.environ else 1.0)
CLICK_AT = 3.0        # ">>", seconds into the stop
DRAG_AT = 6.0         # the volume bar dragged to its end
STOPPED_BEFORE = 15.0  # the server stopped before the program starts, this long
RESTARTS = 20

GROUPS = {}


def group(sound, realtime=False):
    def register(fn):
        fn.sound = sound
        fn.realtime = realtime
        GROUPS[fn.__name__] = fn
        return fn
    return register


class Runs:
    """The world, its recorder and the program runs of one group, with each run's
    worst answer to the probe."""

    def __init__(self, w, rec, t0):
        self.world, self.rec, self.t0 = w, rec, t0
        self.worst = {}      # run -> worst answer (ms)
        self.failed = []     # (run, message)

    def log(self, message):
        print("[%6.2f] %s" % (time.monotonic() - self.t0, message), flush=True)

    def run(self, name, body, env=None, before=None):
        """One start of the program: before() first (the server stopped, say),
        then body(ctx) with the probe on the window, then the probe judged and
        the window closed. A failure is logged and kept; the next run goes on."""
        self.log("-- run %s" % name)
        if before is not None:
            before()
        app = desktop.App(self.world, log_name="tavilor-%s.log" % name)
        app.env.update(env or {})
        try:
            with app:
                ctx = faults.Ctx(self.world, app, self.rec, None)
                ctx.t0 = self.t0
                ctx.probe = faults.Probe(app).start()
                try:
                    body(ctx)
                    summary = ctx.probe.stop()
                    self._judge(name, ctx, summary)
                    if not ctx.closed:
                        faults.close_now(ctx, "at the end")
                except (Check, PeerError) as e:
                    summary = ctx.probe.stop()
                    self._judge(name, ctx, summary, quiet=True)
                    scenarios.print_failure(app, e)
                    self.failed.append((name, str(e)))
                print("figures %s: %s" % (name, ctx.figures), flush=True)
        except PeerError as e:  # the window never came up
            self.log("FAIL %s: %s\nprogram output:\n%s" % (name, e, app.log_text()))
            self.failed.append((name, str(e)))

    def _judge(self, name, ctx, summary, quiet=False):
        self.log("GUI thread in %s: %s; stalls over 50 ms: %s"
                 % (name, summary, ctx.probe.stalls(self.t0)))
        worst = ctx.probe.worst(summary) if summary else None
        self.worst[name] = worst
        ctx.figures["worst_gui_stall_ms"] = worst
        if quiet:
            return
        check(summary is not None and summary["answered"] > 0, "the window answered no ping")
        check(worst <= faults.FROZEN_MS, "the GUI thread did not answer for %.0f ms (limit %.0f)"
              % (worst, faults.FROZEN_MS))


# -- steps ----------------------------------------------------------------------------

def at(start, offset):
    time.sleep(max(0.0, start + offset - time.monotonic()))


def drag_volume_to_end(app, now=50):
    """Drags the bar's handle from where `now` puts it to past its right end. The bar is
    not read first: reading it goes through the GUI thread, which may be the one held."""
    x, y, w, h = desktop.CONTROLS["TrackVolume"]
    x0 = min(max(x + round(w * now / 100.0), x + 6), x + w - 6)
    app.drag(x0, y + h // 2, desktop.CLIENT_SIZE[0] - 1, y + h // 2)


def frozen(runs):
    """Stops the sound server; the recorder, whose server it is, is let go first so
    that the sound the server renders in a burst on going on is not put at the wrong
    time, and records again once it goes on."""
    let_recorder_go(runs.rec)
    runs.world.pulse.freeze()
    return time.monotonic()


def let_recorder_go(rec):
    proc.stop(rec.proc)


def thawed(runs):
    """The server goes on; returns the time it answers again: when a new recording
    stream gets its first samples. A server stopped for long may first catch up on
    the time it missed before it serves any new stream (PulseAudio 17 on a loaded
    machine took more than 10 s after a 90 s stop), and no client can be heard
    before that; the wait is logged."""
    went_on = runs.world.pulse.thaw()
    runs.rec.reconnect(timeout=30.0)
    back = time.monotonic()
    runs.log("  the sound server answers %.2f s after it went on" % (back - went_on))
    return back


def wait_heard(ctx, stations, back, timeout):
    """The first of `stations` heard after `back`, its tone held 0.3 s (as the
    recorder's first_tone): (the time it began, the station). The status line
    is logged at each change meanwhile, to tell what the player did."""
    rate, win, step, hold = ctx.rec.rate, 0.1, 0.05, 0.3
    end = time.monotonic() + timeout
    t, run, since, shown = back, None, None, None
    while True:
        until = ctx.rec.now()
        while t + win <= until:
            f = dominant_frequency(ctx.rec.window(t, t + win), rate, refine=False)
            st = None if f is None else next((s for s in stations if abs(s.freq - f) <= 12), None)
            if st is not None and st is run:
                if t + win - since >= hold:
                    return since, st
            else:
                run, since = st, t
            t += step
        try:
            line = faults.status_line(ctx)
        except PeerError:  # read through the GUI thread: a window held does not answer
            line = "(unreadable: the window does not answer)"
        if line != shown:
            log(ctx, "  status %+.2f s: %r" % (time.monotonic() - back, line))
            shown = line
        if time.monotonic() > end:
            raise Check("none of %s heard within %.0f s; the status reads %r"
                        % ([s.lib for s in stations][:3], timeout, line))
        time.sleep(0.2)


def expect_heard(ctx, st, back, what):
    """The station `st` heard within HEARD_WITHIN of `back`, then its title shown."""
    first, _ = wait_heard(ctx, [st], back, HEARD_WITHIN + 7.0)
    took = first - back
    log(ctx, "  %s heard %.2f s after %s" % (st.lib, took, what))
    ctx.figures["heard_after_s"] = round(took, 2)
    check(took <= HEARD_WITHIN, "%s heard %.2f s after %s (limit %.0f s)"
          % (st.lib, took, what, HEARD_WITHIN))
    ctx.app.wait_memo(lambda m: st.title in scenarios.title_lines(m), 10.0,
                      what="the title of %s" % st.lib)


def expect_any_heard(ctx, back, what):
    """The station drawn at start-up heard within HEARD_WITHIN of `back`."""
    first, playing = wait_heard(ctx, ctx.world.stations, back, HEARD_WITHIN + 7.0)
    took = first - back
    log(ctx, "  %s heard %.2f s after %s" % (playing.lib, took, what))
    ctx.figures["heard_after_s"] = round(took, 2)
    check(took <= HEARD_WITHIN, "%s heard %.2f s after %s (limit %.0f s)"
          % (playing.lib, took, what, HEARD_WITHIN))
    return playing


def still_plays(ctx, st):
    """A second on, the station still plays: its tone held again. Not every read on
    the way: in the first second or two after a PipeWire session comes back the
    tone is spliced (reads of 634 and 707 Hz for 620, 910 for 860), on the
    program as it was before its engine had a thread of its own as well."""
    time.sleep(1.0)
    wait_heard(ctx, [st], time.monotonic(), 3.0)


def stopped_under_playing(runs, seconds, drag=True, before=None):
    """The server stopped `seconds` under a playing station: ">>" at +3 s, the bar
    dragged to 100 at +6 s; the next station heard once the server goes on.
    before (an island and a station of its list) is played first, rather than the
    station drawn at start-up."""
    def body(ctx):
        playing = scenarios.wait_any_station(ctx)
        if before is not None:
            island, lib = before
            scenarios.show_island(ctx, island)
            playing = next(st for st in ctx.world.island(island) if st.lib == lib)
            scenarios.expect_plays(ctx, playing, scenarios.play_entry(ctx, playing.index),
                                   title=False)
        nxt = scenarios.station_after(ctx.world, playing)
        log(ctx, "  %s plays; the sound server stops for %.0f s" % (playing.lib, seconds))
        stop = frozen(runs)
        try:
            at(stop, CLICK_AT)
            ctx.app.click("Button1")
            if drag:
                at(stop, DRAG_AT)
                drag_volume_to_end(ctx.app)
            at(stop, seconds)
        finally:
            back = thawed(runs)
        expect_heard(ctx, nxt, back, "the sound server answered")
        if drag:
            check(ctx.app.volume() == 100, "the bar stands at %d after the drag" % ctx.app.volume())
    return body


def stopped_before_start(runs):
    """The server stopped before the program starts, going on 15 s later: the station
    drawn at start-up is heard."""
    state = {}

    def before():
        state["stop"] = frozen(runs)

    def body(ctx):
        try:
            at(state["stop"], STOPPED_BEFORE)
        finally:
            back = thawed(runs)
        expect_any_heard(ctx, back, "the sound server answered")
    return before, body


# -- the groups -------------------------------------------------------------------------

@group("pulseaudio")
def pulse_stop(runs):
    """PulseAudio stopped 20 s under a playing station with ">>" and a drag; then
    stopped before the program starts, going on after 15 s."""
    runs.run("playing_20s", stopped_under_playing(runs, 20.0))
    before, body = stopped_before_start(runs)
    runs.run("before_start", body, before=before)


@group("pulseaudio", realtime=True)
def pulse_stop_long(runs):
    """PulseAudio stopped 90 s under a playing station with ">>" and a drag."""
    runs.run("playing_90s", stopped_under_playing(runs, 90.0))


@group("pulseaudio")
def pulse_hung_socket(runs):
    """PULSE_SERVER names a socket that takes every connection and never answers:
    the window answers throughout and closes within 2 s when asked; started again on
    it, the program plays once a real server answers there (relayed to the world's
    PulseAudio), within 3 s, the station chosen last during the wait."""
    path = os.path.join(runs.world.dir, "hung-pulse")

    def close_while_hung(ctx):
        time.sleep(CLICK_AT)
        ctx.app.click("Button1")
        time.sleep(8.0)
        faults.close_now(ctx, "while the sound server hangs")

    def answers_later(ctx):
        # Where ">>" leads is not known before the first station's title can be read,
        # and reading it waits for the GUI thread: the title read after the click names
        # the station chosen last.
        start = time.monotonic()
        at(start, CLICK_AT)
        ctx.app.click("Button1")
        at(start, STOPPED_BEFORE)
        back = hung.relay()
        playing = expect_any_heard(ctx, back, "a server answered on the socket")
        ctx.app.wait_memo(lambda m: playing.title in scenarios.title_lines(m), 10.0,
                          what="the title of %s" % playing.lib)

    with HungSocket(path, runs.world.pulse) as hung:
        env = hung.env({})
        proc.leave_stuck_engines_to_lsan(env, runs.world.dir)
        runs.run("hung_close", close_while_hung, env=env)
    with HungSocket(path, runs.world.pulse) as hung:
        runs.run("hung_then_answers", answers_later, env=hung.env({}))


@group("pipewire")
def pw_stop(runs):
    """PipeWire with pipewire-pulse: the pipewire daemon stopped 20 s under a playing
    station, ">>" during the stop. pipewire-pulse then takes the new stream and
    never starts it, so the engine waits on its output well past the opening's
    deadline: the one after orange madagascar is an MMS station, which must not
    be taken for a server of MMS over TCP for that."""
    runs.run("pw_daemon_20s", stopped_under_playing(runs, 20.0, drag=False,
                                                    before=("Madagascar", "orange madagascar")))


@group("pipewire-native")
def pwnative_stop(runs):
    """PipeWire without pipewire-pulse (the engine's own output): the session stopped
    before the program starts and going on after 15 s, then restarted 20 times under
    the playing station, each time heard again within 3 s of its socket."""
    state = {}
    pw = runs.world.pulse

    def before():
        let_recorder_go(runs.rec)
        pw.freeze(("pipewire", "wireplumber"))
        state["stop"] = time.monotonic()

    def body(ctx):
        try:
            at(state["stop"], STOPPED_BEFORE)
        finally:
            back = pw.thaw()
            runs.rec.reconnect(timeout=10.0)
        playing = expect_any_heard(ctx, back, "the session went on")
        worst = 0.0
        for i in range(RESTARTS):
            pw.kill()
            back = pw.restart()
            runs.rec.reconnect(timeout=10.0)
            first, _ = wait_heard(ctx, [playing], back, HEARD_WITHIN + 7.0)
            took = first - back
            worst = max(worst, took)
            log(ctx, "  restart %d: %s heard %.2f s after the socket came back"
                % (i + 1, playing.lib, took))
            check(took <= HEARD_WITHIN, "restart %d: heard %.2f s after the socket (limit %.0f s)"
                  % (i + 1, took, HEARD_WITHIN))
            still_plays(ctx, playing)
        ctx.figures["restart_heard_worst_s"] = round(worst, 2)

    # A restart can leave an engine waiting for good on the session that went
    # away, let go once the new one plays: the program then ends with it still
    # asleep, as it is meant to.
    env = {}
    proc.leave_stuck_engines_to_lsan(env, runs.world.dir)
    runs.run("native_before_start_then_restarts", body, env=env, before=before)


# -- running -----------------------------------------------------------------------------

def run(name):
    fn = GROUPS[name]
    world.reexec_in_namespace()
    world.install_sigterm_exit()
    t0 = time.monotonic()
    with world.World(sound=fn.sound) as w:
        print("world up in %.1f s (%s)" % (w.started_in, w.sound), flush=True)
        with w.pulse.recorder() as rec:
            runs = Runs(w, rec, t0)
            fn(runs)
    print("worst answer of each run (ms): %s" % runs.worst, flush=True)
    for run_name, message in runs.failed:
        print("FAIL %s: %s" % (run_name, message), flush=True)
    if runs.failed:
        return 1
    print("PASS %s in %.1f s" % (name, time.monotonic() - t0), flush=True)
    return 0


def main():
    if len(sys.argv) != 2 or (sys.argv[1] not in GROUPS and sys.argv[1] != "--list"):
        print(__doc__)
        print("groups: " + " ".join(GROUPS))
        return 2
    if sys.argv[1] == "--list":
        for name, fn in GROUPS.items():
            print("%s %s%s" % (name, fn.sound, " realtime" if fn.realtime else ""))
        return 0
    return run(sys.argv[1])


if __name__ == "__main__":
    sys.exit(main())
