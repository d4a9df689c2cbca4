#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""One volume on every output: the bar's 25, 50 and 100 sound the same through
PulseAudio, through pipewire-pulse and through the engine's own PipeWire
output, at a first start and at a second one that finds what WirePlumber
remembered of the first.

One world, three sound servers side by side in it (PulseAudio, PipeWire with
pipewire-pulse, PipeWire alone), each with its null sink recorded and mixed
down the same way. On each, the program is started twice; each run measures
the start-up station at 50, then 25 (lowered: the output's own volume) and
100 (raised: the engine's mixer), and ends at 25, so that the stream volume a
session manager keeps from the run is not the neutral one; the first run also
leaves the stream muted, as a user may in the desktop's mixer. PulseAudio
runs with its stream-restore module, as on a desktop. Every figure must
lie within 1 dB of PulseAudio's first-start figure for the same bar, and no
start may play louder than its 50 before the bar is touched.
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import world  # noqa: E402
import desktop  # noqa: E402
import scenarios  # noqa: E402

from peers import PeerError  # noqa: E402
from peers.pipewire import PipeWireServer  # noqa: E402
from peers.pulse import PulseServer, dbfs  # noqa: E402

TOLERANCE_DB = 1.0
BARS = (50, 25, 100)


def set_bar(app, value):
    """The bar to exactly `value`: a drag, then the arrow keys for the last steps."""
    app.set_volume_by_drag(value)
    for _ in range(5):
        now = app.volume()
        if now == value:
            return
        app.key(*(["Right"] * (value - now) if value > now else ["Left"] * (now - value)))
    raise scenarios.Check("the bar stands at %d, not %d" % (app.volume(), value))


def settled_level(rec, seconds=1.0):
    """dBFS once a change has been heard through (the quarter second the server
    queues, and a restore that the program answers on its next tick)."""
    time.sleep(1.5)
    return dbfs(rec.record(seconds))


def one_start(w, server, name, run):
    """Starts the program on `server`, measures the bars; returns {bar: dBFS} and
    the loudest 100 ms heard before the bar was touched."""
    app = desktop.App(w, log_name="tavilor-%s-%d.log" % (name, run))
    app.env = server.env(app.env)
    with server.recorder() as rec, app:
        ctx = scenarios.Ctx(w, app, rec)
        try:
            playing = scenarios.wait_any_station(ctx)
            first = rec.wait_tone(playing.freq, 2.0, since=app.started)
            check_output(server, name)
            levels = {50: settled_level(rec)}
            loudest = max(dbfs(rec.window(t, t + 0.1))
                          for t in scenarios.frange(first, rec.now() - 0.1, 0.1))
            for bar in BARS[1:]:
                set_bar(app, bar)
                levels[bar] = settled_level(rec)
            set_bar(app, 25)
            if run == 1:
                # And muted in the desktop's mixer: a second start must be heard all the same.
                server.mute_stream("Tavilor")
            time.sleep(2.0)  # WirePlumber writes its state a second after a change
            print("%-16s start %d: %s; %s" % (name, run, playing.lib, "  ".join(
                "%d: %.1f dBFS" % (b, levels[b]) for b in BARS)), flush=True)
            rc, _ = app.close(timeout=5.0)
            scenarios.check(rc == 0, "the program exited with %s" % rc)
            return levels, loudest
        except (scenarios.Check, PeerError) as e:
            scenarios.print_failure(app, e)
            raise


def check_output(server, name):
    """The program plays through the output the stack is meant to give it."""
    if not isinstance(server, PipeWireServer):
        scenarios.check(server.sink_inputs() == ["Tavilor"], "streams: %s" % server.sink_inputs())
        return
    streams = [s for s in server.streams() if s.get("application.name") == "Tavilor"]
    apis = [s.get("client.api", "pipewire") for s in streams]
    want = "pipewire-pulse" if server.pulse else "pipewire"
    scenarios.check(apis == [want], "%s: the program's streams come through %s, not %s"
                    % (name, apis, want))


def main():
    world.reexec_in_namespace()
    world.install_sigterm_exit()
    t0 = time.monotonic()
    failures = []
    with world.World(pulse=False) as w:
        stacks = [("PulseAudio", PulseServer(restore=True)), ("pipewire-pulse", PipeWireServer(pulse=True)),
                  ("PipeWire", PipeWireServer(pulse=False))]
        try:
            for _, server in stacks:
                server.start()
            results = {}
            for name, server in stacks:
                for run in (1, 2):
                    results[name, run] = one_start(w, server, name, run)
        except (scenarios.Check, PeerError) as e:
            print("FAIL: %s" % e, flush=True)
            return 1
        finally:
            for _, server in stacks:
                server.stop()
    reference = results["PulseAudio", 1][0]
    print("\nbar   " + "  ".join("%16s %d" % key for key in results))
    for bar in BARS:
        print("%3d   " % bar + "  ".join("%18.1f" % results[key][0][bar] for key in results))
    for (name, run), (levels, loudest) in results.items():
        for bar in BARS:
            off = levels[bar] - reference[bar]
            if abs(off) > TOLERANCE_DB:
                failures.append("%s, start %d, bar %d: %.1f dBFS, %+.1f dB from PulseAudio's"
                                % (name, run, bar, levels[bar], off))
        if loudest > levels[50] + TOLERANCE_DB:
            failures.append("%s, start %d: %.1f dBFS heard before the bar was touched, its 50 "
                            "is %.1f" % (name, run, loudest, levels[50]))
    for f in failures:
        print("FAIL: " + f, flush=True)
    if failures:
        return 1
    print("PASS loudness in %.1f s" % (time.monotonic() - t0), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
