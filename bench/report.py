"""Writes RESULTS.md and results.png from the figures of one run."""

import os
import statistics

# figure key, heading, unit, format, lower is better
FIGURES = [
    ("start", "first audio", "s", "%.3f"),
    ("switch", "next station", "s", "%.3f"),
    ("volume_down", "volume 50→0 silent", "s", "%.3f"),
    ("volume_up", "volume 0→100 heard", "s", "%.3f"),
    ("cpu", "CPU per 60 s", "s", "%.2f"),
    ("wakeups", "wake-ups playing", "/s", "%.0f"),
    ("wakeups_min", "wake-ups minimised", "/s", "%.0f"),
    ("rss_peak", "peak RSS", "MiB", "%.1f"),
    ("rss", "steady RSS", "MiB", "%.1f"),
    ("rss_growth", "RSS growth over the run", "MiB", "%+.1f"),
    ("private", "private memory", "MiB", "%.1f"),
]
RATIO_FIGURES = ["start", "switch", "cpu", "wakeups", "private"]
GUI = ("tavilor", "goodvibes")


def values(res, fig, name):
    return [v for v in res.get(fig, {}).get(name, []) if v is not None]


def summary(vals, fmt):
    if not vals:
        return "n/a"
    med = statistics.median(vals)
    if len(vals) == 1:
        return fmt % med
    return "%s (%s–%s)" % (fmt % med, fmt % min(vals), fmt % max(vals))


def ratios(res, fig, peer):
    """Tavilor / peer, round by round (only rounds where both have a figure)."""
    a = res.get(fig, {}).get("tavilor", [])
    b = res.get(fig, {}).get(peer, [])
    return [x / y for x, y in zip(a, b) if x is not None and y is not None and y > 0]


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
        v = values(res, fig, n)
        if v and (best is None or statistics.median(v) < best[1]):
            best = (n, statistics.median(v))
    return best


def targets(res):
    out = []

    def med(fig, n="tavilor"):
        v = values(res, fig, n)
        return statistics.median(v) if v else None

    for fig, label in (("start", "first audio at or below the best peer"),
                       ("switch", "station change at or below the best peer")):
        t, b = med(fig), best_peer(res, fig)
        if t is not None and b:
            out.append((label, "%.3f s vs %s %.3f s" % (t, b[0], b[1]), t <= b[1]))
    t = med("switch")
    if t is not None:
        out.append(("station change under 150 ms", "%.3f s" % t, t < 0.150))
    t, b = med("cpu"), best_peer(res, "cpu")
    if t is not None and b:
        out.append(("CPU at or below 0.6 × the best peer",
                    "%.2f s vs 0.6 × %s %.2f s = %.2f s" % (t, b[0], b[1], 0.6 * b[1]),
                    t <= 0.6 * b[1]))
    t, b = med("private"), best_peer(res, "private", gui_only=True)
    if t is not None and b:
        out.append(("private memory at or below the best GUI peer",
                    "%.1f MiB vs %s %.1f MiB" % (t, b[0], b[1]), t <= b[1]))
    g = values(res, "rss_growth", "tavilor")
    if g:
        out.append(("resident memory flat over the run", "growth %s MiB" % summary(g, "%+.1f"),
                    max(g) <= 1.0))
    for fig, label in (("wakeups", "wake-ups playing ≤ 150/s"),
                       ("wakeups_min", "wake-ups minimised ≤ 150/s and ≤ playing")):
        t = med(fig)
        if t is not None:
            ok = t <= 150 and (fig == "wakeups" or t <= (med("wakeups") or 0) + 5)
            out.append((label, "%.0f/s" % t, ok))
    t = med("volume_down")
    if t is not None:
        out.append(("volume bar takes effect within 100 ms (lowered to 0)", "%.3f s" % t, t <= 0.1))
    return out


def write(data, outdir):
    info, res = data["info"], data["results"]
    lines = ["# Benchmarks", "",
             "Tavilor against the players a listener would pick instead, in the offline",
             "station world (every compiled-in address served on loopback, one private",
             "PulseAudio null sink, Xvfb with openbox). Produced by `bash bench/run.sh`;",
             "do not edit by hand.", "",
             "Date: %s · commit %s · %d rounds, %g s of steady playback per round, "
             "whole run %d s." % (info["date"], info["commit"], info["runs"], info["seconds"],
                                  info.get("elapsed_s", 0)),
             "", "![chart](results.png)", "",
             "## Figures", "",
             "Median (min–max) over the rounds.", ""]
    cols = [f for f in FIGURES if f[0] in res]
    lines.append("| player | " + " | ".join("%s (%s)" % (h, u) for _, h, u, _ in cols) + " |")
    lines.append("|---|" + "---|" * len(cols))
    for n in names(res):
        lines.append("| %s | " % n + " | ".join(summary(values(res, k, n), fmt)
                                               for k, _, _, fmt in cols) + " |")
    if "tavilor" in names(res):
        lines += ["", "## Tavilor ÷ peer, round by round", "",
                  "Below 1 means Tavilor is faster or lighter. Median (min–max).", ""]
        rcols = [f for f in FIGURES if f[0] in RATIO_FIGURES and f[0] in res]
        lines.append("| peer | " + " | ".join(h for _, h, _, _ in rcols) + " |")
        lines.append("|---|" + "---|" * len(rcols))
        for n in names(res):
            if n == "tavilor":
                continue
            lines.append("| %s | " % n + " | ".join(summary(ratios(res, k, n), "%.2f")
                                                   for k, _, _, _ in rcols) + " |")
        lines += ["", "## Targets", "", "| target | measured | met |", "|---|---|---|"]
        for label, measured, ok in targets(res):
            lines.append("| %s | %s | %s |" % (label, measured, "yes" if ok else "**no**"))
    lines += ["", "## How each figure is taken", "",
              "- **first audio**: from just before the process is spawned to the start of the "
              "first 10 ms block of its station heard at the null sink's monitor (recorded "
              "continuously, 16 kHz, samples time-stamped on the monotonic clock, corrected by the recorder's "
              "own offset measured with a 10 ms `pacat` tone at the start: %+.0f ms). Alone on "
              "the sink." % info.get("recorder_offset_ms", 0),
              "- **next station**: from just before the next-station command is issued to "
              "the first two 10 ms blocks in a row of the next station's tone. Commands:"]
    for n, how in info.get("next_how", {}).items():
        lines.append("  - %s: %s" % (n, how or "none (one input per process): n/a"))
    lines += ["- **CPU**: user + system of every thread (`/proc/PID/stat`), over %g s of "
              "steady playback that starts 3 s after the station is heard (and after its server's recorder and low-latency keep-alive listener have gone: a 20 ms listener on the monitor drives the null sink in small blocks, which wakes mpv, GStreamer and Tavilor about twice as often as a desktop's sink does)." % info["seconds"],
              "- **wake-ups**: voluntary + involuntary context switches summed over "
              "`/proc/PID/task/*/status`, per second, over the same window; *minimised*: "
              "over %g s after `xdotool windowminimize` (Tavilor only)."
              % info["minimised_seconds"],
              "- **memory**: `VmHWM` (peak) and `VmRSS` (steady, at the end) from "
              "`/proc/PID/status`; private = `Private_Clean` + `Private_Dirty` of "
              "`/proc/PID/smaps_rollup`; growth = RSS at the end minus RSS at the start.",
              "- Every player plays the station Tavilor drew in that round (it has no "
              "options), and steps to the same next station. Rounds where it drew a station "
              "some peer cannot play (MMS: GStreamer has no MMS source on Debian 12) are "
              "drawn again. The peers' order turns by one each round.",
              "- The world's Icecast sends a new listener a burst of 8 KiB (0.5 s at 128 kb/s), "
              "its Shoutcast-style servers 1 s: the peers that buffer before playing "
              "(GStreamer's, ffplay's probe) wait for the live stream on the Icecast stations.",
              "- The steady figures of one round are taken with all players at once, each on "
              "a PulseAudio server of its own (the same null-sink set-up), so that 60 s per "
              "player per round fit in the run; the timings are taken one player at a time "
              "on the world's sink.",
              "", "## Stations per round", ""]
    for i, (a, b) in enumerate(zip(info["stations"].get("A", []),
                                   info["stations"].get("B", []) or
                                   [[]] * len(info["stations"].get("A", [])))):
        lines.append("- round %d: timings %s → %s; steady %s" % (
            i + 1, a[0], a[1], b[0] if b else "-"))
    m = info["machine"]
    lines += ["", "## Machine and versions", "",
              "- %s, %d cores, %.1f GiB, Linux %s, Debian %s (load average before the run: "
              "%.1f; other work may have shared the machine)"
              % (m["cpu"], m["cores"], m["memory_gib"], m["kernel"], m["debian"],
                 m["load_before"]),
              "- " + ", ".join("%s %s" % kv for kv in info["versions"].items()), ""]
    with open(os.path.join(outdir, "RESULTS.md"), "w") as f:
        f.write("\n".join(lines))
    chart(res, os.path.join(outdir, "results.png"))


def chart(res, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    figs = [f for f in FIGURES if f[0] in ("start", "switch", "cpu", "wakeups", "private",
                                           "rss_peak") and f[0] in res]
    who = names(res)
    fig, axes = plt.subplots(2, 3, figsize=(13, 7))
    for ax, (key, head, unit, _) in zip(axes.flat, figs):
        meds, lo, hi, labels = [], [], [], []
        for n in who:
            v = values(res, key, n)
            if not v:
                continue
            m = statistics.median(v)
            meds.append(m)
            lo.append(m - min(v))
            hi.append(max(v) - m)
            labels.append(n)
        if key == "wakeups" and values(res, "wakeups_min", "tavilor"):
            v = values(res, "wakeups_min", "tavilor")
            m = statistics.median(v)
            meds.insert(1, m)
            lo.insert(1, m - min(v))
            hi.insert(1, max(v) - m)
            labels.insert(1, "tavilor\nminimised")
        colours = ["#c0392b" if n.startswith("tavilor") else "#7f8c8d" for n in labels]
        ax.bar(range(len(meds)), meds, yerr=[lo, hi], color=colours, capsize=3)
        ax.set_xticks(range(len(meds)))
        ax.set_xticklabels(labels, rotation=30, ha="right", fontsize=8)
        ax.set_title("%s (%s)" % (head, unit), fontsize=10)
    for ax in list(axes.flat)[len(figs):]:
        ax.axis("off")
    fig.suptitle("Median and min–max over the rounds; lower is better", fontsize=11)
    fig.tight_layout()
    fig.savefig(path, dpi=90)
    plt.close(fig)
