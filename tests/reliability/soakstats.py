#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Per-thread CPU, context switches and memory of a process, logged and tabulated.

The long soak writes one block of lines per sample (every 5 minutes) for the
program and for its control, a plain mpv beside it; this module reads those
figures from /proc, writes them as lines of `key=value` fields starting with
"soak:", and reads them back from a log into a table per 10 minutes:

    soakstats.py LOG                     the table of a soak's log
    soakstats.py LOG --every 10 --skip 5 windows of 10 minutes after the first 5

CPU seconds alone cannot tell a creep of the program from a busier machine
(these machines are shared and have no hardware counters), so each window's
CPU is also given as the ratio of the program's to the control's: both run
the same engine on the same kind of stream, so a machine that gets busier
slows both.
"""

import argparse
import os
import sys

TICK = os.sysconf("SC_CLK_TCK")
PREFIX = "soak:"


def _read(path):
    with open(path) as f:
        return f.read()


def _stat_fields(text):
    # The name in parentheses may hold spaces; the fields after it do not.
    return text.rsplit(")", 1)[1].split()


def threads(pid):
    """{tid: (name, cpu seconds, voluntary switches, involuntary switches)}."""
    out = {}
    base = "/proc/%d/task" % pid
    for tid in os.listdir(base):
        try:
            f = _stat_fields(_read("%s/%s/stat" % (base, tid)))
            name = _read("%s/%s/comm" % (base, tid)).strip()
            status = _read("%s/%s/status" % (base, tid))
        except (FileNotFoundError, ProcessLookupError):
            continue  # ended between the listing and the reads
        vol = invol = 0
        for line in status.splitlines():
            if line.startswith("voluntary_ctxt_switches:"):
                vol = int(line.split()[1])
            elif line.startswith("nonvoluntary_ctxt_switches:"):
                invol = int(line.split()[1])
        out[int(tid)] = (name, (int(f[11]) + int(f[12])) / TICK, vol, invol)
    return out


def memory(pid):
    """(RSS, private, private dirty) in KiB, from smaps_rollup. Private is every
    Private_* line, the pages no other process maps; its clean part (library
    pages) moves whenever another process maps the same libraries, so the dirty
    part, the process's own heap and stacks, is the one to follow for growth."""
    rss = 0
    for line in _read("/proc/%d/status" % pid).splitlines():
        if line.startswith("VmRSS:"):
            rss = int(line.split()[1])
    private = dirty = 0
    for line in _read("/proc/%d/smaps_rollup" % pid).splitlines():
        if line.startswith("Private_"):
            private += int(line.split()[1])
            if line.startswith("Private_Dirty:"):
                dirty = int(line.split()[1])
    return rss, private, dirty


def process_cpu(pid):
    """CPU seconds of the whole process, threads that have ended included."""
    f = _stat_fields(_read("/proc/%d/stat" % pid))
    return (int(f[11]) + int(f[12])) / TICK


def sample_lines(t_min, label, pid):
    """The log lines of one sample of one process: a line for the process, one per thread."""
    rss, private, dirty = memory(pid)
    ts = threads(pid)
    lines = ["%s t=%.2f proc=%s pid=%d cpu=%.2f rss=%d private=%d dirty=%d threads=%d"
             % (PREFIX, t_min, label, pid, process_cpu(pid), rss, private, dirty, len(ts))]
    for tid in sorted(ts):
        name, cpu, vol, invol = ts[tid]
        lines.append("%s t=%.2f proc=%s tid=%d name=%s cpu=%.2f vcsw=%d ivcsw=%d"
                     % (PREFIX, t_min, label, tid, name.replace(" ", "_") or "?", cpu, vol, invol))
    return lines


# -- reading a log back --------------------------------------------------------------

def parse(lines):
    """{label: {t: {"cpu":, "rss":, "private": (dirty), "threads": {tid: (name, cpu, csw)}}}}."""
    data = {}
    for line in lines:
        at = line.find(PREFIX)
        if at < 0:
            continue
        fields = dict(kv.split("=", 1) for kv in line[at + len(PREFIX):].split() if "=" in kv)
        if "t" not in fields or "proc" not in fields:
            continue
        t = float(fields["t"])
        sample = data.setdefault(fields["proc"], {}).setdefault(
            t, {"cpu": None, "rss": None, "private": None, "threads": {}})
        if "tid" in fields:
            sample["threads"][int(fields["tid"])] = (
                fields["name"], float(fields["cpu"]), int(fields["vcsw"]) + int(fields["ivcsw"]))
        else:
            # Logs without the dirty part follow all private memory instead.
            sample.update(cpu=float(fields["cpu"]), rss=int(fields["rss"]),
                          private=int(fields.get("dirty", fields["private"])))
    return data


def switches_between(a, b):
    """Context switches between two samples: threads of both by their id, threads
    born in between from zero (threads that ended in between are lost to /proc)."""
    total = 0
    for tid, (_, _, csw) in b["threads"].items():
        total += csw - (a["threads"][tid][2] if tid in a["threads"] else 0)
    return total


def windows(times, every, skip):
    """[(t0, t1)]: the first `skip` minutes, then windows of `every` minutes, the
    last one shorter if the run ends inside it."""
    out = []
    end = max(times)
    if skip > 0:
        out.append((0.0, min(skip, end)))
    t = skip
    while t < end - 1e-6:
        out.append((t, min(t + every, end)))
        t += every
    return out


def nearest(samples, t):
    key = min(samples, key=lambda s: abs(s - t))
    return samples[key]


def table(data, every=10.0, skip=5.0, program="tavilor", control="control", memory_after=20.0):
    """The table as text: per window, each process's CPU (% of one core), the program's
    CPU as a ratio to the control's, context switches a second, RSS and private dirty
    memory at the window's end; each as a change from the first full window (CPU ratio and
    switches) or from the sample at `memory_after` minutes (memory)."""
    prog = data.get(program, {})
    ctl = data.get(control, {})
    if len(prog) < 2:
        return "no samples of %s in the log" % program
    rows = []
    for t0, t1 in windows(list(prog), every, skip):
        a, b = nearest(prog, t0), nearest(prog, t1)
        secs = (t1 - t0) * 60.0
        row = {"w": "%5s-%-5s" % ("%.4g" % t0, "%.4g" % t1), "t0": t0, "t1": t1,
               "cpu": (b["cpu"] - a["cpu"]) / secs * 100, "csw": switches_between(a, b) / secs,
               "rss": b["rss"] / 1024.0, "priv": b["private"] / 1024.0}
        if len(ctl) >= 2:
            ca, cb = nearest(ctl, t0), nearest(ctl, t1)
            row["ccpu"] = (cb["cpu"] - ca["cpu"]) / secs * 100
            row["ccsw"] = switches_between(ca, cb) / secs
            row["crss"] = cb["rss"] / 1024.0
            row["ratio"] = row["cpu"] / row["ccpu"] if row["ccpu"] > 0 else float("nan")
        rows.append(row)
    if not rows:
        return "%s: one sample so far, no window to show" % program
    full = [r for r in rows if r["t0"] >= skip and r["t1"] - r["t0"] >= every - 1e-6]
    base = full[0] if full else rows[0]
    mem_base = nearest(prog, memory_after)
    mem_rss, mem_priv = mem_base["rss"] / 1024.0, mem_base["private"] / 1024.0

    def pct(v, ref):
        return (v - ref) / ref * 100 if ref else float("nan")

    has_ctl = "ratio" in base
    head = ("minutes      %s CPU%%  ctl CPU%%  ratio  Δratio   cs/s  Δcs/s  ctl cs/s  "
            "RSS MiB  ΔRSS  priv MiB  Δpriv  ctl RSS" % program[:7].rjust(7))
    out = [head, "-" * len(head)]
    for r in rows:
        late = r["t1"] >= memory_after
        out.append("%s  %7.2f  %8s  %5s  %6s  %5.0f  %+5.1f%%  %8s  %7.1f  %5s  %8.1f  %5s  %7s" % (
            r["w"], r["cpu"],
            "%.2f" % r["ccpu"] if has_ctl else "-",
            "%.3f" % r["ratio"] if has_ctl else "-",
            "%+.1f%%" % pct(r["ratio"], base["ratio"]) if has_ctl else "-",
            r["csw"], pct(r["csw"], base["csw"]),
            "%.0f" % r["ccsw"] if has_ctl else "-",
            r["rss"], "%+.1f" % (r["rss"] - mem_rss) if late else "",
            r["priv"], "%+.1f" % (r["priv"] - mem_priv) if late else "",
            "%.1f" % r["crss"] if has_ctl else "-"))
    out.append("Δratio, Δcs/s: change from minutes %s; ΔRSS, Δpriv: MiB since minute %.0f; "
               "priv: Private_Dirty (all Private_* where the log has no dirty figure)"
               % (base["w"].strip(), memory_after))
    out += [""] + thread_table(prog, base, rows[-1], program)
    if has_ctl:
        out += [""] + thread_table(ctl, base, rows[-1], control)
    return "\n".join(out)


def thread_table(samples, first, last, label):
    """Per thread name: CPU (% of a core) and switches a second, first and last window."""

    def by_name(t0, t1):
        a, b = nearest(samples, t0), nearest(samples, t1)
        secs = max(1e-9, (t1 - t0) * 60.0)
        acc = {}
        for tid, (name, cpu, csw) in b["threads"].items():
            pcpu, pcsw = (a["threads"][tid][1], a["threads"][tid][2]) if tid in a["threads"] else (0, 0)
            c, s = acc.get(name, (0.0, 0.0))
            acc[name] = (c + (cpu - pcpu) / secs * 100, s + (csw - pcsw) / secs)
        return acc

    f, l = by_name(first["t0"], first["t1"]), by_name(last["t0"], last["t1"])
    out = ["%s threads   CPU%% %s  CPU%% %s   cs/s %s  cs/s %s"
           % (label, first["w"].strip(), last["w"].strip(), first["w"].strip(), last["w"].strip())]
    for name in sorted(set(f) | set(l), key=lambda n: -l.get(n, f.get(n, (0, 0)))[0]):
        fc, fs = f.get(name, (0.0, 0.0))
        lc, ls = l.get(name, (0.0, 0.0))
        out.append("  %-18s %8.3f  %8.3f   %7.1f  %7.1f" % (name, fc, lc, fs, ls))
    return out


def main(argv):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    p.add_argument("log", help="the soak's log")
    p.add_argument("--every", type=float, default=10.0, help="minutes per window")
    p.add_argument("--skip", type=float, default=5.0, help="minutes before the first full window")
    args = p.parse_args(argv)
    with open(args.log, errors="replace") as f:
        print(table(parse(f), args.every, args.skip))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
