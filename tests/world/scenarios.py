#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The real program in the station world, driven as a user drives it.

    scenarios.py NAME    runs one scenario (ctest runs each in a world of its own)
    scenarios.py --list  names them

Each scenario starts the world, then the unmodified `tavilor` binary under
the world's X server with its PulseAudio null sink recorded; it clicks and
types with real input events and judges by the tone it records (each
station has its own) and by what the window shows (read back through the
accessibility tree). Every wait is bounded.
"""

import os
import re
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import world  # noqa: E402
import desktop  # noqa: E402

from peers import PeerError  # noqa: E402
from peers.pulse import dbfs  # noqa: E402

TONE_TIMEOUT = 15.0   # from a click to the new station's tone
TITLE_TIMEOUT = 6.0   # from the tone to its title in the status box
ERROR_TIMEOUT = 25.0  # from a click on a dead station to a status that says so
# A sanitized program's exit also scans its whole heap for leaks, up to a
# second more on a loaded machine; the program's own part is the same.
EXIT_WITHIN = 2.0 + (1.0 if "ASAN_OPTIONS" in os.environ else 0.0)

# Words of a status that tells the user that a station cannot be played.
FAILURE_WORDS = re.compile(r"injoignable|refus|introuvable|erreur|échec|impossible|"
                           r"interrompu|délai|indisponible|perdu|abandon", re.IGNORECASE)

SCENARIOS = {}


def scenario(fn):
    SCENARIOS[fn.__name__] = fn
    return fn


class Check(AssertionError):
    pass


def check(cond, message):
    if not cond:
        raise Check(message)


def log(ctx, message):
    print("[%6.2f] %s" % (time.monotonic() - ctx.t0, message), flush=True)


class Ctx:
    def __init__(self, w, app, rec):
        self.world = w
        self.app = app
        self.rec = rec
        self.t0 = time.monotonic()


def title_lines(memo):
    """The lines below the status line."""
    return memo.split("\n")[1:]


def now_playing(ctx, seconds=0.6):
    """The station whose tone plays now, or None (silence or a tone of no station)."""
    f = ctx.rec.frequency(seconds)
    return None if f is None else ctx.world.by_freq(f)


def expect_plays(ctx, st, since, title=True):
    """The station's tone is heard after `since`, then its title shows below the status."""
    first = ctx.rec.wait_tone(st.freq, TONE_TIMEOUT, since=since)
    log(ctx, "%s heard %.2f s after the action" % (st.lib, first - since))
    if title:
        memo = ctx.app.wait_memo(lambda m: st.title in title_lines(m), TITLE_TIMEOUT,
                                 what="the title of %s" % st.lib)
        status = memo.split("\n")[0]
        # The window drops the player's first nine characters ("Lecture: ").
        check(status and not status.startswith("Lecture"),
              "status line %r should be the player's text from its tenth character" % status)
    return first


def expect_keeps_playing(ctx, st, seconds):
    """For `seconds`, the station's tone goes on: no other sound, no gap longer than
    one 0.3 s window (a machine under load may underrun that long without any fault)."""
    end = time.monotonic() + seconds
    silent = 0
    while time.monotonic() < end:
        playing = now_playing(ctx, 0.3)
        silent = silent + 1 if playing is None else 0
        check(playing in (st, None) and silent < 2,
              "%s should still play, heard %s" % (st.lib, playing))


def play_entry(ctx, index):
    """Clicks entry `index` of the station list; returns the time of the click."""
    t = time.monotonic()
    ctx.app.click_list_entry(index)
    return t


def show_island(ctx, name):
    t = time.monotonic()
    ctx.app.choose_island(name)
    labels = [s.lib for s in ctx.world.island(name)]
    wait_list(ctx, labels)
    return t


def wait_list(ctx, labels, timeout=5.0):
    end = time.monotonic() + timeout
    while True:
        shown = ctx.app.list_entries()
        if shown == labels:
            return
        if time.monotonic() > end:
            raise Check("the list should show %s, shows %s" % (labels, shown))
        time.sleep(0.1)


# -- the scenarios ---------------------------------------------------------------

@scenario
def startup(ctx):
    """A station of the island the list shows plays at volume 50, with no user action."""
    w, app = ctx.world, ctx.app
    start = app.started
    playing = wait_any_station(ctx)
    first = ctx.rec.wait_tone(playing.freq, 2.0, since=start)
    log(ctx, "start-up plays %s, first heard %.2f s after launch" % (playing.lib, first - start))
    labels = [s.lib for s in w.island(playing.island)]
    wait_list(ctx, labels)
    check(app.selected_entries() == [], "no entry should be selected at start-up")
    check(app.combo_text() == "choisir l'île", "the chooser shows %r" % app.combo_text())
    check(app.volume() == 50, "the volume bar stands at %d" % app.volume())
    expect_plays(ctx, playing, start)
    level = dbfs(ctx.rec.record(1.0))
    log(ctx, "level at volume 50: %.1f dBFS" % level)
    # A near full-scale tone is about -3 dBFS at volume 100; 50 is clearly lower, yet audible.
    check(-45.0 < level < -6.0, "level %.1f dBFS at volume 50" % level)
    # With no entry selected, '>>' steps from the station drawn at random.
    t = time.monotonic()
    app.click("Button1")
    expect_plays(ctx, station_after(w, playing), t)


@scenario
def reunion(ctx):
    """Every station of La Réunion plays when chosen: its tone, its title."""
    every_station_of(ctx, "La Réunion")


@scenario
def madagascar(ctx):
    """Every station of Madagascar plays when chosen (MMS over HTTP among them)."""
    every_station_of(ctx, "Madagascar")


@scenario
def mayotte_maurice(ctx):
    """Every station of Mayotte and of Ile Maurice plays when chosen; in Mayotte's list
    the second one is chosen with the Down arrow key."""
    every_station_of(ctx, "Mayotte", keys=True)
    every_station_of(ctx, "Ile Maurice")


def every_station_of(ctx, island, keys=False):
    """Chooses each station of the island in turn: a click on its entry, or, with keys,
    a click on the first and the Down arrow key for each next one."""
    show_island(ctx, island)
    for st in ctx.world.island(island):
        if keys and st.index > 0:
            t = time.monotonic()
            ctx.app.key("Down")
        else:
            t = play_entry(ctx, st.index)
        expect_plays(ctx, st, t)
        check(ctx.app.selected_entries() == [st.lib], "%s should be selected" % st.lib)
        check(ctx.app.info_enabled(), "'Info' should be enabled while %s plays" % st.lib)


@scenario
def title_change(ctx):
    """A new title sent by the station shows in place of the old one while the sound
    goes on: on the ICY server and on Icecast, in both encodings."""
    w, app = ctx.world, ctx.app
    cases = [(w.station("tonus reunion"), "Ti Fock – « L’amour » 2€", "cp1252"),
             (w.station("Run City"), "Danyèl Waro – Batarsité", "cp1252"),
             (w.station("Run City"), "Zanmari Baré – Maloya œuvre", "utf-8")]
    show_island(ctx, "La Réunion")
    playing = None
    for st, text, encoding in cases:
        if st is not playing:
            expect_plays(ctx, st, play_entry(ctx, st.index))
            playing = st
        raw = text.encode(encoding)
        t = time.monotonic()
        if st.kind == "icecast":
            w.icecast.set_title(st.path, raw)
        else:
            w.servers[st.port].set_title(st.path or "/", raw)
        app.wait_memo(lambda m: text in title_lines(m), 8.0, what="the new title %r" % text)
        log(ctx, "new title of %s shown after %.2f s" % (st.lib, time.monotonic() - t))
        expect_keeps_playing(ctx, st, 0.6)


@scenario
def wrap(ctx):
    """'>>' after the last station of La Réunion plays the first, '<<' the last again."""
    w, app = ctx.world, ctx.app
    stations = w.island("La Réunion")
    last, first = stations[-1], stations[0]
    show_island(ctx, "La Réunion")
    expect_plays(ctx, last, play_entry(ctx, last.index), title=False)
    t = time.monotonic()
    app.click("Button1")
    expect_plays(ctx, first, t)
    check(app.selected_entries() == [last.lib], "'>>' should leave the list's selection alone")
    t = time.monotonic()
    app.click("Button2")
    expect_plays(ctx, last, t)
    t = time.monotonic()
    app.click("Button2")
    expect_plays(ctx, stations[-2], t, title=False)


@scenario
def click_highlighted(ctx):
    """After '>>' the list still highlights the station played before: a click on that
    entry plays it again."""
    w, app = ctx.world, ctx.app
    st = w.station("tonus reunion")
    show_island(ctx, "La Réunion")
    expect_plays(ctx, st, play_entry(ctx, st.index), title=False)
    t = time.monotonic()
    app.click("Button1")
    expect_plays(ctx, station_after(w, st), t, title=False)
    check(app.selected_entries() == [st.lib], "'>>' should leave %s highlighted" % st.lib)
    expect_plays(ctx, st, play_entry(ctx, st.index))
    check(app.selected_entries() == [st.lib], "%s should stay highlighted" % st.lib)


@scenario
def island_change(ctx):
    """Choosing Mayotte while Madagascar's station 5 plays keeps the sound; then '>>'
    plays 'Mayotte web radio' (6 wraps to 0)."""
    w, app = ctx.world, ctx.app
    mada = w.island("Madagascar")[5]
    show_island(ctx, "Madagascar")
    expect_plays(ctx, mada, play_entry(ctx, 5), title=False)
    show_island(ctx, "Mayotte")
    expect_keeps_playing(ctx, mada, 2.0)
    t = time.monotonic()
    app.click("Button1")
    expect_plays(ctx, w.station("Mayotte web radio"), t)


@scenario
def volume(ctx):
    """The volume bar at 0 silences the stream, and the next station too; at 100 it
    plays louder than at 50."""
    app = ctx.app
    playing = wait_any_station(ctx)
    level50 = dbfs(ctx.rec.record(1.0))
    app.set_volume_by_drag(0)
    check(app.volume() == 0, "the bar should stand at 0, stands at %d" % app.volume())
    t = time.monotonic()
    silent_from = ctx.rec.wait_silence(2.0)
    log(ctx, "silent %.2f s after the drag" % max(0.0, silent_from - t))
    quiet = dbfs(ctx.rec.record(1.0))
    check(quiet < -60.0, "volume 0 still plays at %.1f dBFS" % quiet)
    # A new stream must start at the volume set, not at some default.
    t = time.monotonic()
    app.click("Button1")
    nxt = station_after(ctx.world, playing)
    app.wait_memo(lambda m: nxt.title in title_lines(m), TONE_TIMEOUT + TITLE_TIMEOUT,
                  what="the next station, %s, playing" % nxt.lib)
    # The title may show before the recorder has caught up with the click (a
    # PipeWire recorder lags by a block): listen on for a second of its sound.
    ctx.rec.record(1.0)
    loudest = max(dbfs(ctx.rec.window(a, a + 0.1)) for a in frange(t, ctx.rec.now() - 0.1, 0.1))
    check(loudest < -60.0, "after '>>' at volume 0 a sound of %.1f dBFS was heard" % loudest)
    playing = nxt
    app.set_volume_by_drag(100)
    check(app.volume() == 100, "the bar should stand at 100, stands at %d" % app.volume())
    ctx.rec.wait_tone(playing.freq, 3.0)
    level100 = dbfs(ctx.rec.record(1.0))
    log(ctx, "levels: %.1f dBFS at 50, %.1f at 100" % (level50, level100))
    check(level100 > level50 + 3.0, "100 (%.1f dBFS) should be louder than 50 (%.1f dBFS)"
          % (level100, level50))


@scenario
def station_down(ctx):
    """A station whose server is stopped shows a clear French status; the next '>>' plays.
    Two kinds of dead station: a port that refuses (ICY) and a mount that is gone (Icecast)."""
    w, app = ctx.world, ctx.app
    stations = w.island("La Réunion")
    refused = w.station("azot radio")
    gone = w.station("RFO La Réunion")
    w.take_down(refused)
    w.take_down(gone)
    show_island(ctx, "La Réunion")
    for i, action in enumerate(("click", ">>")):
        dead = refused if i == 0 else gone
        t = time.monotonic()
        if action == "click":
            play_entry(ctx, dead.index)
        else:
            app.click("Button1")
        memo = app.wait_memo(lambda m: bool(FAILURE_WORDS.search(m)) and "Lecture" not in m,
                             ERROR_TIMEOUT, what="a status saying %s cannot be played" % dead.lib)
        log(ctx, "%s (%s): %r after %.1f s" % (dead.lib, dead.kind, memo, time.monotonic() - t))
        check(now_playing(ctx) is None, "nothing should play while %s is down" % dead.lib)
    t = time.monotonic()
    app.click("Button1")
    expect_plays(ctx, stations[0], t)


@scenario
def close(ctx):
    """Closing the window ends the process with status 0 within 2 s; sound stops and
    nothing the program started is left running."""
    app = ctx.app
    wait_any_station(ctx)
    before = other_processes(app.proc.pid)
    rc, took = app.close(timeout=5.0)
    log(ctx, "exit status %s after %.2f s" % (rc, took))
    check(rc == 0, "the program should exit with status 0, got %s" % rc)
    check(took <= EXIT_WITHIN, "the program took %.2f s to exit" % took)
    ctx.rec.wait_silence(1.0)
    left = [p for p in other_processes(app.proc.pid) if p not in before]
    check(not left, "left running after the program: %s" % left)
    check(not os.path.exists("/proc/%d" % app.proc.pid), "the program's process is still there")


@scenario
def sound_server_restart(ctx):
    """The sound server goes away while a station plays and comes back (a crash
    of PulseAudio; PipeWire, WirePlumber and pipewire-pulse restarted together):
    the station is heard again within 3 s of the server's socket coming back,
    at the volume it had, with no click, and the status box says it plays."""
    w, app = ctx.world, ctx.app
    playing = wait_any_station(ctx)
    before = steady_level(ctx.rec.record(1.0), ctx.rec.rate)
    peak_before = max(abs(x) for x in ctx.rec.last(1.0))
    w.pulse.kill()
    down = time.monotonic()
    time.sleep(1.5)  # long enough for the program to notice and wait
    memo = app.memo_text()
    log(ctx, "server away; status box: %r" % memo)
    back = w.pulse.restart()
    ctx.rec.reconnect()
    log(ctx, "server back %.2f s after it went" % (back - down))
    first = ctx.rec.wait_tone(playing.freq, 3.0 + 2.0, since=back)
    log(ctx, "%s heard again %.2f s after the socket came back" % (playing.lib, first - back))
    check(first - back <= 3.0, "sound came back %.2f s after the server" % (first - back))
    after = steady_level(ctx.rec.record(1.0), ctx.rec.rate)
    onset = ctx.rec.window(back, first + 1.0)
    peak = max(abs(x) for x in onset) if onset else 0
    loudest = max(dbfs(ctx.rec.window(t, t + 0.01)) for t in frange(back, first + 1.0, 0.01))
    log(ctx, "level %.1f dBFS before, %.1f after; loudest 10 ms on the way back %.1f, "
        "peak %d against %d" % (before, after, loudest, peak, peak_before))
    check(abs(after - before) <= 1.0, "the station plays at %.1f dBFS, it played at %.1f"
          % (after, before))
    # A click is a transient above the tone's own level: sound at a volume not
    # yet set (at 50, eight times the tone), a burst of stale sound, a pop. A
    # tone that merely starts mid-wave rings through the servers' resamplers up
    # to a fifth above its peak: 3 dB tells the two apart.
    check(peak <= peak_before * 1.41 and loudest <= before + 1.0,
          "a click on the way back: peak %d (the tone's %d), loudest 10 ms %.1f dBFS"
          % (peak, peak_before, loudest))
    app.wait_memo(lambda m: playing.title in title_lines(m) and not FAILURE_WORDS.search(m),
                  5.0, what="the status box showing %s playing again" % playing.lib)


def steady_level(samples, rate):
    """dBFS of the tone as it plays: the median of 100 ms blocks, so that an
    underrun of a loaded machine does not read as a lower volume."""
    n = rate // 10
    levels = sorted(dbfs(samples[a:a + n]) for a in range(0, len(samples) - n + 1, n))
    return levels[len(levels) // 2] if levels else -120.0


@scenario
def mixer_name(ctx):
    """The desktop's mixer names the stream after the station playing, with the
    program's icon and the music role, and renames it at '>>'. Read from the
    sound server itself: pactl's JSON on a PulseAudio server (pipewire-pulse's
    too), pw-dump's on PipeWire."""
    w, app = ctx.world, ctx.app
    playing = wait_any_station(ctx)
    expect_mixer_name(ctx, playing)
    t = time.monotonic()
    app.click("Button1")
    after = station_after(w, playing)
    expect_plays(ctx, after, t, title=False)
    expect_mixer_name(ctx, after)


def mixer_streams(ctx):
    """Per reader ("pactl", "pw-dump"), the properties of each playing stream."""
    import json
    import subprocess
    env = ctx.app.env
    readers = {}
    if ctx.world.sound != "pipewire-native":
        readers["pactl"] = [p for p in world.sink_input_properties(env)
                            if p.get("application.name") == "Tavilor"]
    if ctx.world.sound != "pulseaudio":
        out = subprocess.run(["pw-dump"], env=env, capture_output=True, text=True, timeout=10,
                             check=True).stdout
        readers["pw-dump"] = [o["info"]["props"] for o in json.loads(out)
                              if isinstance(o.get("info"), dict)
                              and o["info"].get("props", {}).get("media.class")
                              == "Stream/Output/Audio"
                              and o["info"]["props"].get("application.name") == "Tavilor"]
    return readers


def expect_mixer_name(ctx, st):
    # PipeWire's own keys are dashed and its roles capitalised: pipewire-pulse
    # translates a PulseAudio client's, and hands them back to pactl as set.
    want = {"pactl": {"media.name": st.lib, "application.icon_name": "tavilor",
                      "media.role": "music"},
            "pw-dump": {"media.name": st.lib, "application.icon-name": "tavilor",
                        "media.role": "Music"}}
    end = time.monotonic() + 5.0
    while True:
        seen = mixer_streams(ctx)
        wrong = {reader: streams for reader, streams in seen.items()
                 if len(streams) != 1
                 or any(streams[0].get(k) != v for k, v in want[reader].items())}
        if not wrong:
            break
        if time.monotonic() > end:
            raise Check("the mixer should show one stream %s; it shows %s" % (want, wrong))
        time.sleep(0.2)
    for reader, streams in seen.items():
        log(ctx, "%s: %s" % (reader, {k: v for k, v in streams[0].items()
                                      if k.startswith(("media.", "application.name",
                                                       "application.icon"))}))


def station_after(w, st):
    """The station that '>>' plays after st, by the catalogue's wrap rule."""
    isl = w.island(st.island)
    return isl[(st.index + 1) % len(isl)]


def frange(a, b, step):
    while a < b:
        yield a
        a += step


@scenario
def close_while_connecting(ctx):
    """Closing the window while the player waits on a server that never answers still
    ends the process with status 0 within 2 s."""
    w, app = ctx.world, ctx.app
    wait_any_station(ctx)
    dead = w.station("velly 974")
    w.servers[dead.port].hang()
    show_island(ctx, "La Réunion")
    play_entry(ctx, dead.index)
    ctx.rec.wait_silence(5.0)
    time.sleep(1.0)  # well into the request the server never answers
    memo = app.memo_text()
    log(ctx, "waiting on %s: %r" % (dead.lib, memo))
    check("Lecture" not in memo, "nothing should be playing, the status box shows %r" % memo)
    rc, took = app.close(timeout=5.0)
    log(ctx, "exit status %s after %.2f s" % (rc, took))
    check(rc == 0, "the program should exit with status 0, got %s" % rc)
    check(took <= EXIT_WITHIN, "the program took %.2f s to exit" % took)


def wait_any_station(ctx, timeout=TONE_TIMEOUT):
    """The station that plays, once two reads in a row agree on it: on a loaded
    machine a player underruns, and a tone spliced by the gaps can read one
    station off for half a second."""
    end = time.monotonic() + timeout
    last = None
    while time.monotonic() < end:
        playing = now_playing(ctx, 0.5)
        if playing is not None and playing is last:
            return playing
        last = playing
    raise Check("no station plays steadily within %.0f s" % timeout)


def other_processes(exclude):
    """(pid, command) of every process in the namespace but this one and `exclude`'s."""
    out = []
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) in (os.getpid(), exclude):
            continue
        try:
            with open("/proc/%s/cmdline" % name, "rb") as f:
                cmd = f.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()
            with open("/proc/%s/stat" % name) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if state != "Z":
            out.append((int(name), cmd))
    return out


def print_failure(app, error):
    """What a failed scenario shows: the error, the status box, the program's output."""
    print("FAIL: %s\n%s" % (error, traceback.format_exc()), flush=True)
    try:
        print("status box: %r" % app.memo_text())
    except Exception:
        pass
    print("program output:\n" + app.log_text(), flush=True)


def run(name):
    fn = SCENARIOS[name]
    world.reexec_in_namespace()
    world.install_sigterm_exit()
    t0 = time.monotonic()
    with world.World() as w:
        print("world up in %.1f s" % w.started_in, flush=True)
        with w.pulse.recorder() as rec, desktop.App(w) as app:
            ctx = Ctx(w, app, rec)
            ctx.t0 = t0
            log(ctx, "window %s up %.2f s after launch" % (app.wid, time.monotonic() - app.started))
            try:
                fn(ctx)
            except (Check, PeerError) as e:
                print_failure(app, e)
                return 1
    print("PASS %s in %.1f s" % (name, time.monotonic() - t0), flush=True)
    return 0


def main():
    if len(sys.argv) != 2 or sys.argv[1] not in SCENARIOS and sys.argv[1] != "--list":
        print(__doc__)
        print("scenarios: " + " ".join(SCENARIOS))
        return 2
    if sys.argv[1] == "--list":
        print("\n".join(SCENARIOS))
        return 0
    return run(sys.argv[1])


if __name__ == "__main__":
    sys.exit(main())
