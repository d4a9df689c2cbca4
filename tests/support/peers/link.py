# SPDX-License-Identifier: GPL-3.0-or-later
"""A weak link between a player and one station, inside a network namespace.

The station's host is pointed at an address of its own on the loopback
(127.0.0.3), where a relay listens and passes every connection on to the
real server at 127.0.0.1. Only the hop between the player and the relay is
shaped, so that the station's source, the other stations and everything on
a Unix socket (the sound server, X, the session bus) keep a clean loopback:

- rate: an HTB class on lo with a tbf leaf, for the packets the relay
  sends (a u32 match on its address); the kernel here has no netem.
- loss: nftables drops packets to and from the relay's address at random
  (numgen), on the input hook: a packet dropped at output would be reported
  to the sending TCP at once and sent again, which is no loss at all.
- delay, jitter, stalls: the relay itself, which holds each chunk it reads
  until its time comes (in order: bytes of one stream never overtake).

The relay holds a bounded amount (its queue and small socket buffers), so
that a player the link cannot keep up with makes the server's own queue for
it grow, as a real one does.
"""

import collections
import contextlib
import math
import random
import socket
import subprocess
import threading
import time

from . import proc as _proc

RELAY_ADDRESS = "127.0.0.3"
SERVER_ADDRESS = "127.0.0.1"
NFT_TABLE = "weaklink"
WMEM = "/proc/sys/net/ipv4/tcp_wmem"
# A full TCP segment (timestamps on) at the MTU the link is given: tbf
# counts whole packets, the stream's rate is payload. (Measured on lo: the
# tbf counted 1.03 bytes a byte of payload at 0.9 × the stream's rate,
# about the IP packet's share; the player got 0.90 to 0.92 × the stream.)
MTU = 1500
FRAME, PAYLOAD = MTU, MTU - 52


class Profile:
    """What the link does. rate: payload bytes a second (None: unshaped); loss:
    percent of packets lost each way; up_ms: the request's one-way delay;
    down_ms, down_p95_ms: the median and 95th percentile of the other way's,
    drawn afresh every `jitter_every` s and followed smoothly in between;
    stall: (every, length) in seconds, the link carrying nothing for `length`
    s every `every` s from start()."""

    def __init__(self, rate=None, loss=0, up_ms=0, down_ms=0, down_p95_ms=None,
                 jitter_every=1.0, stall=None, seed=30):
        self.rate = rate
        self.loss = loss
        self.up = up_ms / 1000.0
        self.down = down_ms / 1000.0
        self.down_p95 = (down_p95_ms or down_ms) / 1000.0
        # Capped a little above the 95th percentile: a rise of seconds is a
        # stall, which a profile of its own plays.
        self.ceiling = 1.2 * self.down_p95
        self.jitter_every = jitter_every
        self.stall = stall
        self.rng = random.Random(seed)
        self.knots = []
        self.t0 = None

    def start(self, at=None):
        """The link's clock starts: stalls and the jitter are counted from here."""
        self.t0 = time.monotonic() if at is None else at

    def down_delay(self, now):
        """The one-way delay (s) of the server's bytes that reach the relay at `now`."""
        if self.down_p95 <= self.down or self.t0 is None:
            return self.down
        k = (now - self.t0) / self.jitter_every
        while len(self.knots) < int(k) + 2:
            self.knots.append(self._draw())
        i = max(0, int(k))
        frac = min(1.0, max(0.0, k - i))
        return self.knots[i] + (self.knots[i + 1] - self.knots[i]) * frac

    def _draw(self):
        # Log-normal around the median, its spread set by the 95th percentile.
        sigma = math.log(self.down_p95 / self.down) / 1.645
        return min(self.ceiling, self.down * math.exp(self.rng.gauss(0.0, sigma)))

    def stalled_until(self, now):
        """The end of the stall under way at `now`, or None."""
        if not self.stall or self.t0 is None or now < self.t0:
            return None
        every, length = self.stall
        into = (now - self.t0) % every
        start = now - into
        if now - self.t0 >= every and into < length:
            return start + length
        return None

    def stalls(self, until):
        """The stalls (start, end) from start() to `until`."""
        if not self.stall or self.t0 is None:
            return []
        every, length = self.stall
        n = int((until - self.t0) // every)
        return [(self.t0 + k * every, self.t0 + k * every + length) for k in range(1, n + 1)]

    def round_trips(self, start, end, step=0.1):
        """The round trips (s) the relay gave, sampled every `step` s."""
        out, t = [], start
        while t < end:
            out.append(self.up + self.down_delay(t))
            t += step
        return out

    def queue_limit(self):
        """Bytes the relay may hold: what the longest delay or stall keeps at the
        stream's rate (16000 B/s, the stations' 128 kbit/s), and a little more."""
        longest = max(self.up, self.ceiling) + (self.stall[1] if self.stall else 0.0)
        return 16384 + int(16000 * longest)


def percentile(values, p):
    if not values:
        return None
    s = sorted(values)
    return s[min(len(s) - 1, int(p / 100.0 * len(s)))]


class Connection:
    """What the relay saw of one connection."""

    def __init__(self, accepted):
        self.accepted = accepted
        self.sent = 0            # bytes handed on to the player
        self.first_byte = None   # when the first of them went
        self.last_byte = None
        self.longest_pause = 0.0  # between two chunks handed on (s)
        self.server_closed = None  # the server ended the connection (monotonic)
        self.player_closed = None


class Relay(_proc.Service):
    """Listens at RELAY_ADDRESS:port and passes each connection on to
    SERVER_ADDRESS:port through the profile's delays and stalls."""

    def __init__(self, port, profile):
        self.port = port
        self.profile = profile
        self.listener = None
        self.connections = []
        self.sockets = []
        self.lock = threading.Lock()

    def start(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((RELAY_ADDRESS, self.port))
        self.listener.listen(16)
        threading.Thread(target=self._accept, daemon=True).start()
        return self

    def _accept(self):
        while True:
            try:
                player, _ = self.listener.accept()
            except OSError:
                return
            conn = Connection(time.monotonic())
            server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            # Small buffers on both sides: what the link cannot carry stays
            # in the server's queue, not in the kernel's buffers here.
            server.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8192)
            player.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 8192)
            try:
                server.connect((SERVER_ADDRESS, self.port))
            except OSError:
                player.close()
                server.close()
                continue
            with self.lock:
                self.connections.append(conn)
                self.sockets += [player, server]
            queue = _Queue(self.profile.queue_limit())
            for target, args in ((self._upstream, (player, server, conn)),
                                 (self._read_down, (server, queue, conn)),
                                 (self._write_down, (queue, player, server, conn))):
                threading.Thread(target=target, args=args, daemon=True).start()

    def _hold(self, due):
        """Sleeps until `due` and past any stall then under way."""
        while True:
            now = time.monotonic()
            if now < due:
                time.sleep(due - now)
                continue
            until = self.profile.stalled_until(now)
            if until is None:
                return
            time.sleep(until - now)

    def _upstream(self, player, server, conn):
        try:
            while True:
                data = player.recv(16384)
                if not data:
                    break
                self._hold(time.monotonic() + self.profile.up)
                server.sendall(data)
        except OSError:
            pass
        conn.player_closed = time.monotonic()
        _shut(server)

    def _read_down(self, server, queue, conn):
        last = 0.0
        try:
            while queue.wait_room():
                data = server.recv(4096)
                if not data:
                    break
                now = time.monotonic()
                last = max(last, now + self.profile.down_delay(now))
                queue.put(last, data)
        except OSError:
            pass
        if conn.server_closed is None and conn.player_closed is None:
            conn.server_closed = time.monotonic()
        queue.close()

    def _write_down(self, queue, player, server, conn):
        try:
            while True:
                item = queue.get()
                if item is None:
                    break
                due, data = item
                self._hold(due)
                player.sendall(data)
                now = time.monotonic()
                if conn.first_byte is None:
                    conn.first_byte = now
                else:
                    conn.longest_pause = max(conn.longest_pause, now - conn.last_byte)
                conn.last_byte = now
                conn.sent += len(data)
        except OSError:
            pass
        queue.close()
        _shut(player)
        _shut(server)

    def stop(self):
        if self.listener is not None:
            self.listener.close()
            self.listener = None
        with self.lock:
            for s in self.sockets:
                _shut(s)
                s.close()
            self.sockets = []


class _Queue:
    """Chunks waiting for their time, at most `limit` bytes of them."""

    def __init__(self, limit):
        self.limit = limit
        self.items = collections.deque()
        self.size = 0
        self.closed = False
        self.cond = threading.Condition()

    def wait_room(self):
        with self.cond:
            while self.size >= self.limit and not self.closed:
                self.cond.wait(1.0)
            return not self.closed

    def put(self, due, data):
        with self.cond:
            self.items.append((due, data))
            self.size += len(data)
            self.cond.notify_all()

    def get(self):
        with self.cond:
            while not self.items and not self.closed:
                self.cond.wait(1.0)
            if not self.items:
                return None
            due, data = self.items.popleft()
            self.size -= len(data)
            self.cond.notify_all()
            return due, data

    def close(self):
        with self.cond:
            self.closed = True
            self.cond.notify_all()


def _shut(sock):
    with contextlib.suppress(OSError):
        sock.shutdown(socket.SHUT_RDWR)


def _write(path, text):
    with open(path, "w") as f:
        f.write(text + "\n")


def _run(*args):
    subprocess.run(list(args), check=True, timeout=10, capture_output=True)


class Link(_proc.Service):
    """The shaped hop (tc, nftables) and the relay for one port."""

    def __init__(self, port, profile):
        self.port = port
        self.profile = profile
        self.relay = Relay(port, profile)
        self.shaped = self.lossy = False
        self.wmem = None

    def start(self):
        # 127.0.0.0/8 is all local: the relay's address needs no setting up.
        _run("ip", "link", "set", "lo", "mtu", str(MTU))
        # The hop from the relay to the server has next to no round trip, and
        # there the kernel lets the server's send buffer grow to hundreds of KB
        # (a congestion window of a gigabit link), where a listener's lag would
        # hide from the server's own queue. On a real slow link it stays a few
        # KB: so it does here, for every socket of the namespace (this one's
        # setting, not the machine's).
        with open(WMEM) as f:
            self.wmem = f.read().strip()
        _write(WMEM, "4096 16384 32768")
        if self.profile.rate:
            self._shape(self.profile.rate * FRAME / PAYLOAD)
        if self.profile.loss:
            self._lose(self.profile.loss)
        self.relay.start()
        return self

    def _shape(self, bits_rate):
        bits = "%dbit" % round(8 * bits_rate)
        # Everything else leaves lo unclassified, at once (HTB's direct queue).
        _run("tc", "qdisc", "add", "dev", "lo", "root", "handle", "1:", "htb")
        _run("tc", "class", "add", "dev", "lo", "parent", "1:", "classid", "1:3", "htb",
             "rate", "1gbit", "quantum", "60000")
        _run("tc", "qdisc", "add", "dev", "lo", "parent", "1:3", "handle", "30:", "tbf",
             "rate", bits, "burst", "4kb", "latency", "400ms")
        _run("tc", "filter", "add", "dev", "lo", "parent", "1:", "protocol", "ip", "prio", "1",
             "u32", "match", "ip", "src", RELAY_ADDRESS + "/32", "flowid", "1:3")
        self.shaped = True

    def _lose(self, percent):
        rules = """table inet %(t)s {
  counter lost {}
  chain input {
    type filter hook input priority 0; policy accept;
    ip saddr %(a)s numgen random mod 100 < %(p)d counter name lost drop
    ip daddr %(a)s numgen random mod 100 < %(p)d counter name lost drop
  }
}
""" % dict(t=NFT_TABLE, a=RELAY_ADDRESS, p=percent)
        subprocess.run(["nft", "-f", "-"], input=rules, text=True, check=True, timeout=10,
                       capture_output=True)
        self.lossy = True

    def stats(self):
        """What the kernel counted: bytes and packets through the tbf, its drops,
        and the packets nftables dropped."""
        out = {}
        if self.shaped:
            text = subprocess.run(["tc", "-s", "qdisc", "show", "dev", "lo"], capture_output=True,
                                  text=True, timeout=10).stdout
            tbf = text[text.index("qdisc tbf"):]
            words = tbf.split()
            out["tbf_bytes"] = int(words[words.index("Sent") + 1])
            out["tbf_drops"] = int(words[words.index("(dropped") + 1].rstrip(","))
        if self.lossy:
            text = subprocess.run(["nft", "list", "counter", "inet", NFT_TABLE, "lost"],
                                  capture_output=True, text=True, timeout=10).stdout
            words = text.split()
            out["lost_packets"] = int(words[words.index("packets") + 1])
        return out

    def stop(self):
        self.relay.stop()
        if self.wmem is not None:
            _write(WMEM, self.wmem)
            self.wmem = None
        if self.shaped:
            subprocess.run(["tc", "qdisc", "del", "dev", "lo", "root"], timeout=10,
                           capture_output=True)
        if self.lossy:
            subprocess.run(["nft", "delete", "table", "inet", NFT_TABLE], timeout=10,
                           capture_output=True)
        self.shaped = self.lossy = False

