#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Faults a listener meets, played against the real program in the station world.

    faults.py NAME [options]   runs one scenario (ctest runs each in a world of its own)
    faults.py --list           names them

Every scenario starts the world (tests/world), the unmodified `tavilor`
under its X server with the PulseAudio sink recorded, and drives it with
real clicks. It is judged by the tone recorded and by the status box read
back through the accessibility tree. Throughout, a probe (guiprobe) pings
the window the way a window manager does and times the answers: the worst
answer is reported (over 100 ms is a stall of the GUI thread worth a look),
and a window that does not answer within 250 ms fails. At
the end the window is closed as a user closes it: the process must end by
itself, with status 0, within 2 s (in the sanitized build that is also when
leaks are reported).

The soak takes its size from the command line; ctest runs a short one:
    faults.py soak --changes 200 --minutes 120     (the long soak, ~2 h, README)
    soakstats.py LOG                               (its table, again, from its log)
"""

import argparse
import contextlib
import glob
import os
import re
import signal
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "world"))
import world  # noqa: E402
import desktop  # noqa: E402
import scenarios  # noqa: E402  (the world's own checks: tones, titles, list)
import soakstats  # noqa: E402

from peers import PeerError  # noqa: E402
from peers import proc as proc_mod  # noqa: E402
from peers.proc import rss_kib  # noqa: E402
from peers.pulse import PulseServer  # noqa: E402
from peers.shout import NASTY_TITLES, Route  # noqa: E402
from scenarios import Check, check, expect_plays, log, now_playing, play_entry  # noqa: E402
from systembus import NM_CONNECTED_GLOBAL, NM_DISCONNECTED, StandIns  # noqa: E402

SLOW_ANSWER_MS = 100.0  # reported
# Fails: an answer later than this is a window that hangs. A sanitized build
# runs every instruction several times slower and is judged for memory, not
# time: there only a window that stops answering for a second fails.
FROZEN_MS = 1000.0 if "ASAN_OPTIONS" in os.environ else 250.0
CLOSE_WITHIN = scenarios.EXIT_WITHIN
BACK_WITHIN = 5.0       # from the server's return to its tone, with no user action
ERROR_TIMEOUT = scenarios.ERROR_TIMEOUT

RECONNECTING = re.compile(r"reconnexion", re.IGNORECASE)
FAILURE = scenarios.FAILURE_WORDS

SCENARIOS = {}


def scenario(fn):
    SCENARIOS[fn.__name__] = fn
    return fn


class Ctx(scenarios.Ctx):
    def __init__(self, w, app, rec, args):
        super().__init__(w, app, rec)
        self.args = args
        self.closed = False   # the scenario closed the window itself
        self.figures = {}


# -- the GUI thread's latency, measured from outside -----------------------------

class Probe:
    """guiprobe on the program's window, for as long as the scenario runs."""

    def __init__(self, app):
        self.app = app
        self.path = os.environ.get("TAVILOR_GUIPROBE") or os.path.join(
            app.world.build_dir, "tests", "reliability", "guiprobe")
        self.proc = None
        self.slow = []
        self.summary = None
        self.earlier = None   # the summary of the pings before a change of pace
        self.thread = None
        self.pending = None   # (sent at, end): the oldest ping left unanswered
        self.closing_at = None  # when the window was asked to close
        # By hand: TAVILOR_STALL_BACKTRACE=1 logs the GUI thread's backtrace
        # (gdb) while the window keeps a ping waiting (250 ms, or
        # TAVILOR_STALL_BACKTRACE_MS), at most 3 times.
        self.gdb = os.environ.get("TAVILOR_STALL_BACKTRACE") == "1"
        self.backtraces = 3 if self.gdb else 0

    def start(self, interval_ms=10):
        self.proc = subprocess.Popen([self.path, self.app.wid, "86400", str(interval_ms),
                                      os.environ.get("TAVILOR_STALL_BACKTRACE_MS", "250")],
                                     env=self.app.env, stdout=subprocess.PIPE, text=True)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()
        return self

    def _read(self):
        for line in self.proc.stdout:
            f = line.split()
            if f and f[0] == "slow":
                self.slow.append((float(f[2]), float(f[3])))
            elif f and f[0] == "stuck" and self.backtraces:
                self._backtrace()
            elif f and f[0] == "pending":
                self.pending = (float(f[1]), float(f[2]))
            elif f and f[0] == "summary":
                self.summary = dict(zip(f[1::2], (float(x) for x in f[2::2])))

    def _backtrace(self):
        self.backtraces -= 1
        try:
            r = subprocess.run(["gdb", "-p", str(self.app.proc.pid), "-batch",
                                "-ex", "thread apply 1 bt"], capture_output=True, text=True,
                               timeout=30)
            out = r.stdout
        except (OSError, subprocess.TimeoutExpired) as e:
            out = "gdb: %s" % e
        print("the GUI thread while the window does not answer (%.3f):\n%s"
              % (time.monotonic(), out[-6000:]), flush=True)

    def stop(self):
        if self.proc is None:
            return self.summary
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(2)
        self.thread.join(35 if self.gdb else 2)  # a gdb run may be under way
        self.proc = None
        if self.summary is not None:
            # A window that stopped answering and never went on, or went only
            # as it closed: unanswered since its oldest waiting ping.
            waited = 0.0
            if self.pending is not None:
                sent, end = self.pending
                if self.closing_at is not None:
                    end = min(end, self.closing_at)
                waited = max(0.0, end - sent) * 1000.0
            self.summary["unanswered_for_ms"] = round(waited, 1)
        self.pending = None
        if self.earlier is not None and self.summary is not None:
            e, self.earlier = self.earlier, None
            self.summary = {k: (max(v, e[k]) if k.endswith("_ms") else v + e[k])
                            for k, v in self.summary.items()}
        return self.summary

    def worst(self, summary):
        """The longest the window kept a ping waiting, answered or not (ms)."""
        return max(summary["max_ms"], summary.get("unanswered_for_ms", 0.0))

    def stalls(self, t0):
        """The slow answers as stretches of time the window did not answer:
        "LONGEST ms from T s" (T since t0), one per stretch."""
        out = []
        for ms, at in sorted(self.slow, key=lambda x: x[1]):
            end = at + ms / 1000.0
            if out and at <= out[-1][1]:
                out[-1] = [out[-1][0], max(out[-1][1], end), max(out[-1][2], ms)]
            else:
                out.append([at, end, ms])
        return ["%.0f ms from %.1f s" % (ms, a - t0) for a, _, ms in out]

    def pause(self):
        """No pings for a while (the window frozen on purpose); the summary at the end
        covers the pings before and after."""
        self.earlier = self.stop()
        self.summary = None

    def pace(self, interval_ms):
        """Goes on pinging at another pace; the summary at the end covers both."""
        self.pause()
        self.start(interval_ms)


# -- faults on the world's servers -------------------------------------------------

def set_route(ctx, st, route):
    """What the station's own server answers from now on (ICY and plain HTTP stations)."""
    server = ctx.world.servers[st.port]
    old = server.routes.get("/")
    server.add("/", route)
    return old


def icy_route(st, **kw):
    return Route.icy(st.freq, title=st.title_bytes, name=st.lib, **kw)


def hosts_without(ctx, st):
    """Rewrites the world's hosts file (bound over /etc/hosts) without the station's host."""
    path = os.path.join(ctx.world.dir, "hosts")
    with open(path) as f:
        text = f.read()
    kept = "".join(line + "\n" for line in text.splitlines()
                   if not line.endswith("\t" + st.host))
    # In place: the bind mount follows the file, not its name.
    with open(path, "r+") as f:
        f.seek(0)
        f.write(kept)
        f.truncate()
    return text


def restore_hosts(ctx, text):
    with open(os.path.join(ctx.world.dir, "hosts"), "r+") as f:
        f.seek(0)
        f.write(text)
        f.truncate()


def loopback(up):
    """Every route of the namespace goes with its only link (and comes back with it)."""
    subprocess.run(["ip", "link", "set", "lo", "up" if up else "down"], check=True, timeout=5)


class SilentPort:
    """A port that takes connections and never says a word (a hung server)."""

    def __init__(self, port):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", port))
        # The kernel completes the handshakes; nobody ever reads or answers.
        self.sock.listen(64)

    def close(self):
        self.sock.close()


# -- small steps -------------------------------------------------------------------

def reunion(ctx):
    scenarios.show_island(ctx, "La Réunion")
    return ctx.world.island("La Réunion")


def status_line(ctx):
    return ctx.app.memo_text().split("\n")[0]


def wait_status(ctx, pattern, timeout, what):
    return ctx.app.wait_memo(lambda m: bool(pattern.search(m.split("\n")[0])), timeout, what=what)


def expect_failure(ctx, st, since, pattern=FAILURE, timeout=ERROR_TIMEOUT):
    memo = ctx.app.wait_memo(lambda m: bool(pattern.search(m)) and "Lecture" not in m, timeout,
                             what="a status saying why %s does not play" % st.lib)
    log(ctx, "  %s: %r after %.1f s" % (st.lib, memo.split("\n")[0], time.monotonic() - since))
    return memo


def expect_silent_of(ctx, st, seconds=1.0):
    playing = now_playing(ctx, seconds)
    check(playing is not st, "%s should not be heard now" % st.lib)


def switch_to(ctx, st):
    """The user picks another station: it plays, with its title."""
    t = play_entry(ctx, st.index)
    expect_plays(ctx, st, t)


def heard_again(ctx, st, since, timeout, figure, after, within=None, freq=None):
    """After a fault: the station's tone (`freq`, else its own) heard within `timeout`
    of `since`, the delay logged and kept as `figure` (and held to `within` when
    given), then its title back in the status box."""
    first = ctx.rec.wait_tone(freq or st.freq, timeout, since=since)
    took = first - since
    log(ctx, "  heard again %.2f s after %s" % (took, after))
    ctx.figures[figure] = round(took, 2)
    if within is not None:
        check(took <= within, "back %.2f s after %s (limit %.0f s)" % (took, after, within))
    ctx.app.wait_memo(lambda m: st.title in m, 8.0, what="the title after %s" % after)


# -- the scenarios -----------------------------------------------------------------

@scenario
def restart(ctx):
    """The server goes away mid-stream for 3 s and comes back: the status says the
    player reconnects, and the station is heard again within 5 s of the server's
    return, without a click. A Shoutcast-style server and an Icecast mount."""
    w = ctx.world
    stations = reunion(ctx)
    for st in (w.station("azot radio"), w.station("Run City")):
        switch_to(ctx, st)
        scenarios.expect_keeps_playing(ctx, st, 2.0)
        down = time.monotonic()
        w.take_down(st)
        memo = wait_status(ctx, RECONNECTING, 12.0, "the reconnection of %s" % st.lib)
        log(ctx, "  %s (%s) down: %r after %.1f s" % (st.lib, st.kind, memo.split("\n")[0],
                                                      time.monotonic() - down))
        time.sleep(max(0.0, down + 3.0 - time.monotonic()))
        w.bring_back(st)
        back = time.monotonic()
        first = ctx.rec.wait_tone(st.freq, BACK_WITHIN + 10.0, since=back)
        took = first - back
        log(ctx, "  %s heard again %.2f s after its server returned" % (st.lib, took))
        ctx.figures["back_%s_s" % st.kind] = round(took, 2)
        check(took <= BACK_WITHIN, "%s came back %.2f s after its server (limit %.0f s)"
              % (st.lib, took, BACK_WITHIN))
        ctx.app.wait_memo(lambda m: "reconnexion" not in m and st.title in m, 8.0,
                          what="the status of %s playing again" % st.lib)
    switch_to(ctx, stations[4])


@scenario
def stall(ctx):
    """The Icecast server freezes for 15 s (SIGSTOP: connections stay open, nothing
    flows), then goes on: the status tells of it, another station can be played
    meanwhile, and the frozen one, picked again, plays once its server goes on."""
    w = ctx.world
    reunion(ctx)
    st = w.station("Run City")
    switch_to(ctx, st)
    frozen = time.monotonic()
    os.kill(w.icecast.proc.pid, signal.SIGSTOP)
    try:
        memo = wait_status(ctx, re.compile(r"reconnexion|ne transmet plus|délai", re.I), 14.0,
                           "a status telling of the stall")
        log(ctx, "  frozen: %r after %.1f s" % (memo.split("\n")[0], time.monotonic() - frozen))
        expect_silent_of(ctx, st)
        # Away from the frozen server and back: dropping a connection that
        # hangs must not hold the user up.
        switch_to(ctx, w.station("tonus reunion"))
        play_entry(ctx, st.index)
        time.sleep(max(0.0, frozen + 15.0 - time.monotonic()))
    finally:
        os.kill(w.icecast.proc.pid, signal.SIGCONT)
    heard_again(ctx, st, time.monotonic(), 20.0, "stall_back_s", "the server went on")
    switch_to(ctx, w.station("tonus reunion"))


@scenario
def network(ctx):
    """The network goes away (loopback down: every route of the namespace dropped)
    for 10 s and comes back: the status says so, the station comes back by itself."""
    w = ctx.world
    reunion(ctx)
    st = w.station("velly 974")
    switch_to(ctx, st)
    gone = time.monotonic()
    loopback(False)
    try:
        memo = ctx.app.wait_memo(lambda m: bool(RECONNECTING.search(m) or FAILURE.search(m))
                                 and "Lecture" not in m, 14.0, what="a status telling of the loss")
        log(ctx, "  network down: %r after %.1f s" % (memo.split("\n")[0], time.monotonic() - gone))
        time.sleep(max(0.0, gone + 10.0 - time.monotonic()))
        expect_silent_of(ctx, st)
    finally:
        loopback(True)
    heard_again(ctx, st, time.monotonic(), 20.0, "network_back_s", "the network returned")
    switch_to(ctx, w.station("tonus reunion"))


@scenario
def unresolved(ctx):
    """A station whose host name does not resolve: the status names the cause, nothing
    plays, and the next station picked plays."""
    w = ctx.world
    reunion(ctx)
    st = w.station("velly 974")
    saved = hosts_without(ctx, st)
    try:
        t = play_entry(ctx, st.index)
        memo = expect_failure(ctx, st, t, re.compile(r"inconnu|introuvable", re.I))
        check("velly974" in memo or "inconnu" in memo, "the status should name the cause")
        expect_silent_of(ctx, st)
    finally:
        restore_hosts(ctx, saved)
    switch_to(ctx, w.station("tonus reunion"))


@scenario
def slow(ctx):
    """A server that answers one byte a second: the user can leave it for another
    station at once, and the player gives up on it with a clear status within its
    own deadline; the window answers all along."""
    w = ctx.world
    reunion(ctx)
    st = w.station("azot radio")
    set_route(ctx, st, Route.trickle(st.freq))
    # The user gives up on it first: the next station plays at once.
    play_entry(ctx, st.index)
    time.sleep(3.0)
    switch_to(ctx, w.station("tonus reunion"))
    t = play_entry(ctx, st.index)
    memo = expect_failure(ctx, st, t, re.compile(r"délai|injoignable|perdu", re.I), 40.0)
    ctx.figures["trickle_failed_after_s"] = round(time.monotonic() - t, 1)
    check("Lecture" not in memo, "a trickling server must not be shown as playing")
    switch_to(ctx, w.station("tonus reunion"))


# Each: (what, route for the victim station, what the status must say).
BAD_PEERS = [
    ("HTTP 404", lambda st: Route.error(404), r"introuvable.*404"),
    ("HTTP 500", lambda st: Route.error(500), r"serveur.*500"),
    ("HTML page", lambda st: Route.html(), r"format|injoignable|erreur"),
    ("garbage bytes", lambda st: Route.garbage(), r"format|injoignable|délai|perdu"),
    ("redirect loop", lambda st: Route.redirect(st.url), r"injoignable|erreur|redirect"),
    ("playlist naming a local file", lambda st: Route.pls(["file:///etc/passwd"]),
     r"refusée|aucun flux"),
]

BAD_TITLES = [
    # (which, what the title line must read)
    ("markup", NASTY_TITLES["markup"].decode()),
    ("control", "Ligneun[31mdeux fin tab"),
    # StreamTitle='...'; ends at the first "';": what follows is not the title.
    ("quote", "L'artiste"),
    ("long", None),
    ("cp1252", "Élodie – « Cœur » à 5 €"),
]


@scenario
def bad_peers(ctx):
    """Every bad server of the player's tests, reached through the window: each ends in
    a clear status, nothing of it plays, and the next station picked plays."""
    w = ctx.world
    reunion(ctx)
    victim, good = w.station("azot radio"), w.station("tonus reunion")
    for what, make, expected in BAD_PEERS:
        log(ctx, "bad peer: %s" % what)
        set_route(ctx, victim, make(victim))
        t = play_entry(ctx, victim.index)
        expect_failure(ctx, victim, t, re.compile(expected, re.I))
        expect_silent_of(ctx, victim)
        switch_to(ctx, good)
    # Refused: the port closed.
    log(ctx, "bad peer: connection refused")
    w.take_down(victim)
    t = play_entry(ctx, victim.index)
    expect_failure(ctx, victim, t, re.compile(r"refusée|injoignable", re.I))
    w.bring_back(victim)
    switch_to(ctx, good)


@scenario
def bad_streams(ctx):
    """Streams that go wrong once they play (closed, stalled mid-stream: the player
    reconnects by itself) and titles no station should send (shown as plain text,
    on one line)."""
    w = ctx.world
    reunion(ctx)
    victim, good = w.station("azot radio"), w.station("tonus reunion")
    for what, kw in (("close mid-stream", {"close_after": 4.0}),
                     ("stall mid-stream", {"stall_after": 4.0})):
        log(ctx, "bad stream: %s" % what)
        set_route(ctx, victim, icy_route(victim, **kw))
        t = play_entry(ctx, victim.index)
        ctx.rec.wait_tone(victim.freq, scenarios.TONE_TIMEOUT, since=t)
        memo = wait_status(ctx, RECONNECTING, 20.0, "the reconnection after a %s" % what)
        log(ctx, "  %r" % memo.split("\n")[0])
        # Every new connection goes wrong again after 4 s: the tone must come back.
        back = ctx.rec.wait_tone(victim.freq, 20.0, since=time.monotonic())
        log(ctx, "  heard again %.1f s later" % (back - t))
        switch_to(ctx, good)
    for which, shown in BAD_TITLES:
        log(ctx, "bad title: %s" % which)
        set_route(ctx, victim, Route.icy(victim.freq, title=NASTY_TITLES[which], name=victim.lib))
        t = play_entry(ctx, victim.index)
        ctx.rec.wait_tone(victim.freq, scenarios.TONE_TIMEOUT, since=t)
        if shown is None:
            memo = ctx.app.wait_memo(lambda m: "Très long titre" in m, 8.0, what="the long title")
        else:
            memo = ctx.app.wait_memo(lambda m: shown in m, 8.0, what="the title %r" % shown)
        lines = memo.split("\n")
        check(len(lines) <= 3, "the title must stay on its line, the box shows %r" % memo)
        check(not any(ord(c) < 0x20 for c in memo.replace("\n", "")),
              "control characters reached the box: %r" % memo)
        switch_to(ctx, good)


HANG_FOR = 20.0
HEARD_WITHIN = 3.0


def final_failure(line):
    """A status that names a failure and no try to come: the player gave up."""
    return bool(FAILURE.search(line)) and not re.search(r"essai|dans \d+ s|Connexion", line)


@scenario
def station_hang(ctx):
    """The station's server stops dead (SIGSTOP: its listener's connection stays
    open, nothing flows, new connections are taken and never answered). The user
    steps away with ">>" and back with "<<" while it hangs: the station is tried
    again as a time-out, never given up, and once the server goes on it plays
    within 3 s of the try the status announced."""
    w = ctx.world
    reunion(ctx)
    st = w.station("Ocean 974")          # Icecast, stopped with its server
    away = scenarios.station_after(w, st)  # plain HTTP: not on that server
    switch_to(ctx, st)
    statuses = []
    frozen = time.monotonic()
    os.kill(w.icecast.proc.pid, signal.SIGSTOP)
    try:
        time.sleep(2.0)
        t = time.monotonic()
        ctx.app.click("Button1")
        expect_plays(ctx, away, t, title=False)
        ctx.app.click("Button2")
        while time.monotonic() < frozen + HANG_FOR:
            line = status_line(ctx)
            if not statuses or statuses[-1][2] != line:
                statuses.append((time.monotonic(), round(time.monotonic() - ctx.t0, 1), line))
            check(not final_failure(line), "%s given up while its server hangs: %r"
                  % (st.lib, line))
            time.sleep(0.3)
    finally:
        os.kill(w.icecast.proc.pid, signal.SIGCONT)
    back = time.monotonic()
    log(ctx, "  statuses while it hung: %s" % [s[1:] for s in statuses])
    seen_at, _, line = statuses[-1]
    m = NEXT_TRY.search(line)
    # A try under way is answered as soon as the server goes on; a wait runs its course.
    due = max(back, seen_at + int(m.group(1))) if m else back
    first = ctx.rec.wait_tone(st.freq, due - back + HEARD_WITHIN + 10.0, since=back)
    took = first - due
    log(ctx, "  %s heard %.2f s after the server went on, %.2f s after the try due then"
        % (st.lib, first - back, took))
    ctx.figures["hang_heard_after_try_s"] = round(took, 2)
    check(took <= HEARD_WITHIN, "%s heard %.2f s after its try was due (limit %.0f s)"
          % (st.lib, took, HEARD_WITHIN))
    ctx.app.wait_memo(lambda m: st.title in m, 8.0, what="the title of %s" % st.lib)


# -- long outages, late servers, sleep and the network coming back ------------------

# The longest delay between two tries of a station that waits for its server.
RETRY_DELAY = 30.0
# From the try that finds the server back to its first sound: the connection,
# the first second of audio and the output's queue.
OPEN_SLACK = 3.0
WAKE_WITHIN = 2.0
# A try that began while the network was away hangs until the engine's network
# time-out (a connection whose first packets were dropped), then waits its delay.
NETWORK_TIMEOUT = 10.0
NEXT_TRY = re.compile(r"dans (\d+) s")
# A station that waits is never given up on: no such word while it waits.
GIVEN_UP = re.compile(r"abandon", re.IGNORECASE)


def watch_waiting(ctx, st, seconds, statuses):
    """For `seconds`, the status read every second or so: once the player has noticed
    (and the sound it had buffered has played out), never "Lecture", never a give-up,
    and nothing heard. `st` names what waits, for the messages."""
    end = time.monotonic() + seconds
    line = ctx.app.wait_memo(lambda m: "Lecture" not in m.split("\n")[0], 25.0,
                             what="a status telling that %s no longer plays" % st)
    statuses.append((round(time.monotonic() - ctx.t0, 1), line.split("\n")[0]))
    ctx.rec.wait_silence(15.0)
    while time.monotonic() < end:
        line = status_line(ctx)
        if statuses[-1][1] != line:
            statuses.append((round(time.monotonic() - ctx.t0, 1), line))
        check("Lecture" not in line, "the status reads %r while no sound flows" % line)
        check(not GIVEN_UP.search(line), "the player gave up on %s: %r" % (st, line))
        playing = now_playing(ctx, 0.5)
        if playing is not None:
            # When the engine's network time-out ends a stalled stream it plays
            # the few tens of milliseconds it still held (the waiting station's
            # own tone, with its onset and cut-off): read over half a second,
            # such a blip can name any station. One that plays holds its tone
            # into the next read.
            again = now_playing(ctx, 0.5)
            check(again is not playing, "%s heard while %s waits" % (playing.lib, st))
        time.sleep(max(0.0, min(0.5, end - time.monotonic())))


def expect_waiting_status(ctx, statuses):
    """Once the first delay is over, a status that tells why and that a try will come."""
    waiting = [line for _, line in statuses if FAILURE.search(line) and re.search(r"essai", line)]
    log(ctx, "  statuses while away: %s" % statuses[-8:])
    check(waiting, "no status named the cause and the next try: %s" % statuses)


def outage(ctx, st):
    """The station's server goes away for 90 s, longer than the player ever gave up
    after, then comes back: the station plays again by itself within one retry delay."""
    switch_to(ctx, st)
    ctx.world.take_down(st)
    statuses = []
    watch_waiting(ctx, st.lib, 90.0, statuses)
    expect_waiting_status(ctx, statuses)
    ctx.world.bring_back(st)
    back = time.monotonic()
    first = ctx.rec.wait_tone(st.freq, RETRY_DELAY + OPEN_SLACK + 10.0, since=back)
    took = first - back
    log(ctx, "  %s heard again %.1f s after its server returned" % (st.lib, took))
    ctx.figures["outage_back_%s_s" % st.kind] = round(took, 1)
    check(took <= RETRY_DELAY + OPEN_SLACK, "%s came back %.1f s after its server (limit %.0f s)"
          % (st.lib, took, RETRY_DELAY + OPEN_SLACK))
    ctx.app.wait_memo(lambda m: st.title in m and "Lecture" not in m.split("\n")[0]
                      and not RECONNECTING.search(m), 8.0,
                      what="the status of %s playing again" % st.lib)


@scenario
def outage_icy(ctx):
    """A Shoutcast-style server refuses connections for 90 s (down), then serves again."""
    reunion(ctx)
    outage(ctx, ctx.world.station("azot radio"))


@scenario
def outage_mount(ctx):
    """An Icecast mount whose source is gone for 90 s (404 meanwhile), then back."""
    reunion(ctx)
    outage(ctx, ctx.world.station("Run City"))


@scenario
def network_long(ctx):
    """The network goes away for 90 s (loopback down: every route of the namespace
    gone, as when the Wi-Fi drops) and comes back, with no desktop service to say so:
    the station plays again by itself at its next try."""
    reunion(ctx)
    st = ctx.world.station("velly 974")
    switch_to(ctx, st)
    statuses = []
    loopback(False)
    try:
        watch_waiting(ctx, st.lib, 90.0, statuses)
    finally:
        loopback(True)
    back = time.monotonic()
    expect_waiting_status(ctx, statuses)
    first = ctx.rec.wait_tone(st.freq, NETWORK_TIMEOUT + RETRY_DELAY + OPEN_SLACK + 10.0,
                              since=back)
    took = first - back
    log(ctx, "  heard again %.1f s after the network returned" % took)
    ctx.figures["network_long_back_s"] = round(took, 1)
    # The hung try ends late on a loaded machine as well: twice the slack.
    limit = NETWORK_TIMEOUT + RETRY_DELAY + 2 * OPEN_SLACK
    check(took <= limit, "back %.1f s after the network (limit %.0f s)" % (took, limit))
    ctx.app.wait_memo(lambda m: st.title in m, 8.0, what="the title after the network returned")


def every_server_down(w):
    for st in w.stations:
        if st.kind in ("icy", "http"):
            w.servers[st.port].pause()
        elif st.kind == "mmsh":
            w.mmsh[st.port].stop()
    # The whole server, not one mount: refused, as a server not yet started.
    w.icecast.stop()


def every_server_up(w):
    jobs = [threading.Thread(target=w.icecast.start)]
    jobs += [threading.Thread(target=m.start) for m in w.mmsh.values()]
    for s in w.servers.values():
        s.resume()
    for j in jobs:
        j.start()
    for j in jobs:
        j.join(60)


@scenario
def late_server(ctx):
    """The program starts while no station's server is up yet (a login before the
    network): the station drawn at start-up waits, saying why, and plays once its
    server is up, without a click."""
    statuses = []
    time.sleep(3.0)  # the first tries fail
    watch_waiting(ctx, "the station drawn", 20.0, statuses)
    expect_waiting_status(ctx, statuses)
    every_server_up(ctx.world)
    back = time.monotonic()
    playing = scenarios.wait_any_station(ctx, RETRY_DELAY + OPEN_SLACK + 15.0)
    first = ctx.rec.first_tone(playing.freq, back) or time.monotonic()
    took = first - back
    log(ctx, "  %s heard %.1f s after the servers came up" % (playing.lib, took))
    ctx.figures["late_server_s"] = round(took, 1)
    check(took <= RETRY_DELAY + OPEN_SLACK, "%s played %.1f s after its server came up "
          "(limit %.0f s)" % (playing.lib, took, RETRY_DELAY + OPEN_SLACK))
    ctx.app.wait_memo(lambda m: playing.title in m, 8.0, what="the title of %s" % playing.lib)


late_server.before_start = every_server_down


@scenario
def sleep(ctx):
    """The machine sleeps: the program frozen for 40 s (SIGSTOP) while its station's
    server goes on, then continued (SIGCONT) and, at once, logind's
    PrepareForSleep(false): the station's sound of now within 2 s.

    The server queues the whole 40 s for the frozen listener (as Icecast's queue
    does, up to its size), so the old connection still flows on waking, with sound
    40 s old; the programme of now, on a new connection, is another tone. Unlike a
    real sleep, SIGSTOP lets the monotonic clock run on, so the player's own stall
    check is long due on waking too and reopens within about a second by itself:
    this scenario holds the whole wake-up path to its 2 s, the watch's own part is
    tests/mpris/tst_systemwatch.cpp's."""
    w, app = ctx.world, ctx.app
    reunion(ctx)
    st = w.station("azot radio")
    set_route(ctx, st, icy_route(st, queue=2 * 1024 * 1024))
    switch_to(ctx, st)
    fresh = st.freq + 20  # between two stations' tones
    ctx.services.prepare_for_sleep(True)
    ctx.probe.pause()  # a frozen window answers no ping, on purpose
    os.kill(app.proc.pid, signal.SIGSTOP)
    try:
        set_route(ctx, st, Route.icy(fresh, title=st.title_bytes, name=st.lib))
        time.sleep(40.0)
    finally:
        os.kill(app.proc.pid, signal.SIGCONT)
    woke = time.monotonic()
    ctx.services.prepare_for_sleep(False)
    ctx.probe.start()
    # The station's sound of now, not the one queued while asleep.
    heard_again(ctx, st, woke, WAKE_WITHIN + 20.0, "wake_s", "waking", WAKE_WITHIN, freq=fresh)
    switch_to(ctx, w.station("tonus reunion"))


sleep.stand_ins = {"logind": True}


@scenario
def network_back(ctx):
    """The network goes away for 90 s and NetworkManager says so (State disconnected);
    it comes back and NetworkManager says connected: the station plays within 2 s, not
    at its next try up to 30 s later."""
    reunion(ctx)
    st = ctx.world.station("velly 974")
    switch_to(ctx, st)
    statuses = []
    loopback(False)
    ctx.services.network(NM_DISCONNECTED)
    try:
        watch_waiting(ctx, st.lib, 75.0, statuses)
        # Back right after a try, so that the next one is a whole delay away and
        # only the news of the network can bring the sound back within 2 s: at a
        # new status that puts the next try 20 s or more away.
        seen = [status_line(ctx)]

        def next_try_far():
            line = status_line(ctx)
            fresh, seen[0] = line != seen[0], line
            m = NEXT_TRY.search(line)
            return fresh and m is not None and int(m.group(1)) >= 20

        proc_mod.wait_until(next_try_far, RETRY_DELAY + 10.0, interval=0.1,
                            what="a status putting the next try 20 s away or more")
        log(ctx, "  the network returns as the status reads %r" % seen[0])
    finally:
        loopback(True)
    back = time.monotonic()
    ctx.services.network(NM_CONNECTED_GLOBAL)
    expect_waiting_status(ctx, statuses)
    heard_again(ctx, st, back, RETRY_DELAY + OPEN_SLACK + 10.0, "network_back_s",
                "NetworkManager said connected", WAKE_WITHIN)


network_back.stand_ins = {"logind": True, "network_state": NM_CONNECTED_GLOBAL}


# -- shutdown ----------------------------------------------------------------------

def close_now(ctx, what):
    if getattr(ctx, "probe", None) is not None:
        ctx.probe.closing_at = time.monotonic()
    rc, took = ctx.app.close(timeout=10.0)
    ctx.closed = True
    log(ctx, "  closed %s: exit status %s after %.2f s" % (what, rc, took))
    ctx.figures["close_%s_s" % what.replace(" ", "_")] = round(took, 2)
    check(rc == 0, "closing %s: exit status %s (the program's output: %s)"
          % (what, rc, ctx.app.log_text()[-1500:]))
    check(took <= CLOSE_WITHIN, "closing %s took %.2f s" % (what, took))


@scenario
def close_hung(ctx):
    """Closing the window while the station's server has taken the connection and
    says nothing: the process ends, status 0, within 2 s."""
    w = ctx.world
    reunion(ctx)
    st = w.station("azot radio")
    w.servers[st.port].pause()
    hung = SilentPort(st.port)
    try:
        play_entry(ctx, st.index)
        wait_status(ctx, re.compile(r"Connexion", re.I), 5.0, "the connection to the hung server")
        time.sleep(2.0)
        close_now(ctx, "while a server hangs")
    finally:
        hung.close()


@scenario
def close_busy(ctx):
    """Closing the window in the middle of a burst of station changes, while the status
    handler runs the event loop from inside itself over and over."""
    reunion(ctx)
    # '>>' ten times a second, and the close request in the middle of it.
    x, y = desktop.center("Button1")
    clicker = subprocess.Popen(["xdotool", "mousemove", "--window", ctx.app.wid, str(x), str(y),
                                "click", "--repeat", "40", "--delay", "100", "1"],
                               env=ctx.app.env)
    try:
        time.sleep(2.0)
        close_now(ctx, "during station changes")
    finally:
        clicker.wait(10)


def engine_refuses(env):
    env["LD_PRELOAD"] = os.environ.get("TAVILOR_ENGINEFAULT") or os.path.join(
        world.find_build_dir(), "tests", "reliability", "libenginefault.so")
    # The interposer is not instrumented; the sanitizers' runtime need not come first.
    if "ASAN_OPTIONS" in env:
        env["ASAN_OPTIONS"] += ":verify_asan_link_order=0"


@scenario
def close_error_report(ctx):
    """The sound engine cannot start: the error report comes up at start-up, before the
    window. The user closes the report, then the window: the report goes at once and
    the process ends, status 0, within 2 s of the window's close."""
    app = ctx.app
    report = app.wid
    texts = [node.name for role, _, node in app.widgets() if node.name]
    log(ctx, "  the report reads %r" % [t for t in texts if "pas pu" in t])
    # In French throughout: the engine's own English wording never reaches the user.
    check("Le lecteur audio n'a pas pu démarrer (sortie du son impossible à lancer)." in texts,
          "the error report should say the engine could not start, shows %r" % texts)
    t = time.monotonic()
    app._send_delete()

    def main_window():
        r = app.xdo("search", "--onlyvisible", "--pid", str(app.proc.pid), "--name", "^Tavilor$",
                    check=False)
        ids = [i for i in r.stdout.split() if i != report]
        return ids[0] if ids else None

    from peers import proc as peers_proc
    app.wid = peers_proc.wait_until(main_window, 5.0, interval=0.05, what="the window, after the report")
    took = time.monotonic() - t
    log(ctx, "  the window shows %.2f s after the report was closed" % took)
    check(took <= CLOSE_WITHIN, "the report took %.2f s to close" % took)
    time.sleep(1.0)
    close_now(ctx, "after an error report")


close_error_report.prepare = engine_refuses
close_error_report.no_sound = True


# -- the soak ----------------------------------------------------------------------


# The control's options: the mpv command line that set up the program's former
# engine (libmpv) as the program did, kept as the soak has always run it, so
# that its figures compare with those of earlier soaks. Nothing of the user's
# setup, sound only, the same network time-out and output buffer.
CONTROL_OPTIONS = (
    ("config", "no"), ("load-scripts", "no"), ("osc", "no"), ("load-stats-overlay", "no"),
    ("load-auto-profiles", "no"), ("metadata-codepage", "utf-8"), ("ytdl", "no"),
    ("vid", "no"), ("vo", "null"), ("audio-display", "no"), ("terminal", "no"),
    ("input-default-bindings", "no"), ("input-builtin-bindings", "no"),
    ("input-vo-keyboard", "no"), ("idle", "yes"), ("load-unsafe-playlists", "no"),
    ("demuxer-max-back-bytes", "256KiB"), ("demuxer-seekable-cache", "yes"),
    ("network-timeout", "10"), ("demuxer-termination-timeout", "0"),
    ("ao", "pulse,pipewire,alsa"), ("pulse-buffer", "250"), ("volume-max", "100"),
    ("sub-auto", "no"), ("audio-file-auto", "no"), ("cover-art-auto", "no"),
    ("autoload-files", "no"), ("save-position-on-quit", "no"), ("resume-playback", "no"),
)


def engine_options():
    """The control's options as mpv's command line takes them."""
    return ["--%s=%s" % option for option in CONTROL_OPTIONS]


class Control(proc_mod.Service):
    """The mpv command-line player on a station of the world, on a PulseAudio server and
    sink of its own (recorded as the program's is), with the options above: another
    player doing the same work, to tell the program's own growth from a machine that
    gets busier."""

    def __init__(self, w, st, log_dir):
        self.world, self.st, self.log_dir = w, st, log_dir
        self.pulse = self.rec = self.proc = None
        self.log = None

    def start(self):
        self.pulse = PulseServer().start()
        self.rec = self.pulse.recorder().start()
        env = self.pulse.env(self.world.client_env())
        args = ["mpv", "--no-video", *engine_options(), "--audio-client-name=soak-control",
                "--volume=50", self.st.url]
        self.log = open(os.path.join(self.log_dir, "control.log"), "wb")
        self.proc = proc_mod.spawn(args, env=env, stdout=self.log, stderr=subprocess.STDOUT)
        return self

    def stop(self):
        proc_mod.stop(self.proc)
        if self.rec:
            self.rec.stop()
        if self.pulse:
            self.pulse.stop()
        if self.log:
            self.log.close()
        self.proc = self.rec = self.pulse = self.log = None


def forget_sound(rec, keep_s=120.0):
    """Drops all but the last keep_s seconds a recorder holds: two hours of it would
    be hundreds of megabytes in the test's own memory."""
    with rec.lock:
        drop = len(rec.samples) - int(keep_s * rec.rate)
        if drop > 0:
            del rec.samples[:drop]
            rec.t0 += drop / rec.rate


@scenario
def soak(ctx):
    """Station changes at 5 a second through real clicks, then playback with the title
    changing every 10 s (--title-every) for --minutes, beside a control: plain mpv with
    the options of CONTROL_OPTIONS on a station of the same kind (ICY), on a sound server
    of its own, its title changing as often. Every --report-every minutes, one line per
    thread of each (CPU seconds, context switches) and each one's RSS and private
    memory; at the end a table per 10 minutes with the program's CPU as a ratio to the
    control's (soakstats.py prints it again from the log). No crash, and both stations
    still play, with the latest title, at the end. The figures are for the issue notes,
    not pass marks: a leak is the sanitized run's to catch."""
    w, app, args = ctx.world, ctx.app, ctx.args
    pid = app.proc.pid
    scenarios.show_island(ctx, "Madagascar")
    log(ctx, "soak: %d changes, then %.1f min of playback; RSS %d kB" %
        (args.changes, args.minutes, rss_kib(pid)))
    x, y = desktop.center("Button1")
    t = time.monotonic()
    # One xdotool for all the clicks, so that they come at a steady 5 a second.
    subprocess.run(["xdotool", "mousemove", "--window", app.wid, str(x), str(y),
                    "click", "--repeat", str(args.changes), "--delay", "200", "1"],
                   env=app.env, check=True, timeout=args.changes * 0.2 + 120)
    log(ctx, "  %d changes in %.1f s; RSS %d kB" % (args.changes, time.monotonic() - t,
                                                   rss_kib(pid)))
    check(app.proc.poll() is None, "the program died during the station changes")

    # Playback: an ICY station whose title the test changes every 10 s.
    scenarios.show_island(ctx, "La Réunion")
    st, cst = w.station("tonus reunion"), w.station("velly 974")
    switch_to(ctx, st)
    # A ping a second from here on: enough to tell a frozen window, without waking
    # the program a hundred times a second more than the control.
    ctx.probe.pace(1000)
    with Control(w, cst, w.dir) as control:
        control.rec.wait_tone(cst.freq, scenarios.TONE_TIMEOUT)
        log(ctx, "  control: mpv (pid %d) plays %s on its own sink; %s"
            % (control.proc.pid, cst.lib, " ".join(engine_options())))
        # Each in its station's own encoding.
        servers = [(w.servers[st.port], "Titre n°%d – « Séga » %s", st.encoding),
                   (w.servers[cst.port], "Contrôle n°%d – « Séga » %s", cst.encoding)]
        seconds = args.minutes * 60.0
        every = args.report_every * 60.0
        begin = time.monotonic()
        next_title, next_report, n = begin, begin, 0
        procs = (("tavilor", pid), ("control", control.proc.pid))
        lines = []
        while True:
            now = time.monotonic()
            if now >= next_title:
                n += 1
                for server, text, encoding in servers:
                    server.set_title("/", (text % (n, "é" * (n % 7))).encode(encoding))
                next_title += args.title_every
            if now >= next_report - 0.5:
                for label, p in procs:
                    for line in soakstats.sample_lines((now - begin) / 60.0, label, p):
                        lines.append(line)
                        print(line, flush=True)
                log(ctx, "  minute %.0f sampled" % ((now - begin) / 60.0))
                forget_sound(ctx.rec)
                forget_sound(control.rec)
                next_report = min(next_report + every, begin + seconds)
                if now - begin >= seconds - 0.5:
                    break
            check(app.proc.poll() is None, "the program died during playback")
            check(control.proc.poll() is None, "the control died: %s" % open(
                os.path.join(w.dir, "control.log"), errors="replace").read()[-1500:])
            time.sleep(max(0.05, min(1.0, next_title - time.monotonic(),
                                     next_report - 0.5 - time.monotonic())))
        check(now_playing(ctx) is st, "the station should still play at the end")
        f = control.rec.frequency(0.6)
        check(f is not None and abs(f - cst.freq) < 8, "the control should still play, hears %s" % f)
    app.wait_memo(lambda m: ("Titre n°%d " % n) in m, 12.0, what="the latest title")
    ctx.figures.update(titles=n)
    r = args.report_every
    log(ctx, "soak table (tests/reliability/soakstats.py LOG --every %g --skip %g prints it "
        "again):" % (2 * r, r))
    print(soakstats.table(soakstats.parse(lines), every=2 * r, skip=r, memory_after=4 * r),
          flush=True)
    if os.environ.get("TAVILOR_SANITIZED") == "1":
        # ASan's quarantine and shadow memory make RSS say nothing about leaks;
        # the leak check at exit does.
        log(ctx, "  sanitized build: memory and CPU figures for information only")


# -- running -----------------------------------------------------------------------

def sanitizer_reports(pid, tag):
    out = []
    for var in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
        m = re.search(r"log_path=([^:]+)", os.environ.get(var, ""))
        if m:
            out += glob.glob("%s-%s.%d" % (m.group(1), tag, pid))
    return out


def tagged_sanitizer_env(env, tag):
    """Reports of this scenario's program in files of their own (PIDs repeat across
    the namespaces of tests that run side by side)."""
    for var in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
        if "log_path=" in env.get(var, ""):
            env[var] = re.sub(r"log_path=([^:]+)", r"log_path=\1-" + tag, env[var])


def run(name, args):
    fn = SCENARIOS[name]
    world.reexec_in_namespace()
    world.install_sigterm_exit()
    t0 = time.monotonic()
    status = 0
    stand_ins = getattr(fn, "stand_ins", None)
    with world.World(system_bus=stand_ins is not None) as w, \
            contextlib.ExitStack() as extra:
        print("world up in %.1f s" % w.started_in, flush=True)
        services = None
        if stand_ins is not None:
            # Up before the program, as a desktop's services are.
            services = extra.enter_context(StandIns(w.system_bus.address, **stand_ins))
        if hasattr(fn, "before_start"):
            fn.before_start(w)
        with w.pulse.recorder() as rec:
            app = desktop.App(w)
            tagged_sanitizer_env(app.env, name)
            if hasattr(fn, "prepare"):
                fn.prepare(app.env)
            with app:
                ctx = Ctx(w, app, rec, args)
                ctx.t0 = t0
                ctx.services = services
                log(ctx, "window %s up %.2f s after launch" % (app.wid,
                                                             time.monotonic() - app.started))
                probe = ctx.probe = Probe(app).start()
                try:
                    # Start-up plays a station by itself; the faults begin from there.
                    if not getattr(fn, "no_sound", False) and not hasattr(fn, "before_start"):
                        scenarios.wait_any_station(ctx)
                    fn(ctx)
                    summary = probe.stop()
                    log(ctx, "GUI thread: %s; stalls over 50 ms: %s" % (summary, probe.stalls(t0)))
                    check(summary is not None and summary["answered"] > 0,
                          "the window answered no ping")
                    worst = probe.worst(summary)
                    ctx.figures["worst_gui_stall_ms"] = worst
                    if worst > SLOW_ANSWER_MS:
                        log(ctx, "GUI thread: worst answer %.0f ms (over %.0f ms)"
                            % (worst, SLOW_ANSWER_MS))
                    # Slow answers are figures; a window that stops answering is
                    # frozen, and that fails.
                    check(worst <= FROZEN_MS, "the GUI thread froze for %.0f ms" % worst)
                    if not ctx.closed:
                        check(summary["unanswered"] == 0, "%d pings were never answered"
                              % summary["unanswered"])
                        close_now(ctx, "at the end")
                except (Check, PeerError) as e:
                    summary = probe.stop()
                    if summary is not None:
                        ctx.figures["worst_gui_stall_ms"] = probe.worst(summary)
                    scenarios.print_failure(app, e)
                    status = 1
                reports = sanitizer_reports(app.proc.pid, name)
                for r in reports:
                    with open(r, errors="replace") as f:
                        print("sanitizer report %s:\n%s" % (r, f.read()[:20000]), flush=True)
                    status = 1
                print("figures: %s" % ctx.figures, flush=True)
    if status == 0:
        print("PASS %s in %.1f s" % (name, time.monotonic() - t0), flush=True)
    return status


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    p.add_argument("name", help="scenario, or --list")
    p.add_argument("--changes", type=int, default=200, help="soak: station changes (5 a second)")
    p.add_argument("--minutes", type=float, default=2.0, help="soak: minutes of playback")
    p.add_argument("--title-every", type=float, default=10.0,
                   help="soak: seconds between title changes")
    p.add_argument("--report-every", type=float, default=5.0,
                   help="soak: minutes between samples of every thread (the table's windows "
                   "are twice as long)")
    if len(sys.argv) == 2 and sys.argv[1] == "--list":
        print("\n".join(SCENARIOS))
        return 0
    args = p.parse_args()
    if args.name not in SCENARIOS:
        p.error("scenarios: " + " ".join(SCENARIOS))
    return run(args.name, args)


if __name__ == "__main__":
    sys.exit(main())
