#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The real program steered from the desktop, in the station world.

    world_mpris.py playerctl   the media controls, heard at the sink
    world_mpris.py nobus       no session bus at all: the program still plays

The unmodified `tavilor` runs in the world (every station served offline,
each with its own tone and title) with its PulseAudio sink recorded. The
first scenario drives it with the real `playerctl` (and `dbus-send` where
playerctl would refuse, or for Quit) over the world's session bus, one rule
of the MPRIS contract after another (RULES), and judges by the tone heard, by
what playerctl reads, by what `dbus-monitor` hears announced and by the
volume bar as the accessibility tree shows it. The second starts it with the
bus address pointing at nothing, as on a bare machine. Every wait is bounded.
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
from scenarios import Check, check, expect_keeps_playing, expect_plays, log  # noqa: E402

from peers import PeerError, proc  # noqa: E402
from peers.pulse import dbfs  # noqa: E402


def playerctl(ctx, *args):
    r = subprocess.run(["playerctl", "-p", "tavilor", *args], env=ctx.app.env,
                       capture_output=True, text=True, timeout=15)
    return r.stdout.strip() if r.returncode == 0 else None


def dbus_send(ctx, *args):
    """dbus-send to the player object; its reply's text, or None when it failed."""
    r = subprocess.run(["dbus-send", "--session", "--print-reply",
                        "--dest=org.mpris.MediaPlayer2.tavilor", "/org/mpris/MediaPlayer2", *args],
                       env=ctx.app.env, capture_output=True, text=True, timeout=15)
    return r.stdout if r.returncode == 0 else None


def player_property(ctx, name):
    """A property of the player interface as dbus-send prints it: "boolean true"."""
    out = dbus_send(ctx, "org.freedesktop.DBus.Properties.Get",
                    "string:org.mpris.MediaPlayer2.Player", "string:" + name)
    check(out is not None, "reading %s failed" % name)
    return " ".join(out.strip().splitlines()[-1].split()[1:])


def player_property_set(ctx, name, value):
    """Sets a property of the player interface: value as dbus-send writes it."""
    return dbus_send(ctx, "org.freedesktop.DBus.Properties.Set",
                     "string:org.mpris.MediaPlayer2.Player", "string:" + name,
                     "variant:" + value)


def can_step(ctx):
    return player_property(ctx, "CanGoNext"), player_property(ctx, "CanGoPrevious")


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


class Monitor:
    """The player's PropertiesChanged as a second client of the bus hears them."""

    def __init__(self, ctx, name):
        self.path = os.path.join(ctx.world.dir, "monitor-%s.log" % name)
        self.out = open(self.path, "w")
        self.proc = subprocess.Popen(
            ["dbus-monitor", "--session",
             "type='signal',path='/org/mpris/MediaPlayer2',member='PropertiesChanged'"],
            env=ctx.app.env, stdout=self.out, stderr=subprocess.DEVNULL)
        # It hears once it has given up its own name to become a monitor.
        proc.wait_until(lambda: "member=NameLost" in self.text(), 5.0, interval=0.05,
                        what="dbus-monitor listening")

    def text(self):
        with open(self.path) as f:
            return f.read()

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(5.0)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(5.0)
        self.out.close()
        return self.text()


def position(ctx):
    """playerctl's position in seconds, with the monotonic times of its call and answer."""
    asked = time.monotonic()
    out = playerctl(ctx, "position")
    answered = time.monotonic()
    check(out is not None, "playerctl position failed")
    return float(out), asked, answered


def startup_station(ctx):
    return scenarios.wait_any_station(ctx)


def step(ctx, st, by):
    """The station of st's island that ">>" (by=1) or "<<" (by=-1) plays."""
    stations = ctx.world.island(st.island)
    return stations[(st.index + by) % len(stations)]


def describes(ctx, st, title=True):
    """playerctl reads the station: title, label, island, address."""
    if title:
        wait_playerctl(ctx, ["metadata", "title"], st.title, scenarios.TITLE_TIMEOUT)
    for key, want in (("artist", st.lib), ("album", st.island), ("xesam:url", st.url)):
        got = playerctl(ctx, "metadata", key)
        check(got == want, "metadata %s: %r, expected %r" % (key, got, want))


def silent_for(ctx, seconds):
    level = dbfs(ctx.rec.record(seconds))
    check(level < -60.0, "nothing should play, heard %.1f dBFS" % level)


PAUSED_TEXT = "En pause — Play pour reprendre"
# Below -60 dBFS, as silent_for judges.
QUIET_SAMPLE = int(32768 * 10 ** (-60.0 / 20))


def silenced(ctx, since, command):
    """Runs a command that pauses; returns how long after `since` the sink fell silent
    (its last loud sample), once a second of silence follows it. The recording's clock
    is known to a few tens of milliseconds: a pause heard at once reads about 0."""
    check(command() is not None, "pausing failed")
    end = time.monotonic() + 1.5
    proc.wait_until(lambda: ctx.rec.now() >= end, 5.0, interval=0.02, what="the recording")
    played = dbfs(ctx.rec.window(since - 0.3, since))
    check(played > -55.0, "nothing played before the pause: %.1f dBFS" % played)
    samples = ctx.rec.window(since - 1.0, end)
    loud = [i for i in range(len(samples)) if abs(samples[i]) > QUIET_SAMPLE]
    onset = (loud[-1] + 1) / ctx.rec.rate - 1.0 if loud else -1.0
    check(onset < end - since - 1.0, "still heard %.2f s after the pause" % onset)
    wait_playerctl(ctx, ["status"], "Paused")
    ctx.app.wait_memo(lambda m: m.split("\n")[0] == PAUSED_TEXT, 5.0, what="the paused text")
    return onset


def set_title(ctx, st, title):
    raw = title.encode(st.encoding)
    if st.kind == "icecast":
        ctx.world.icecast.set_title(st.path, raw)
    else:
        ctx.world.servers[st.port].set_title(st.path or "/", raw)


# -- the rules, in turn: each starts with `st` playing and returns what plays after it --

def steps_while_playing(ctx, st):
    """Next and Previous are the window's ">>" and "<<": same station, same wrap; each
    station's Position starts at 0."""
    for by, command in ((1, "next"), (-1, "previous")):
        want = step(ctx, st, by)
        t = time.monotonic()
        check(playerctl(ctx, command) is not None, "playerctl %s failed" % command)
        expect_plays(ctx, want, t)
        describes(ctx, want)
        played, _, answered = position(ctx)
        check(played <= answered - t, "%s's position %.3f s, more than the %.3f s since %s"
              % (want.lib, played, answered - t, command))
        st = want
    return st


def position_counts(ctx, st):
    """Position progresses at rate 1.0 while the station plays."""
    monitor = Monitor(ctx, "position")
    first, asked1, answered1 = position(ctx)
    time.sleep(2.0)
    second, asked2, answered2 = position(ctx)
    ran = second - first
    log(ctx, "position %.3f s then %.3f s" % (first, second))
    # A station that stalled meanwhile (a loaded machine) rightly held it for
    # as long as it did not play: then only the upper bound holds.
    steady = "PlaybackStatus" not in monitor.stop()
    low = asked2 - answered1 - 0.001 if steady else 0.0
    check(low <= ran <= answered2 - asked1 + 0.001,
          "position went on %.3f s in %.3f to %.3f s" % (ran, low, answered2 - asked1))
    check(player_property(ctx, "Rate") == "double 1", "Rate: %s" % player_property(ctx, "Rate"))
    return st


def play_while_playing(ctx, st):
    """Play while a station plays changes nothing: no reopen, no change of status."""
    monitor = Monitor(ctx, "play")
    check(playerctl(ctx, "play") is not None, "playerctl play failed")
    expect_keeps_playing(ctx, st, 3.0)
    check(playerctl(ctx, "status") == "Playing", "the status left Playing")
    heard = monitor.stop()
    check("PlaybackStatus" not in heard, "Play while playing changed the status:\n" + heard)
    return st


def volume_is_the_bar(ctx, st):
    """The volume moves the window's bar, and the bar the sound."""
    before = dbfs(ctx.rec.record(1.0))
    check(playerctl(ctx, "volume", "0.2") is not None, "playerctl volume failed")
    proc.wait_until(lambda: ctx.app.volume() == 20, 5.0, interval=0.1, what="the bar at 20")
    time.sleep(0.5)
    after = dbfs(ctx.rec.record(1.0))
    log(ctx, "level %.1f dBFS at 50, %.1f dBFS at 20" % (before, after))
    check(after < before - 6.0, "volume 0.2 should be clearly softer: %.1f -> %.1f dBFS"
          % (before, after))
    wait_playerctl(ctx, ["volume"], "0.200000")
    return st


def steps_while_stopped(ctx, st):
    """After Stop, Next and Previous choose a station without playing it: silence, the
    chosen station's track id and address, Position 0; Play then plays that station."""
    check(playerctl(ctx, "stop") is not None, "playerctl stop failed")
    ctx.rec.wait_silence(10.0)
    wait_playerctl(ctx, ["status"], "Stopped")
    held = position(ctx)[0]
    time.sleep(0.5)
    check(position(ctx)[0] == held, "Position should hold while stopped")
    chosen = st
    for command, by in (("next", 1), ("next", 1), ("previous", -1)):
        track = playerctl(ctx, "metadata", "mpris:trackid")
        chosen = step(ctx, chosen, by)
        check(playerctl(ctx, command) is not None, "playerctl %s failed" % command)
        wait_playerctl(ctx, ["metadata", "xesam:url"], chosen.url, 5.0)
        describes(ctx, chosen, title=False)
        check(playerctl(ctx, "metadata", "mpris:trackid") != track,
              "the track id should change with %s" % command)
        check(position(ctx)[0] == 0.0, "Position of a station not yet played should be 0")
        silent_for(ctx, 1.5)
        check(playerctl(ctx, "status") == "Stopped", "%s while stopped should not play"
              % command)
    log(ctx, "chosen while stopped: %s" % chosen.lib)
    t = time.monotonic()
    check(playerctl(ctx, "play") is not None, "playerctl play failed")
    expect_plays(ctx, chosen, t)
    wait_playerctl(ctx, ["status"], "Playing")
    describes(ctx, chosen)
    return chosen


def stop_and_play(ctx, st):
    """The media keys: stop silences, play brings the same station back."""
    check(playerctl(ctx, "stop") is not None, "playerctl stop failed")
    ctx.rec.wait_silence(10.0)
    wait_playerctl(ctx, ["status"], "Stopped")
    t = time.monotonic()
    check(playerctl(ctx, "play") is not None, "playerctl play failed")
    expect_plays(ctx, st, t, title=False)
    wait_playerctl(ctx, ["status"], "Playing")
    return st


def pause_keeps_the_radio(ctx, st):
    """Pause silences within 100 ms and holds Position; Play after 20 s plays on where it
    paused: a title the station sent 6 s into the pause comes 6 s into the resume."""
    check(st.kind in ("icy", "icecast"), "%s sends no titles of its own" % st.lib)
    before, after = st.lib + " – avant la pause", st.lib + " – pendant la pause"
    set_title(ctx, st, before)
    wait_playerctl(ctx, ["metadata", "title"], before, scenarios.TITLE_TIMEOUT)
    t = time.monotonic()
    quiet = silenced(ctx, t, lambda: playerctl(ctx, "pause"))
    log(ctx, "silent %.3f s after playerctl pause was run" % quiet)
    check(quiet <= 0.1, "heard %.3f s after Pause" % quiet)
    held = position(ctx)[0]
    time.sleep(max(0.0, t + 6.0 - time.monotonic()))
    set_title(ctx, st, after)
    time.sleep(max(0.0, t + 20.0 - time.monotonic()))
    check(position(ctx)[0] == held, "Position should hold while paused")
    silent_for(ctx, 0.5)

    resumed = time.monotonic()
    check(playerctl(ctx, "play-pause") is not None, "playerctl play-pause failed")
    heard = ctx.rec.wait_tone(st.freq, scenarios.TONE_TIMEOUT, since=resumed)
    log(ctx, "%s heard %.3f s after playerctl play-pause" % (st.lib, heard - resumed))
    wait_playerctl(ctx, ["status"], "Playing")
    # Live, the new title would come with the first metadata, within a second.
    while time.monotonic() < resumed + 3.5:
        shown = playerctl(ctx, "metadata", "title")
        check(shown == before, "%.1f s after Play the title is %r: not where it paused"
              % (time.monotonic() - resumed, shown))
        time.sleep(0.2)
    wait_playerctl(ctx, ["metadata", "title"], after, 12.0)
    log(ctx, "the title sent during the pause shown %.1f s after Play"
        % (time.monotonic() - resumed))
    played = position(ctx)[0]
    check(held < played <= held + time.monotonic() - resumed + 0.1,
          "Position %.3f s after a resume from %.3f s" % (played, held))
    set_title(ctx, st, st.title)
    return st


def pause_keys(ctx, st):
    """Rate 0.0 pauses; play-pause twice in a row plays again; Next while paused moves
    without playing; Play then plays the chosen station."""
    for command in (lambda: player_property_set(ctx, "Rate", "double:0.0"),
                    lambda: playerctl(ctx, "play-pause")):
        t = time.monotonic()
        quiet = silenced(ctx, t, command)
        check(quiet <= 0.1, "heard %.3f s after pausing" % quiet)
        t = time.monotonic()
        check(playerctl(ctx, "play-pause") is not None, "playerctl play-pause failed")
        ctx.rec.wait_tone(st.freq, scenarios.TONE_TIMEOUT, since=t)
        wait_playerctl(ctx, ["status"], "Playing")
    silenced(ctx, time.monotonic(), lambda: playerctl(ctx, "pause"))
    chosen = step(ctx, st, 1)
    check(playerctl(ctx, "next") is not None, "playerctl next failed")
    wait_playerctl(ctx, ["metadata", "xesam:url"], chosen.url, 5.0)
    silent_for(ctx, 1.5)
    check(playerctl(ctx, "status") == "Paused", "next while paused should not play")
    t = time.monotonic()
    check(playerctl(ctx, "play") is not None, "playerctl play failed")
    expect_plays(ctx, chosen, t)
    wait_playerctl(ctx, ["status"], "Playing")
    return chosen


def one_station_island(ctx, st):
    """On Ile Maurice, whose one station plays, CanGoNext and CanGoPrevious are false,
    said with PropertiesChanged; a Next called all the same changes nothing."""
    scenarios.show_island(ctx, "Ile Maurice")
    # ">>" would still play Ile Maurice's station: a step leads somewhere.
    check(can_step(ctx) == ("boolean true", "boolean true"),
          "with %s playing: %s" % (st.lib, can_step(ctx)))
    maurice = ctx.world.island("Ile Maurice")[0]
    monitor = Monitor(ctx, "maurice")
    expect_plays(ctx, maurice, scenarios.play_entry(ctx, 0))
    heard = monitor.stop()
    check(can_step(ctx) == ("boolean false", "boolean false"), "on %s alone: %s"
          % (maurice.lib, can_step(ctx)))
    check("CanGoNext" in heard and "CanGoPrevious" in heard,
          "CanGoNext and CanGoPrevious should be announced:\n" + heard)
    track = playerctl(ctx, "metadata", "mpris:trackid")
    check(playerctl(ctx, "next") is None, "playerctl should refuse next where CanGoNext is false")
    monitor = Monitor(ctx, "maurice-next")
    check(dbus_send(ctx, "org.mpris.MediaPlayer2.Player.Next") is not None, "Next failed")
    expect_keeps_playing(ctx, maurice, 2.0)
    heard = monitor.stop()
    check("PlaybackStatus" not in heard, "Next on a one-station island reopened it:\n" + heard)
    check(playerctl(ctx, "metadata", "mpris:trackid") == track, "the track id changed")
    scenarios.show_island(ctx, "Mayotte")
    proc.wait_until(lambda: can_step(ctx) == ("boolean true", "boolean true"), 5.0,
                    interval=0.2, what="CanGoNext true with Mayotte in the list")
    return maurice


RULES = [steps_while_playing, position_counts, play_while_playing, volume_is_the_bar,
         steps_while_stopped, stop_and_play, pause_keeps_the_radio, pause_keys,
         one_station_island]


def run_playerctl(ctx):
    app = ctx.app
    st = startup_station(ctx)
    log(ctx, "start-up station: %s (%s)" % (st.lib, st.island))
    wait_playerctl(ctx, ["status"], "Playing")
    describes(ctx, st)

    # From a station of known neighbours: La Réunion's azot radio.
    st = ctx.world.station("azot radio")
    scenarios.show_island(ctx, st.island)
    expect_plays(ctx, st, scenarios.play_entry(ctx, st.index))
    for rule in RULES:
        log(ctx, "-- %s" % rule.__doc__.split("\n")[0])
        st = rule(ctx, st)

    # Quit closes the window as the user would: the program ends, cleanly.
    t = time.monotonic()
    check(dbus_send(ctx, "org.mpris.MediaPlayer2.Quit") is not None, "Quit failed")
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
