#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""When the player's start cushion lets a stream's first sound start, from
how the stream's first data arrives on loopback: Icecast and the
Shoutcast-style server, each with its stock burst, the test world's small
one and none. Today's start is the stream's first byte; the cushion's is the first
moment at least 0.2 s is kept, arriving at twice the stream's pace (a
burst; or more kept than the time since the request), else the moment
1.5 s is kept. Run on its own:

    /usr/bin/python3 bench/cushion_start.py [--rounds 5]
"""

import argparse
import os
import socket
import statistics
import sys
import time
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))

from peers import icecast as icecast_peer  # noqa: E402
from peers import shout as shout_peer  # noqa: E402

RATE = 128000 / 8  # the tones' bytes a second
START_MS, BURST_MS = 1500, 200


def arrivals(url, until_s=2.5):
    """(seconds since the request, body bytes so far) at every read."""
    u = urllib.parse.urlsplit(url)
    asked = time.monotonic()
    s = socket.create_connection((u.hostname, u.port), timeout=5)
    try:
        s.sendall(b"GET %s HTTP/1.0\r\nHost: %s\r\n\r\n" % (u.path.encode(), u.hostname.encode()))
        head, body, points = b"", 0, []
        while time.monotonic() - asked < until_s:
            chunk = s.recv(65536)
            if not chunk:
                break
            now = time.monotonic() - asked
            if b"\r\n\r\n" not in head:
                head += chunk
                if b"\r\n\r\n" not in head:
                    continue
                body = len(head.split(b"\r\n\r\n", 1)[1])
            else:
                body += len(chunk)
            points.append((now, body))
            if body >= RATE * 2:
                break
        return points
    finally:
        s.close()


def starts(points):
    """(first body byte, cushion's start) in seconds. The arrival rate is
    the engine's: over the stream's life so far, from its first byte."""
    body = [(t, n) for t, n in points if n > 0]
    if not body:
        return float("nan"), float("nan")
    first = body[0][0]
    for t, n in body:
        kept_ms = n / RATE * 1000
        arrival = n / max(t - first, 0.001)
        burst = arrival >= 2 * RATE or kept_ms > t * 1000
        if kept_ms >= START_MS or (kept_ms >= BURST_MS and burst):
            return first, t
    return first, float("nan")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()
    settings = [("Icecast, stock burst (65535 B)", "ice", icecast_peer.STOCK_BURST),
                ("Icecast, small burst (8 KiB)", "ice", 8192),
                ("Icecast, no burst", "ice", 0),
                ("Shoutcast-style, stock burst (5 s)", "shout", shout_peer.STOCK_BURST),
                ("Shoutcast-style, small burst (1 s)", "shout", 1.0),
                ("Shoutcast-style, no burst", "shout", 0.0)]
    rows = {name: [] for name, _, _ in settings}
    with icecast_peer.Icecast([icecast_peer.Mount("/a", 660)]) as ice, \
            shout_peer.StreamServer({"/b": shout_peer.Route.icy(440)}) as shout:
        for rnd in range(args.rounds):
            for name, kind, burst in settings:
                if kind == "ice":
                    if ice.burst_size != burst:
                        # Icecast reads its burst at start only.
                        ice.stop()
                        ice.burst_size = burst
                        ice.start()
                    url = ice.url("/a")
                else:
                    shout.set_burst(burst)
                    url = shout.url("/b")
                time.sleep(0.5)
                rows[name].append(starts(arrivals(url)))
    print("| server | first byte (today's start) | start on the cushion | later by |")
    print("|---|---|---|---|")
    for name, _, _ in settings:
        first = statistics.median(r[0] for r in rows[name])
        start = statistics.median(r[1] for r in rows[name])
        print("| %s | %.3f s | %.3f s | %.3f s |" % (name, first, start, start - first))
    print("medians of %d rounds" % args.rounds)


if __name__ == "__main__":
    main()
