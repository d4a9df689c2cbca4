#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A listener on a weak link (mobile internet), played against the real program.

    weaklink.py NAME    runs one scenario (ctest runs each in a world of its own)
    weaklink.py --list  names them

The world (tests/world) runs with an Icecast that sends a new listener no
burst; the program plays Run City (128 kbit/s MP3) over a link of the test's
own between it and the server (peers/link.py: tbf for the rate, nftables
for loss, a relay for delay, jitter and stalls). It is judged at the sink,
from the recording: a gap is the sink below -50 dBFS for 200 ms or more
while the station should play. The status box is read back all along; the
window must answer the probe's pings and close within 2 s at the end.
Each scenario waits in real time, about three minutes, nearly idle.
"""

import os
import re
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "world"))
import world  # noqa: E402
import desktop  # noqa: E402
import faults  # noqa: E402
import scenarios  # noqa: E402

from peers import PeerError  # noqa: E402
from peers import proc as proc_mod  # noqa: E402
from peers.link import RELAY_ADDRESS, Link, Profile, percentile  # noqa: E402
from peers.pulse import silent_stretches  # noqa: E402
from scenarios import Check, check, log  # noqa: E402

STATION = "Run City"
STREAM_RATE = 16000      # bytes a second: the mount's 128 kbit/s
SILENCE_DBFS = -50.0
GAP_S = 0.2
JUDGED_S = 200.0         # of sound judged, from the first
FIRST_SOUND_WITHIN = 20.0
# At 0.9 × the stream's rate a listener falls behind by 0.1 × 16000 =
# 1600 B/s. Icecast drops it once it lags by its queue size: the package's
# 524288 B take 524288 / 1600 = 328 s (5.5 min), longer than a scenario;
# 64000 B take 40 s, once the relay's queue and the sockets on the way
# (some 50 KB: 30 s more) are full, so the drop comes 70 to 90 s in.
QUEUE_SIZE = 64000

SLOW_LINK = re.compile(r"trop lente", re.IGNORECASE)
STATION_CLOSED = re.compile(r"a fermé le flux", re.IGNORECASE)
PERCENT = re.compile(r"(\d+) %")

SCENARIOS = {}


def scenario(profile):
    def register(fn):
        fn.profile = profile
        SCENARIOS[fn.__name__] = fn
        return fn
    return register


# -- the judge ----------------------------------------------------------------------

def expect(ctx, cond, message):
    """A judgment of the program: every one is made and logged, and the scenario
    fails at its end with all those missed (the link's own checks stop it at once:
    a link not as set judges nothing)."""
    if not cond:
        log(ctx, "  MISSED: %s" % message)
        ctx.missed.append(message)


def gap_figures(gaps):
    lengths = [b - a for a, b in gaps]
    return {"gaps": len(gaps), "longest_gap_s": round(max(lengths, default=0.0), 2),
            "total_gap_s": round(sum(lengths), 2)}


def judged_gaps(ctx, start, end):
    proc_mod.wait_until(lambda: ctx.rec.now() >= end, 5.0, what="the recording to catch up")
    gaps = silent_stretches(ctx.rec.window(start, end), ctx.rec.rate, start, GAP_S,
                            SILENCE_DBFS)
    log(ctx, "  gaps at the sink: %s" % ["%.2f s at %.1f" % (b - a, a - ctx.t0) for a, b in gaps])
    ctx.figures.update(gap_figures(gaps))
    return gaps


# -- steps -------------------------------------------------------------------------

def through_relay(w, st):
    """The station's host now resolves to the relay (the hosts file, in place:
    the bind mount over /etc/hosts follows the file)."""
    path = os.path.join(w.dir, "hosts")
    with open(path) as f:
        lines = f.read().splitlines()
    lines = [("%s\t%s" % (RELAY_ADDRESS, st.host)) if line.endswith("\t" + st.host) else line
             for line in lines]
    with open(path, "r+") as f:
        f.seek(0)
        f.write("\n".join(lines) + "\n")
        f.truncate()


def play_over_link(ctx):
    """Clicks the station, whose connections now go through the link; returns its
    first sound (its tone, steady for 0.3 s)."""
    w = ctx.world
    st = ctx.station = w.station(STATION)
    scenarios.show_island(ctx, st.island)
    t = time.monotonic()
    ctx.link.profile.start(t)
    ctx.app.click_list_entry(st.index)
    first = ctx.rec.wait_tone(st.freq, FIRST_SOUND_WITHIN, since=t)
    log(ctx, "  %s first heard %.2f s after the click" % (st.lib, first - t))
    ctx.figures["first_sound_s"] = round(first - t, 2)
    return first


def watch(ctx, until):
    """The status line read about every 0.4 s until `until`: [(time, line)] at each
    change. The program must live through it all."""
    statuses = []
    while time.monotonic() < until:
        check(ctx.app.proc.poll() is None, "the program died on the weak link")
        line = ctx.app.memo_text().split("\n")[0]
        if not statuses or statuses[-1][1] != line:
            statuses.append((time.monotonic(), line))
        time.sleep(max(0.0, min(0.4, until - time.monotonic())))
    return statuses


def show_statuses(ctx, statuses):
    log(ctx, "  statuses: %s" % [("%.1f" % (t - ctx.t0), line) for t, line in statuses])


def link_figures(ctx, start, end):
    """What the link did, from the relay and the kernel's counters: a link that
    was not shaped as set would judge nothing."""
    link, fig = ctx.link, ctx.figures
    fig.update(link.stats())
    rtts = link.profile.round_trips(start, end)
    fig["rtt_median_ms"] = round(1000 * percentile(rtts, 50))
    fig["rtt_p95_ms"] = round(1000 * percentile(rtts, 95))
    conns = link.relay.connections
    fig["connections"] = len(conns)
    fig["bytes_to_player"] = sum(c.sent for c in conns)
    log(ctx, "  link: %s" % {k: fig[k] for k in ("rtt_median_ms", "rtt_p95_ms", "connections",
                                                  "bytes_to_player")})
    check(conns, "the program never connected through the relay")


def delivered_rate(conns):
    """The payload rate the player got while connected (bytes a second)."""
    took = sum((c.last_byte or 0) - (c.first_byte or 0) for c in conns)
    return sum(c.sent for c in conns) / took if took > 0 else 0.0


# -- the scenarios -----------------------------------------------------------------

@scenario(Profile(rate=1.41 * STREAM_RATE, loss=2, up_ms=50, down_ms=330, down_p95_ms=1000))
def weak_jitter(ctx):
    """1.41 × the stream's rate, a round trip of about 400 ms that jitters (its 95th
    percentile about 900 ms), 2 % of packets lost each way, a server that sends
    no burst: no gap in 200 s after the first sound."""
    first = play_over_link(ctx)
    statuses = watch(ctx, first + JUDGED_S)
    show_statuses(ctx, statuses)
    gaps = judged_gaps(ctx, first, first + JUDGED_S)
    link_figures(ctx, first, first + JUDGED_S)
    check(ctx.figures.get("lost_packets", 0) > 0, "nftables lost no packet: the link was clean")
    check(ctx.figures.get("tbf_bytes", 0) > 0, "nothing went through the tbf: the link was not "
          "shaped")
    expect(ctx, not gaps, "%d gaps in %.0f s (longest %.2f s)"
           % (len(gaps), JUDGED_S, ctx.figures["longest_gap_s"]))


STALL_EVERY, STALL_FOR = 45.0, 3.0
FIRST_STALL_COSTS = 1.8
STALL_TAIL = 6.0         # after a stall ends, the time its gap may still take to end


@scenario(Profile(up_ms=50, down_ms=50, stall=(STALL_EVERY, STALL_FOR)))
def weak_stall(ctx):
    """An ample link (no rate limit, 100 ms round trip) that carries nothing for 3 s
    every 45 s, a server that sends no burst: the first stall costs at most 1.8 s
    of silence at the sink. Two stalls are played; the second is a figure."""
    first = play_over_link(ctx)
    profile = ctx.link.profile
    end = profile.t0 + 2 * STALL_EVERY + STALL_FOR + STALL_TAIL
    statuses = watch(ctx, end)
    show_statuses(ctx, statuses)
    gaps = judged_gaps(ctx, first, end)
    link_figures(ctx, first, end)
    stalls = profile.stalls(end)
    check(stalls and stalls[0][0] > first, "the first stall should come while the station plays")
    pause = max(c.longest_pause for c in ctx.link.relay.connections)
    check(pause >= STALL_FOR - 0.5, "the relay never held the stream for %.0f s (longest pause "
          "%.2f s)" % (STALL_FOR, pause))
    costs = []
    for a, b in stalls:
        cost = sum(min(e, b + STALL_TAIL) - max(s, a) for s, e in gaps
                   if s < b + STALL_TAIL and e > a)
        costs.append(round(cost, 2))
    ctx.figures["stall_costs_s"] = costs
    log(ctx, "  silence each %.0f s stall cost: %s" % (STALL_FOR, costs))
    outside = [g for g in gaps if not any(g[0] < b + STALL_TAIL and g[1] > a for a, b in stalls)]
    expect(ctx, not outside, "gaps away from any stall: %s" % outside)
    expect(ctx, costs[0] <= FIRST_STALL_COSTS, "the first %.0f s stall cost %.2f s of silence "
           "(limit %.1f s)" % (STALL_FOR, costs[0], FIRST_STALL_COSTS))


SLOW_FACTOR = 0.9
MOST_REBUFFERS = 8
LONGEST_REBUFFER = 5.0
BACK_AFTER_DROP = 10.0   # sound again, at the latest, this long after the server's drop


@scenario(Profile(rate=SLOW_FACTOR * STREAM_RATE, up_ms=150, down_ms=150))
def weak_slow(ctx):
    """0.9 × the stream's rate (the link cannot carry the station), 300 ms round trip,
    no burst: at most 8 rebuffers in 200 s, none longer than 5 s; the status names
    the slow link by the second; when Icecast drops the listener that lags too far
    behind, the program plays on, and its status words the link falling behind,
    never the station closing."""
    first = play_over_link(ctx)
    end = first + JUDGED_S
    statuses = watch(ctx, end)
    show_statuses(ctx, statuses)
    gaps = ctx.gaps = judged_gaps(ctx, first, end)
    link_figures(ctx, first, end)
    server_log(ctx)
    show_connections(ctx)
    conns = ctx.link.relay.connections
    rate = delivered_rate(conns) / STREAM_RATE
    ctx.figures["rate_of_stream"] = round(rate, 3)
    check(0.8 <= rate <= 0.95, "the link carried %.2f × the stream's rate, not %.1f ×"
          % (rate, SLOW_FACTOR))
    judge_rebuffers(ctx, gaps, statuses)
    judge_drop(ctx, conns, statuses, end)


def server_log(ctx):
    """Icecast's own lines about the station's listeners (who joined, who was dropped)."""
    try:
        with open(os.path.join(ctx.world.icecast.dir, "error.log"), errors="replace") as f:
            lines = f.read().splitlines()
    except OSError:
        return
    path = ctx.station.path
    for line in lines:
        if "behind" in line or ("listener count on %s " % path) in line:
            log(ctx, "  icecast: %s" % line)


def show_connections(ctx):
    for i, c in enumerate(ctx.link.relay.connections):
        at = lambda t: None if t is None else round(t - ctx.t0, 1)  # noqa: E731
        log(ctx, "  connection %d: from %s, %d bytes, server closed %s, player closed %s"
            % (i, at(c.accepted), c.sent, at(c.server_closed), at(c.player_closed)))


def judge_rebuffers(ctx, gaps, statuses):
    named = next((t for t, line in statuses if SLOW_LINK.search(line)), None)
    ctx.figures["slow_link_named_s"] = None if named is None else round(named - ctx.t0, 1)
    by = gaps[min(1, len(gaps) - 1)][1] if gaps else None
    log(ctx, "  slow link named at %s, second rebuffer over at %s"
        % (ctx.figures["slow_link_named_s"], by and round(by - ctx.t0, 1)))
    expect(ctx, len(gaps) <= MOST_REBUFFERS, "%d rebuffers in %.0f s (at most %d)"
           % (len(gaps), JUDGED_S, MOST_REBUFFERS))
    longest = ctx.figures["longest_gap_s"]
    expect(ctx, longest <= LONGEST_REBUFFER, "a rebuffer of %.2f s (limit %.0f s)"
           % (longest, LONGEST_REBUFFER))
    expect(ctx, named is not None and (by is None or named <= by),
           "the status should name the slow link by the second rebuffer")
    # Within one refill the share kept only grows: a percentage that falls back
    # is the flicker a listener sees as the player starting over.
    shown, flickers = [], []
    for _, line in statuses:
        m = PERCENT.search(line)
        if m is None:
            shown = []
            continue
        shown.append(int(m.group(1)))
        if shown != sorted(shown):
            flickers.append(list(shown))
            shown = shown[-1:]
    expect(ctx, not flickers, "the refill's percentage went back: %s" % flickers)


def judge_drop(ctx, conns, statuses, end):
    """Icecast dropped the lagging listener: the program came back on its own, and
    said why in words of the link, not of the station."""
    dropped = next((c.server_closed for c in conns if c.server_closed), None)
    check(dropped is not None and dropped < end - BACK_AFTER_DROP - 5.0,
          "Icecast never dropped the listener early enough to judge (queue size %d B)"
          % QUEUE_SIZE)
    ctx.figures["server_dropped_s"] = round(dropped - ctx.t0, 1)
    later = [c for c in conns if c.accepted > dropped and c.first_byte]
    expect(ctx, later, "the program did not connect again after the drop")
    # What it kept plays on past the drop: the silence it leads to, if any,
    # ends when the sound is back.
    gaps = [g for g in ctx.gaps if dropped - 1.0 <= g[0] <= dropped + BACK_AFTER_DROP]
    back = gaps[0][1] if gaps else dropped
    ctx.figures["silent_after_drop_s"] = round(gaps[0][1] - gaps[0][0], 2) if gaps else 0.0
    heard = later and ctx.rec.first_tone(ctx.station.freq, later[0].first_byte + 1.0, until=end)
    log(ctx, "  Icecast dropped the listener at %.1f s; sound back at %.1f s, heard from the "
        "new connection from %s" % (dropped - ctx.t0, back - ctx.t0,
                                    heard and round(heard - ctx.t0, 1)))
    # What was kept plays on past the drop: the judge is the silence it then
    # leads to, no longer than any rebuffer's.
    expect(ctx, heard and back - dropped <= BACK_AFTER_DROP + ctx.figures["silent_after_drop_s"],
           "not playing again within %.0f s of the kept sound's end" % BACK_AFTER_DROP)
    expect(ctx, ctx.figures["silent_after_drop_s"] <= LONGEST_REBUFFER,
           "%.2f s of silence after the server's drop (limit %.0f s)"
           % (ctx.figures["silent_after_drop_s"], LONGEST_REBUFFER))
    after = [line for t, line in statuses if t >= dropped]
    closed = sorted({line for line in after if STATION_CLOSED.search(line)})
    expect(ctx, not closed, "the status blames the station for the link's lag: %s" % closed)
    # The window shows the playing status from the station's name on.
    waiting = [line for line in after if not line.startswith(ctx.station.lib)]
    expect(ctx, not waiting or any(SLOW_LINK.search(line) for line in waiting),
           "after the drop the status should name the slow link: %s"
           % sorted({PERCENT.sub("N %", line) for line in waiting}))


# -- running -----------------------------------------------------------------------

def namespace_cpu():
    """{pid: (command, CPU seconds)} of every process of the world (its PID
    namespace), with what each has reaped of its ended children."""
    out = {}
    tick = os.sysconf("SC_CLK_TCK")
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                head, tail = f.read().rsplit(")", 1)
        except OSError:
            continue
        fields = tail.split()
        out[int(name)] = (head.split("(", 1)[1], sum(int(x) for x in fields[11:15]) / tick)
    return out


def load_figures(ctx, before, took):
    """The cores the world loaded while the scenario ran, and its four busiest
    commands."""
    after = namespace_cpu()
    used = {pid: (cmd, cpu - before.get(pid, (cmd, 0.0))[1]) for pid, (cmd, cpu) in after.items()}
    ctx.figures["cores_loaded"] = round(sum(cpu for _, cpu in used.values()) / took, 2)
    by_command = {}
    for cmd, cpu in used.values():
        by_command[cmd] = by_command.get(cmd, 0.0) + cpu
    busiest = sorted(by_command.items(), key=lambda x: -x[1])[:4]
    ctx.figures["busiest_cores"] = {cmd: round(cpu / took, 3) for cmd, cpu in busiest}


def judge_probe(ctx):
    summary = ctx.probe.stop()
    log(ctx, "GUI thread: %s; stalls over 50 ms: %s" % (summary, ctx.probe.stalls(ctx.t0)))
    check(summary is not None and summary["answered"] > 0, "the window answered no ping")
    worst = ctx.probe.worst(summary)
    ctx.figures["worst_gui_stall_ms"] = worst
    check(worst <= faults.FROZEN_MS, "the GUI thread froze for %.0f ms" % worst)


def run(name):
    fn = SCENARIOS[name]
    world.reexec_in_namespace()
    world.install_sigterm_exit()
    t0 = time.monotonic()
    status = 0
    with world.World(icecast={"burst_size": 0, "queue_size": QUEUE_SIZE}) as w:
        print("world up in %.1f s" % w.started_in, flush=True)
        with w.pulse.recorder() as rec, desktop.App(w) as app:
            ctx = faults.Ctx(w, app, rec, None)
            ctx.t0 = t0
            ctx.probe = faults.Probe(app).start()
            try:
                scenarios.wait_any_station(ctx)
                # Set up while the start-up station plays: its connection, if
                # it is this station, stays off the link; the click makes a new one.
                through_relay(w, w.station(STATION))
                with Link(w.station(STATION).port, fn.profile) as link:
                    ctx.link = link
                    cpu0, wall0 = namespace_cpu(), time.monotonic()
                    ctx.missed = []
                    fn(ctx)
                    load_figures(ctx, cpu0, time.monotonic() - wall0)
                    check(not ctx.missed, "; ".join(ctx.missed))
                judge_probe(ctx)
                faults.close_now(ctx, "at the end")
            except (Check, PeerError) as e:
                ctx.probe.stop()
                scenarios.print_failure(app, e)
                status = 1
            print("figures: %s" % ctx.figures, flush=True)
    if status == 0:
        print("PASS %s in %.1f s" % (name, time.monotonic() - t0), flush=True)
    return status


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
