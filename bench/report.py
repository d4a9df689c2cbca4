# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes RESULTS.md and the charts from the last run of each release (results-debianNN.json)."""

import glob
import json
import os
import statistics
import sys

KIND_NAMES = {"icecast": "Icecast", "icy": "Shoutcast-style", "http": "plain HTTP"}
BURST_NAMES = {
    "stock": "stock server settings (Icecast burst 65535 bytes, Shoutcast-style 5 s)",
    "small": "small bursts (Icecast 8 KiB, Shoutcast-style 1 s)",
}
BURST_SHORT = {"stock": "stock settings", "small": "small bursts"}
SINK_NAMES = {"alone": "nothing else on the sink", "10ms": "a 10 ms client on the sink"}
GUI = ("tavilor", "goodvibes")
STACK_NAMES = {"pulseaudio": "PulseAudio", "pipewire": "PipeWire (pipewire-pulse)"}
LOW_LATENCY = {
    "pulseaudio": "`parec --latency-msec=10` on the sink's monitor, which makes the null sink "
                  "render in 10 ms blocks as it would for any low-latency program",
    "pipewire": "`pw-record --latency 10ms` of the sink (`stream.capture.sink`, "
                "`PIPEWIRE_LATENCY=480/48000`), which sets the graph's quantum to 480 "
                "samples at 48 kHz for every node on it",
}


def by_stack(res):
    """The figures of each sound server: a figure is keyed "name|stack", PulseAudio's bare."""
    out = {}
    for fig, v in res.items():
        name, _, stack = fig.partition("|")
        out.setdefault(stack or "pulseaudio", {})[name] = v
    return out
MEMORY_SHARE = 0.75  # of goodvibes' private memory, the lighter GUI peer
DIRTY_SHARE = 0.6  # of goodvibes' private dirty memory
TIMING_TARGET = 1.0  # every timing row, × the best peer
STEADY_TARGET = 0.5  # CPU and wake-ups in both sink conditions, × the best peer
BEFORE = "tavilor-before"  # the build on libmpv, measured beside it or kept from its last run


def values(res, fig, name):
    return [v for v in res.get(fig, {}).get(name, []) if v is not None]


def med(res, fig, name):
    v = values(res, fig, name)
    return statistics.median(v) if v else None


def summary(vals, fmt):
    if not vals:
        return "n/a"
    m = statistics.median(vals)
    if len(vals) == 1:
        return fmt % m
    return "%s (%s–%s, %d)" % (fmt % m, fmt % min(vals), fmt % max(vals), len(vals))


def ours(name):
    """A build of the program (the one measured, or the one before it), never a peer."""
    return name.startswith("tavilor")


def names(res):
    seen = []
    for fig in res.values():
        for n in fig:
            if n not in seen:
                seen.append(n)
    return sorted(seen, key=lambda n: (not ours(n), n != "tavilor", n))


def best_peer(res, fig, gui_only=False):
    best = None
    for n in names(res):
        if ours(n) or (gui_only and n not in GUI):
            continue
        m = med(res, fig, n)
        if m is not None and (best is None or m < best[1]):
            best = (n, m)
    return best


def timing_rows(res, burst):
    rows = []
    for what, label in (("start", "first audio, %s"), ("switch", "station change to %s")):
        for kind in ("icecast", "icy", "http"):
            fig = "%s_%s@%s" % (what, kind, burst)
            if fig in res:
                rows.append((fig, label % KIND_NAMES[kind], "s", "%.3f"))
    return rows


def steady_rows(sink):
    return [("cpu@" + sink, "CPU per 60 s of playback", "s", "%.3f"),
            ("wakeups@" + sink, "wake-ups per second", "/s", "%.0f")]


def target(fig):
    """The ratio to the best peer each row must stay within."""
    return TIMING_TARGET if fig.startswith(("start_", "switch_")) else STEADY_TARGET


def ratio_text(ratio, goal):
    text = "%.2f" % ratio
    return text if ratio <= goal else "**%s**" % text


def lead_table(res, rows, lines, over):
    lines += ["| figure | Tavilor | Tavilor on libmpv (before) | best peer | Tavilor ÷ best peer "
              "| target | before ÷ best peer |", "|---|---|---|---|---|---|---|"]
    for fig, label, unit, fmt in rows:
        t, was, b = med(res, fig, "tavilor"), med(res, fig, BEFORE), best_peer(res, fig)
        shown = ["n/a" if v is None else "%s %s" % (fmt % v, unit) for v in (t, was)]
        peer = "n/a" if b is None else "%s %s %s" % (b[0], fmt % b[1], unit)
        goal = target(fig)
        ratios = []
        for v in (t, was):
            if v is None or b is None:
                ratios.append("n/a")
                continue
            ratio = v / b[1] if b[1] > 0 else float("inf")
            ratios.append(ratio_text(ratio, goal))
            if v is t and ratio > goal:
                over.append((label, ratio, goal))
        lines.append("| %s | %s | %s | %s | %s | ≤ %.1f | %s |" % (
            label, shown[0], shown[1], peer, ratios[0], goal, ratios[1]))
    lines.append("")


def full_table(res, rows, lines):
    cols = [r for r in rows if r[0] in res]
    lines.append("| player | " + " | ".join("%s (%s)" % (r[1], r[2]) for r in cols) + " |")
    lines.append("|---|" + "---|" * len(cols))
    for n in names(res):
        lines.append("| %s | " % n + " | ".join(summary(values(res, fig, n), fmt)
                                               for fig, _, _, fmt in cols) + " |")
    lines.append("")


def release(data):
    """"Debian 12" or "Debian 13": what the run's machine said of itself."""
    return "Debian %s" % data["info"]["machine"]["debian"].split(".")[0]


def release_key(data):
    return release(data).lower().replace(" ", "")


def with_before(data, outdir):
    """data with the libmpv build's figures of the last run that had them, if it has none.

    Once libmpv has left the program its build cannot be made again: its last
    figures stay as they were measured, beside every new run of the release."""
    res = data["results"]
    if any(BEFORE in v for v in res.values()):
        return data, None
    path = os.path.join(outdir, "libmpv-%s.json" % release_key(data))
    if not os.path.exists(path):
        return data, None
    with open(path) as f:
        kept = json.load(f)
    merged = {fig: dict(v) for fig, v in res.items()}
    for fig, vals in kept["results"].items():
        merged.setdefault(fig, {})[BEFORE] = vals
    return dict(data, results=merged), kept["info"]


def keep_before(data, outdir):
    """Keeps the libmpv build's figures of this run for the runs that can no longer make it."""
    res = data["results"]
    mine = {fig: v[BEFORE] for fig, v in res.items() if BEFORE in v}
    if not mine:
        return
    info = {k: data["info"].get(k) for k in ("date", "commit", "runs", "seconds")}
    with open(os.path.join(outdir, "libmpv-%s.json" % release_key(data)), "w") as f:
        json.dump({"info": info, "results": mine}, f, indent=1)


def chart_name(data, stack, first):
    """results.png and results-pipewire.png for the first release, as before; the others'
    names carry the release."""
    parts = ["results"] + ([] if first else [release_key(data)])
    parts += [] if stack == "pulseaudio" else [stack]
    return "-".join(parts) + ".png"


def write(datasets, outdir):
    """RESULTS.md and the charts from the runs of datasets, one per release."""
    runs = []
    for i, data in enumerate(sorted(datasets, key=release)):
        data, kept = with_before(data, outdir)
        runs.append((data, kept, i == 0))
    lines = ["# Benchmarks", "",
             "Tavilor against the players a listener would pick instead, in the offline",
             "station world (every compiled-in address served on loopback, a private",
             "null sink per player on PulseAudio and on PipeWire, Xvfb with openbox), on",
             "%s." % " and ".join(release(d) for d, _, _ in runs),
             "Produced by `bash bench/run.sh` on each release (`bench/report.py` puts the "
             "releases' runs together); do not edit by hand.", "",
             "*Tavilor* is the program on its FFmpeg engine; *Tavilor on libmpv (before)* the "
             "same tree built on libmpv, measured side by side in the same run while it could "
             "still be built. Targets, each a ratio to the best peer measured in the same run: "
             "every timing row ≤ %.1f; CPU and wake-ups in both sink conditions ≤ %.1f; "
             "private dirty memory ≤ %.1f × goodvibes'. Bold: over the target. Medians over "
             "every measurement of the run. Where the time and CPU go, row by row over its "
             "target, and what was tried: [PROFILES.md](PROFILES.md)."
             % (TIMING_TARGET, STEADY_TARGET, DIRTY_SHARE), "",
             "Nothing is pinned to cores: every figure compares players measured in the "
             "same run, the steady ones at the same time, and pinning a player's 8 to 21 "
             "threads to one core would measure something no desktop does.", ""]
    over_all = []
    for data, kept, first in runs:
        info, every = data["info"], by_stack(data["results"])
        rel = release(data)
        lines += ["# %s" % rel, "",
                  "Date: %s · commit %s · %d rounds, %g s of steady playback per sink condition "
                  "and round, whole run %d s." % (info["date"], info["commit"], info["runs"],
                                                 info["seconds"], info.get("elapsed_s", 0)),
                  "", "Machine load (1-minute load average, %d cores): %s." % (
                      info["machine"]["cores"], ", ".join(
                          "%s %.1f" % (w.replace("10ms", "10 ms client"), l)
                          for w, l in info.get("load", []))), ""]
        if kept:
            lines += ["The libmpv build's figures are its last ones on this release: %s, commit "
                      "%s, %s rounds (libmpv has left the program since)."
                      % (kept["date"], kept["commit"], kept["runs"]), ""]
        for stack in [s for s in STACK_NAMES if s in every]:
            res = every[stack]
            lines += ["## %s, %s" % (rel, STACK_NAMES[stack]), ""]
            over = []
            lead_tables(res, lines, over)
            over_all += [(rel, STACK_NAMES[stack]) + o for o in over]
            chart_file = chart_name(data, stack, first)
            lines += ["![chart, %s, %s](%s)" % (rel, STACK_NAMES[stack], chart_file), ""]
            chart(res, os.path.join(outdir, chart_file))
    lines += ["# Rows over their target", ""]
    if over_all:
        lines += ["| release | sound server | row | Tavilor ÷ best peer | target |",
                  "|---|---|---|---|---|"]
        lines += ["| %s | %s | %s | %.2f | ≤ %.1f |" % o for o in over_all]
        lines += ["", "What bounds each: [PROFILES.md](PROFILES.md), first section.", ""]
    else:
        lines += ["None.", ""]
    for data, _, _ in runs:
        every = by_stack(data["results"])
        for stack in [s for s in STACK_NAMES if s in every]:
            lines += ["# Every player, %s, %s" % (release(data), STACK_NAMES[stack]), "",
                      "Median (min–max, number of measurements).", ""]
            every_table(every[stack], lines)
    info = runs[0][0]["info"]
    how(info, lines)
    for data, _, _ in runs:
        info = data["info"]
        lines += ["## Stations, %s" % release(data), ""]
        for line in info.get("stations", []):
            lines.append("- " + line)
        m = info["machine"]
        lines += ["", "## Machine and versions, %s" % release(data), "",
                  "- %s, %d cores, %.1f GiB, Linux %s, Debian %s; shared with other work "
                  "(load above)" % (m["cpu"], m["cores"], m["memory_gib"], m["kernel"],
                                    m["debian"]),
                  "- " + ", ".join("%s %s" % kv for kv in info["versions"].items()), ""]
    with open(os.path.join(outdir, "RESULTS.md"), "w") as f:
        f.write("\n".join(lines))


def how(info, lines):
    lines += ["# How each figure is taken", "",
              "- **first audio**: from just before the process is spawned to the start of the "
              "first 10 ms block of its station heard at the null sink's monitor (recorded "
              "continuously, 16 kHz, samples time-stamped on the monotonic clock, corrected by "
              "the recorder's own offset measured with a 10 ms `pacat` tone at the start: "
              "%+.0f ms). One player at a time on the world's sink, its recorder attached. "
              "Tavilor draws its own station: it is started again until it draws one of the "
              "kind wanted (every round times a start on each kind, under each server "
              "setting), and the others then play that station. With two builds each draws "
              "its own station of that kind, and the others play the route of the build that "
              "started last (the builds take turns at going first): half the rounds the "
              "peers' changes are timed on Tavilor's route, half on the other build's."
              % info.get("recorder_offset_ms", 0),
              "- **station change**: from just before the next-station command is issued to "
              "the first two 10 ms blocks in a row of the next station's tone; one or two "
              "changes per start, along the island's order, counted by the kind of the "
              "station changed to. Commands:"]
    for n, how_ in info.get("next_how", {}).items():
        lines.append("  - %s: %s" % (n, how_ or "none (one input per process): n/a"))
    lines += ["- **server settings**: *stock*: Icecast's `burst-size` as Debian's "
              "`/etc/icecast2/icecast.xml` ships it (65535 bytes, about 4 s at 128 kb/s); the "
              "Shoutcast-style servers hand a new listener 5 s at once, what a stock "
              "Shoutcast DNAS 2.x holds for it (its buffer is adaptive, 5 s by default: "
              "`buffertype=1`, `adaptivebuffersize=5` in the DNAS server's documentation, "
              "Network Buffers; hosting notes describe the server passing what it holds to "
              "a listener at once). *small*: the test world's 8 KiB and 1 s.",
              "- **CPU**: the run time of every thread (`/proc/PID/task/*/schedstat`, in "
              "nanoseconds: the FFmpeg engine's few hundredths of a second a minute are below "
              "what 10 ms ticks of `utime` and `stime` can tell), over %g s of "
              "steady playback that starts 3 s after the sink condition is set, every player "
              "at once, each on a sound server of its own (the same null-sink set-up, "
              "stock settings; on PipeWire a session of pipewire, WirePlumber and "
              "pipewire-pulse, every player a PulseAudio client of it as on Debian's "
              "desktops). *nothing else on the sink*: no other client, so the player's "
              "own buffer sets the sink's pace; *a 10 ms client*: "
              "on PulseAudio, %s; on PipeWire, %s. The order of the two turns each round. "
              "The build before plays a station it drew of the same kind and codec." % (
                  info["seconds"], LOW_LATENCY["pulseaudio"], LOW_LATENCY["pipewire"]),
              "- **wake-ups**: voluntary + involuntary context switches summed over "
              "`/proc/PID/task/*/status`, per second, over the same window; *minimised*: "
              "over %g s after `xdotool windowminimize` (Tavilor only), nothing else on the "
              "sink." % info["minimised_seconds"],
              "- **memory**: `VmHWM` (peak) and `VmRSS` (steady, at the end of the window "
              "with nothing else on the sink) from `/proc/PID/status`; private = "
              "`Private_Clean` + `Private_Dirty` of `/proc/PID/smaps_rollup`; private dirty "
              "= `Private_Dirty` alone (a library's clean pages count as private while no "
              "other process on the machine maps that library).",
              "- Rounds where Tavilor drew a station some peer cannot play (MMS: GStreamer "
              "has no MMS source on Debian 12) are drawn again. The peers' order turns by one "
              "each round, the order of the server settings and of the kinds each round, and "
              "the two builds take turns at going first.", ""]


def lead_tables(res, lines, over):
    bursts = [b for b in ("stock", "small") if any(k.endswith("@" + b) for k in res)]
    sinks = [s for s in ("alone", "10ms") if "cpu@" + s in res]
    for b in bursts:
        lines += ["### Timings, %s" % BURST_NAMES[b], ""]
        mine = []
        lead_table(res, timing_rows(res, b), lines, mine)
        over += [("%s (%s)" % (label, BURST_SHORT[b]), r, g) for label, r, g in mine]
    for s in sinks:
        lines += ["### Steady playback, %s" % SINK_NAMES[s], ""]
        mine = []
        lead_table(res, steady_rows(s), lines, mine)
        over += [("%s (%s)" % (label, SINK_NAMES[s]), r, g) for label, r, g in mine]
    g = med(res, "private_dirty", "goodvibes")
    for who, label in (("tavilor", "Tavilor"), (BEFORE, "Tavilor on libmpv (before)")):
        t = med(res, "private_dirty", who)
        if t is None or g is None:
            continue
        ratio = t / g
        lines += ["Private dirty memory (what no other process can share): %s %.1f MiB, "
                  "goodvibes %.1f MiB: %s × goodvibes (target ≤ %.1f)."
                  % (label, t, g, ratio_text(ratio, DIRTY_SHARE), DIRTY_SHARE), ""]
        if who == "tavilor" and ratio > DIRTY_SHARE:
            over.append(("private dirty memory × goodvibes", ratio, DIRTY_SHARE))
    t, g = med(res, "private", "tavilor"), med(res, "private", "goodvibes")
    if t is not None and g is not None:
        lines += ["Private memory, clean pages too: Tavilor %.1f MiB, goodvibes %.1f MiB: "
                  "%.2f × goodvibes." % (t, g, t / g), ""]


def every_table(res, lines):
    bursts = [b for b in ("stock", "small") if any(k.endswith("@" + b) for k in res)]
    sinks = [s for s in ("alone", "10ms") if "cpu@" + s in res]
    for b in bursts:
        lines += ["## Timings, %s" % BURST_NAMES[b], ""]
        full_table(res, timing_rows(res, b), lines)
    lines += ["## Steady playback", ""]
    rows = []
    for s in sinks:
        rows += [(fig, "%s, %s" % (label, "alone" if s == "alone" else "10 ms client"), u, f)
                 for fig, label, u, f in steady_rows(s)]
    rows += [("wakeups_min", "wake-ups minimised, alone", "/s", "%.0f"),
             ("rss_peak", "peak RSS", "MiB", "%.1f"), ("rss", "steady RSS", "MiB", "%.1f"),
             ("private", "private memory", "MiB", "%.1f"),
             ("private_dirty", "private dirty", "MiB", "%.1f"),
             ("volume_down", "volume 50→0 silent", "s", "%.3f"),
             ("volume_up", "volume 0→100 heard", "s", "%.3f")]
    full_table(res, rows, lines)


def chart(res, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    panels = []
    for what, label in (("start", "first audio, %s (s)"), ("switch", "change to %s (s)")):
        for kind in ("icecast", "icy"):
            panels.append((label % KIND_NAMES[kind],
                           [("stock", "%s_%s@stock" % (what, kind)),
                            ("small burst", "%s_%s@small" % (what, kind))]))
    panels += [("CPU per 60 s (s)", [("alone", "cpu@alone"), ("10 ms client", "cpu@10ms")]),
               ("wake-ups (/s)", [("alone", "wakeups@alone"), ("10 ms client", "wakeups@10ms")]),
               ("private memory (MiB)", [("", "private")]),
               ("peak RSS (MiB)", [("", "rss_peak")])]
    who = names(res)
    fig, axes = plt.subplots(2, 4, figsize=(16, 7.5))
    for ax, (title, series) in zip(axes.flat, panels):
        series = [(lab, key) for lab, key in series if key in res]
        width = 0.8 / max(1, len(series))
        for i, (lab, key) in enumerate(series):
            meds, lo, hi = [], [], []
            for n in who:
                v = values(res, key, n)
                m = statistics.median(v) if v else 0.0
                meds.append(m)
                lo.append(m - min(v) if v else 0.0)
                hi.append(max(v) - m if v else 0.0)
            xs = [k + (i - (len(series) - 1) / 2) * width for k in range(len(who))]
            colours = [{"tavilor": "#c0392b", BEFORE: "#e59866"}.get(n, "#7f8c8d") for n in who]
            ax.bar(xs, meds, width * 0.95, yerr=[lo, hi], color=colours, capsize=2,
                   alpha=1.0 if i == 0 else 0.5, label=lab or None)
        ax.set_xticks(range(len(who)))
        ax.set_xticklabels(who, rotation=30, ha="right", fontsize=8)
        ax.set_title(title, fontsize=10)
        if len(series) > 1:
            ax.legend(fontsize=7, title="solid / light", title_fontsize=7)
    for ax in list(axes.flat)[len(panels):]:
        ax.axis("off")
    fig.suptitle("Median and min–max; Tavilor in red, on libmpv (before) in orange; solid: first condition of each panel, "
                 "light: second; lower is better", fontsize=11)
    fig.tight_layout()
    fig.savefig(path, dpi=90)
    plt.close(fig)


def main():
    """Writes RESULTS.md from every release's run kept beside it (results-debianNN.json)."""
    outdir = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    datasets = []
    for path in sorted(glob.glob(os.path.join(outdir, "results-debian*.json"))):
        with open(path) as f:
            datasets.append(json.load(f))
    if not datasets:
        sys.exit("no results-debian*.json in %s" % outdir)
    write(datasets, outdir)


if __name__ == "__main__":
    main()
