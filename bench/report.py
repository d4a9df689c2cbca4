# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes RESULTS.md and results.png from the figures of one run."""

import os
import statistics

KIND_NAMES = {"icecast": "Icecast", "icy": "Shoutcast-style", "http": "plain HTTP"}
BURST_NAMES = {
    "stock": "stock server settings (Icecast burst 65535 bytes, Shoutcast-style 5 s)",
    "small": "small bursts (Icecast 8 KiB, Shoutcast-style 1 s)",
}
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


def names(res):
    seen = []
    for fig in res.values():
        for n in fig:
            if n not in seen:
                seen.append(n)
    return sorted(seen, key=lambda n: (n != "tavilor", n))


def best_peer(res, fig, gui_only=False):
    best = None
    for n in names(res):
        if n == "tavilor" or (gui_only and n not in GUI):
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
    return [("cpu@" + sink, "CPU per 60 s of playback", "s", "%.2f"),
            ("wakeups@" + sink, "wake-ups per second", "/s", "%.0f")]


def lead_table(res, rows, lines):
    lines += ["| figure | Tavilor | best peer | Tavilor ÷ best peer |", "|---|---|---|---|"]
    for fig, label, unit, fmt in rows:
        t, b = med(res, fig, "tavilor"), best_peer(res, fig)
        if t is None or b is None:
            lines.append("| %s | %s | %s | n/a |" % (
                label, "n/a" if t is None else (fmt % t) + " " + unit,
                "n/a" if b is None else "%s %s %s" % (b[0], fmt % b[1], unit)))
            continue
        ratio = t / b[1] if b[1] > 0 else float("inf")
        lines.append("| %s | %s %s | %s %s %s | %s |" % (
            label, fmt % t, unit, b[0], fmt % b[1], unit,
            ("%.2f" % ratio) if ratio <= 1.0 else "**%.2f**" % ratio))
    lines.append("")


def full_table(res, rows, lines):
    cols = [r for r in rows if r[0] in res]
    lines.append("| player | " + " | ".join("%s (%s)" % (r[1], r[2]) for r in cols) + " |")
    lines.append("|---|" + "---|" * len(cols))
    for n in names(res):
        lines.append("| %s | " % n + " | ".join(summary(values(res, fig, n), fmt)
                                               for fig, _, _, fmt in cols) + " |")
    lines.append("")


def write(data, outdir):
    info, every = data["info"], by_stack(data["results"])
    stacks = [s for s in STACK_NAMES if s in every]
    lines = ["# Benchmarks", "",
             "Tavilor against the players a listener would pick instead, in the offline",
             "station world (every compiled-in address served on loopback, a private",
             "null sink per player on PulseAudio and on PipeWire, Xvfb with openbox).",
             "Produced by `bash bench/run.sh`; do not edit by hand.", "",
             "Date: %s · commit %s · %d rounds, %g s of steady playback per sink condition "
             "and round, whole run %d s." % (info["date"], info["commit"], info["runs"],
                                            info["seconds"], info.get("elapsed_s", 0)),
             "", "Machine load (1-minute load average, %d cores): %s." % (
                 info["machine"]["cores"], ", ".join(
                     "%s %.1f" % (w.replace("10ms", "10 ms client"), l)
                     for w, l in info.get("load", []))),
             "", "Nothing is pinned to cores: every figure compares players measured in the "
             "same run, the steady ones at the same time, and pinning a player's 8 to 21 "
             "threads to one core would measure something no desktop does.",
             "", "Medians over every measurement of the run; bold: Tavilor slower or "
             "heavier than the best peer. Where the time and CPU go, and what was tried: "
             "[PROFILES.md](PROFILES.md).", ""]
    for stack in stacks:
        res = every[stack]
        lines += ["# %s" % STACK_NAMES[stack], ""]
        lead_tables(res, lines)
        chart_file = "results.png" if stack == "pulseaudio" else "results-%s.png" % stack
        lines += ["![chart, %s](%s)" % (STACK_NAMES[stack], chart_file), ""]
        chart(res, os.path.join(outdir, chart_file))
    for stack in stacks:
        lines += ["# Every player, %s" % STACK_NAMES[stack], "",
                  "Median (min–max, number of measurements).", ""]
        every_table(every[stack], lines)
    lines += ["## How each figure is taken", "",
              "- **first audio**: from just before the process is spawned to the start of the "
              "first 10 ms block of its station heard at the null sink's monitor (recorded "
              "continuously, 16 kHz, samples time-stamped on the monotonic clock, corrected by "
              "the recorder's own offset measured with a 10 ms `pacat` tone at the start: "
              "%+.0f ms). One player at a time on the world's sink, its recorder attached. "
              "Tavilor draws its own station: it is started again until it draws one of the "
              "kind wanted (every round times a start on each kind, under each server "
              "setting), and the others then play that station." % info.get(
                  "recorder_offset_ms", 0),
              "- **station change**: from just before the next-station command is issued to "
              "the first two 10 ms blocks in a row of the next station's tone; one or two "
              "changes per start, along the island's order, counted by the kind of the "
              "station changed to. Commands:"]
    for n, how in info.get("next_how", {}).items():
        lines.append("  - %s: %s" % (n, how or "none (one input per process): n/a"))
    lines += ["- **server settings**: *stock*: Icecast's `burst-size` as Debian's "
              "`/etc/icecast2/icecast.xml` ships it (65535 bytes, about 4 s at 128 kb/s); the "
              "Shoutcast-style servers hand a new listener 5 s at once, what a stock "
              "Shoutcast DNAS 2.x holds for it (its buffer is adaptive, 5 s by default: "
              "`buffertype=1`, `adaptivebuffersize=5` in the DNAS server's documentation, "
              "Network Buffers; hosting notes describe the server passing what it holds to "
              "a listener at once). *small*: the test world's 8 KiB and 1 s.",
              "- **CPU**: user + system of every thread (`/proc/PID/stat`), over %g s of "
              "steady playback that starts 3 s after the sink condition is set, every player "
              "at once, each on a sound server of its own (the same null-sink set-up, "
              "stock settings; on PipeWire a session of pipewire, WirePlumber and "
              "pipewire-pulse, every player a PulseAudio client of it as on Debian's "
              "desktops). *nothing else on the sink*: no other client, so the player's "
              "own buffer sets the sink's pace; *a 10 ms client*: "
              "on PulseAudio, %s; on PipeWire, %s. The order of the two turns each round." % (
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
              "each round, the order of the server settings and of the kinds each round.",
              "", "## Stations", ""]
    for line in info.get("stations", []):
        lines.append("- " + line)
    m = info["machine"]
    lines += ["", "## Machine and versions", "",
              "- %s, %d cores, %.1f GiB, Linux %s, Debian %s; shared with other work "
              "(load above)" % (m["cpu"], m["cores"], m["memory_gib"], m["kernel"],
                                m["debian"]),
              "- " + ", ".join("%s %s" % kv for kv in info["versions"].items()), ""]
    with open(os.path.join(outdir, "RESULTS.md"), "w") as f:
        f.write("\n".join(lines))


def lead_tables(res, lines):
    bursts = [b for b in ("stock", "small") if any(k.endswith("@" + b) for k in res)]
    sinks = [s for s in ("alone", "10ms") if "cpu@" + s in res]
    for b in bursts:
        lines += ["## Timings, %s" % BURST_NAMES[b], ""]
        lead_table(res, timing_rows(res, b), lines)
    for s in sinks:
        lines += ["## Steady playback, %s" % SINK_NAMES[s], ""]
        lead_table(res, steady_rows(s), lines)
    t, g = med(res, "private", "tavilor"), med(res, "private", "goodvibes")
    if t is not None and g is not None:
        lines += ["Private memory: Tavilor %.1f MiB, goodvibes %.1f MiB: %.2f × goodvibes "
                  "(at most %.2f wanted)." % (t, g, t / g, MEMORY_SHARE), ""]
    t, g = med(res, "private_dirty", "tavilor"), med(res, "private_dirty", "goodvibes")
    if t is not None and g is not None:
        lines += ["Private dirty memory (what no other process can share): Tavilor %.1f MiB, "
                  "goodvibes %.1f MiB: %.2f × goodvibes." % (t, g, t / g), ""]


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
            colours = [("#c0392b" if n == "tavilor" else "#7f8c8d") for n in who]
            ax.bar(xs, meds, width * 0.95, yerr=[lo, hi], color=colours, capsize=2,
                   alpha=1.0 if i == 0 else 0.5, label=lab or None)
        ax.set_xticks(range(len(who)))
        ax.set_xticklabels(who, rotation=30, ha="right", fontsize=8)
        ax.set_title(title, fontsize=10)
        if len(series) > 1:
            ax.legend(fontsize=7, title="solid / light", title_fontsize=7)
    for ax in list(axes.flat)[len(panels):]:
        ax.axis("off")
    fig.suptitle("Median and min–max; Tavilor in red; solid: first condition of each panel, "
                 "light: second; lower is better", fontsize=11)
    fig.tight_layout()
    fig.savefig(path, dpi=90)
    plt.close(fig)
